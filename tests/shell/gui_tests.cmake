# Window tests: Qt on the offscreen platform, one QApplication (gui_main.cpp) for all.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

quillon_add_test(NAME shell_dialogs_test
  SOURCES gui_main.cpp dialogs_test.cpp logviewer_test.cpp videoview_test.cpp
  LIBS quillon_shellgui Qt6::Test
  LABELS shell gui)

quillon_add_test(NAME shell_mainframe_test
  SOURCES gui_main.cpp mainframe_test.cpp
  LIBS quillon_shellgui Qt6::Test
  LABELS shell gui
  MEDIA_FIXTURES)
# Long work beside the window: a recording of about 500 MB is made in a temporary folder
# for the run and removed after it.
quillon_add_test(NAME shell_longwork_test
  SOURCES gui_main.cpp longwork_test.cpp
  LIBS quillon_shellgui Qt6::Test
  LABELS shell gui
  TIMEOUT 300
  MEDIA_FIXTURES)

# View / Recordings: the pane, its cache and the window's open path, compared with
# quillon-tool list.
quillon_add_test(NAME shell_recordings_test
  SOURCES gui_main.cpp recordingspane_test.cpp
  LIBS quillon_shellgui Qt6::Test
  LABELS shell gui
  TIMEOUT 300
  MEDIA_FIXTURES)
add_dependencies(shell_recordings_test quillon-tool corvane)
if(QUILLON_WITH_PLUGIN)
  add_dependencies(shell_recordings_test Lumetra)
endif()

# The window test with the real plug-in needs it (and the state report library) beside it.
add_dependencies(shell_mainframe_test corvane)
add_dependencies(shell_longwork_test corvane)
if(QUILLON_WITH_PLUGIN)
  add_dependencies(shell_mainframe_test Lumetra)
  add_dependencies(shell_longwork_test Lumetra)
endif()

# The installed layout and desktop entry (a temporary DESTDIR; nothing is installed for real).
add_test(NAME shell_install COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(shell_install PROPERTIES LABELS "shell" TIMEOUT 120)

# Frame stepping, the clock and the snapshot with the real plug-in in a real X window, on a
# virtual display of its own.
if(QUILLON_WITH_PLUGIN)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  quillon_add_test(NAME shell_stepping_test
    SOURCES gui_main.cpp stepping_test.cpp
    LIBS quillon_shellgui Qt6::Test
    LABELS shell gui
    ENVIRONMENT QT_QPA_PLATFORM=xcb
    WRAPPER ${XVFB_RUN} -a -s "-screen 0 1280x1024x24"
    TIMEOUT 300
    MEDIA_FIXTURES)
  add_dependencies(shell_stepping_test Lumetra corvane)

  # A recording opened while another plays, a step and the close, with the real plug-in: the
  # window thread and the agent together. Also built and run under ThreadSanitizer (label
  # sanitize). Qt, FFmpeg and SDL are not built with the sanitizer: what they do inside
  # themselves (Qt's thread pool handing its tasks over, FFmpeg's frame threads) is ignored
  # (ignore_noninstrumented_modules), and FFmpeg's picture hand-over to our code is left out
  # as in the plug-in's tests (tests/plugin/tsan.supp says why). Nothing of ours is
  # suppressed; the window's messages tell the sanitizer about the hand-off through Qt's queue
  # (app/shell/threadhandoff.h).
  quillon_add_test(NAME shell_open_while_playing_test
    SOURCES gui_main.cpp open_while_playing_test.cpp
    LIBS quillon_shellgui Qt6::Test
    LABELS shell gui sanitize
    ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/plugin/tsan.supp:ignore_noninstrumented_modules=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/plugin/lsan.supp"
    TIMEOUT 900
    MEDIA_FIXTURES)
  add_dependencies(shell_open_while_playing_test Lumetra corvane)
endif()
