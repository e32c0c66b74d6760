# Integrity reports: the JSON reader of provenance manifests, and the damage report over an
# arbitrary frame index and media file.
quillon_add_fuzzer(NAME fuzz_integrity_manifest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/integrity/fuzz_manifest.cpp
  LIBS quillon_tools quillon_recording)
quillon_add_fuzzer(NAME fuzz_integrity_damage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/integrity/fuzz_damage.cpp
  LIBS quillon_tools quillon_recording)
