# The player module loader (the interface it loads lives in contracts/mediaplayer.h).
add_library(quillon_pluginloader STATIC ${CMAKE_CURRENT_LIST_DIR}/loader.cpp)
target_include_directories(quillon_pluginloader PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quillon_pluginloader PUBLIC quillon_contracts quillon_foundation ${CMAKE_DL_LIBS})
