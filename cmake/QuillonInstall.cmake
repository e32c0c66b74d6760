# The installed layout: the program folder <prefix>/lib/quillon holds the programs, the
# player module and the state report library side by side (a program finds its module and
# libraries in its own folder, symbolic links resolved), and <prefix>/bin holds a symbolic
# link to each program, so that both are on the user's PATH.
set(QUILLON_PROGRAM_FOLDER lib/quillon)

# Installs the executable `target` into the program folder and links <prefix>/bin/<name>
# to it.
function(quillon_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} RUNTIME DESTINATION ${QUILLON_PROGRAM_FOLDER})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  install(CODE "
    set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${bin_dir}\")
    file(REMOVE \"\${bin_dir}/${name}\")
    message(STATUS \"Installing: \${bin_dir}/${name} -> ../${QUILLON_PROGRAM_FOLDER}/${name}\")
    file(CREATE_LINK \"../${QUILLON_PROGRAM_FOLDER}/${name}\" \"\${bin_dir}/${name}\" SYMBOLIC)
  ")
endfunction()
