# The recording store's parsers of outside input: description files (also through the
# summary reader), the H.264, FLV and ADTS scans behind the index and header builders, the
# picture map over damaged index records, the plausibility check of unscrambled bytes, and
# quillon-tool's argument and key parsing.
foreach(target description summary h264 flv aac picturemap keycheck arguments displayorder)
  quillon_add_fuzzer(NAME fuzz_recording_${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording/fuzz_${target}.cpp
    LIBS quillon_recording)
endforeach()
