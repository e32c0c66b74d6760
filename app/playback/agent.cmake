# The playback controller: the "Playback Agent" thread (agent.*) and the position, speed,
# frame rate and section rules (position.*). No window toolkit: the Qt shell links it.
add_library(quillon_playback STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/position.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/trackbartimeline.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/agent.cpp)
target_include_directories(quillon_playback PUBLIC ${CMAKE_SOURCE_DIR})
# Stage frames live in the state report library's per-thread cell (corvane).
target_link_libraries(quillon_playback PUBLIC quillon_recording quillon_foundation quillon_state_reports Threads::Threads)
