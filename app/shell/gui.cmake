# The Qt program. quillon_shellgui holds the windows and dialogs (tests link it too);
# quillon adds the entry point. Modules of other engineers are linked when the build has
# them; their commands are disabled otherwise (see mainframeparts.cpp).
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
  ${CMAKE_CURRENT_SOURCE_DIR}/videoview.cpp
  # headers with Q_OBJECT, for moc
  ${CMAKE_CURRENT_SOURCE_DIR}/adjustdialog.h
  ${CMAKE_CURRENT_SOURCE_DIR}/backgroundtasks.h
  ${CMAKE_CURRENT_SOURCE_DIR}/dialogs.h
  ${CMAKE_CURRENT_SOURCE_DIR}/eventspane.h
  ${CMAKE_CURRENT_SOURCE_DIR}/logviewerdlg.h
  ${CMAKE_CURRENT_SOURCE_DIR}/mainframe.h
  ${CMAKE_CURRENT_SOURCE_DIR}/mediaview.h
  ${CMAKE_CURRENT_SOURCE_DIR}/videoview.h)
set_target_properties(quillon_shellgui PROPERTIES AUTOMOC ON)
target_include_directories(quillon_shellgui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quillon_shellgui PUBLIC quillon_shellcore quillon_playback quillon_recording Qt6::Widgets)

if(TARGET quillon_pluginloader)
  target_link_libraries(quillon_shellgui PUBLIC quillon_pluginloader)
  target_compile_definitions(quillon_shellgui PRIVATE QUILLON_HAVE_LOADER)
endif()
if(TARGET quillon_tools)
  target_link_libraries(quillon_shellgui PUBLIC quillon_tools)
  target_compile_definitions(quillon_shellgui PRIVATE QUILLON_HAVE_TOOLS)
endif()
if(TARGET quillon_upgrade_gui)
  target_link_libraries(quillon_shellgui PUBLIC quillon_upgrade_gui)
  target_compile_definitions(quillon_shellgui PRIVATE QUILLON_HAVE_UPGRADE)
endif()
if(TARGET quillon_events)
  target_link_libraries(quillon_shellgui PUBLIC quillon_events)
  target_compile_definitions(quillon_shellgui PRIVATE QUILLON_HAVE_EVENTS)
endif()

add_executable(quillon ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(quillon PRIVATE quillon_shellgui)
# The plug-in and the state report library are found beside the program.
foreach(dep Lumetra corvane)
  if(TARGET ${dep})
    add_dependencies(quillon ${dep})
  endif()
endforeach()

# Installation: the program folder <prefix>/lib/quillon holds quillon, Lumetra.mpl and
# libcorvane.so side by side (the program finds its plug-ins in its own folder, symlinks
# resolved); <prefix>/bin/quillon is a symbolic link to the program. A desktop entry and a
# MIME package let file managers open .h264, .flv, .aac and .mfd files with it.
set(QUILLON_PROGRAM_FOLDER lib/quillon)
set_target_properties(quillon PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS quillon RUNTIME DESTINATION ${QUILLON_PROGRAM_FOLDER})
if(TARGET Lumetra)
  install(TARGETS Lumetra LIBRARY DESTINATION ${QUILLON_PROGRAM_FOLDER})
endif()
if(TARGET corvane)
  install(TARGETS corvane LIBRARY DESTINATION ${QUILLON_PROGRAM_FOLDER})
endif()
install(CODE "
  set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin_dir}\")
  file(REMOVE \"\${bin_dir}/quillon\")
  message(STATUS \"Installing: \${bin_dir}/quillon -> ../${QUILLON_PROGRAM_FOLDER}/quillon\")
  file(CREATE_LINK \"../${QUILLON_PROGRAM_FOLDER}/quillon\" \"\${bin_dir}/quillon\" SYMBOLIC)
")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/desktop/quillon.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/desktop/quillon-recordings.xml DESTINATION share/mime/packages)
