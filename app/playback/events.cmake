# The events pane's logic (eventspane.*): row texts, layout rule and the row click that opens
# the recording covering an event. No window toolkit; the shell links it as quillon_events.
add_library(quillon_events STATIC ${CMAKE_CURRENT_SOURCE_DIR}/eventspane.cpp)
target_include_directories(quillon_events PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quillon_events PUBLIC quillon_playback quillon_recording quillon_foundation)
