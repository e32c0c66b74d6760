# The recording tools' parsers of outside input: the signature text and the H.264 walk of
# the FLV export.
quillon_add_fuzzer(NAME fuzz_tools_signature
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools/fuzz_signature.cpp
  LIBS quillon_tools)
quillon_add_fuzzer(NAME fuzz_tools_flvexport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools/fuzz_flvexport.cpp
  LIBS quillon_tools quillon_recording)
