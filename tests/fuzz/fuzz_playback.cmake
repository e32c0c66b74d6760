# The playback position rules that read outside input: the description's start-time text,
# the go-to-time input, and the go-to-time search over the time stamps of a damaged index.
quillon_add_fuzzer(NAME fuzz_playback_position
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback/fuzz_position.cpp
  LIBS quillon_playback)
