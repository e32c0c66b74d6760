# The Qt program. quillon_shellgui holds the windows and dialogs (tests link it too);
# quillon adds the entry point. The player loader, the tools, the upgrade and the events
# pane's logic are reached through mainframeparts.cpp.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(quillon_shellgui STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/adjustdialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/backgroundtasks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/brandingimages.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/eventspane.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/logviewerdlg.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainframe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainframeparts.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainframepicture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mediaview.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/messagebox.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shellrecording.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/trackbar.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sidepanes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/recordingspane.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/recordingstablemodel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/videoview.cpp
  # headers with Q_OBJECT, for moc
  ${CMAKE_CURRENT_SOURCE_DIR}/adjustdialog.h
  ${CMAKE_CURRENT_SOURCE_DIR}/backgroundtasks.h
  ${CMAKE_CURRENT_SOURCE_DIR}/dialogs.h
  ${CMAKE_CURRENT_SOURCE_DIR}/eventspane.h
  ${CMAKE_CURRENT_SOURCE_DIR}/logviewerdlg.h
  ${CMAKE_CURRENT_SOURCE_DIR}/mainframe.h
  ${CMAKE_CURRENT_SOURCE_DIR}/mediaview.h
  ${CMAKE_CURRENT_SOURCE_DIR}/trackbar.h
  ${CMAKE_CURRENT_SOURCE_DIR}/sidepanes.h
  ${CMAKE_CURRENT_SOURCE_DIR}/recordingspane.h
  ${CMAKE_CURRENT_SOURCE_DIR}/recordingstablemodel.h
  ${CMAKE_CURRENT_SOURCE_DIR}/videoview.h)
set_target_properties(quillon_shellgui PROPERTIES AUTOMOC ON)
target_include_directories(quillon_shellgui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quillon_shellgui PUBLIC quillon_shellcore quillon_playback quillon_recording
  quillon_pluginloader quillon_tools quillon_upgrade_gui quillon_events Qt6::Widgets)

add_executable(quillon ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(quillon PRIVATE quillon_shellgui)
# The plug-in and the state report library are found beside the program.
add_dependencies(quillon corvane)
if(QUILLON_WITH_PLUGIN)
  add_dependencies(quillon Lumetra)
endif()

# Installation (cmake/QuillonInstall.cmake): quillon, Lumetra.mpl and libcorvane.so in the
# program folder, <prefix>/bin/quillon a symbolic link to the program. A desktop entry with
# its icon and a MIME package let file managers open .h264, .flv, .aac and .mfd files with it.
quillon_install_program(quillon)
if(QUILLON_WITH_PLUGIN)
  install(TARGETS Lumetra LIBRARY DESTINATION ${QUILLON_PROGRAM_FOLDER})
endif()
install(TARGETS corvane LIBRARY DESTINATION ${QUILLON_PROGRAM_FOLDER})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/desktop/quillon.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/desktop/quillon.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/desktop/quillon-recordings.xml DESTINATION share/mime/packages)
