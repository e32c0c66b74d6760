# The upgrade's reading of the download site's pages.
quillon_add_fuzzer(NAME fuzz_upgrade_page
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade/fuzz_upgrade_page.cpp
  LIBS quillon_upgrade_page)
