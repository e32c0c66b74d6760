# The shell's reader of the settings file (options and the message log's parameters).
quillon_add_fuzzer(NAME fuzz_shell_settings
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/shell/fuzz_shell_settings.cpp
  LIBS quillon_shellcore)
