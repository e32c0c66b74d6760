# The Qt events pane (app/shell/eventspane.*) on the offscreen platform. The pane's files
# are compiled into the test itself, so that the test does not depend on the main window.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quillon_add_test(NAME events_qt
  SOURCES eventspane_qt_test.cpp events_qt_main.cpp
          ${CMAKE_SOURCE_DIR}/app/shell/eventspane.cpp ${CMAKE_SOURCE_DIR}/app/shell/eventspane.h
  LIBS quillon_events Qt6::Widgets Qt6::Test
  LABELS events gui)
set_target_properties(events_qt PROPERTIES AUTOMOC ON)

# The pane inside the main window (the shell's window, with the events module linked in).
quillon_add_test(NAME events_window
  SOURCES window_test.cpp events_qt_main.cpp
  LIBS quillon_shellgui Qt6::Test
  LABELS events gui
  MEDIA_FIXTURES)
set_tests_properties(events_window PROPERTIES FIXTURES_REQUIRED "media;event_logs")
