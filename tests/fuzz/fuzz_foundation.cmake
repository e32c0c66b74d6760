# The foundation's parsers of outside input: the XML reader (whole documents and bare
# attribute lists) and the UTF-8 decoder that every text file goes through.
quillon_add_fuzzer(NAME fuzz_xml
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation/fuzz_xml.cpp
  LIBS quillon_foundation)
