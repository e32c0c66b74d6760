# The plug-in interface and module loader (included by this folder's CMakeLists.txt).
add_library(quillon_pluginloader STATIC ${CMAKE_CURRENT_LIST_DIR}/loader.cpp)
target_include_directories(quillon_pluginloader PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quillon_pluginloader PUBLIC quillon_foundation ${CMAKE_DL_LIBS})
