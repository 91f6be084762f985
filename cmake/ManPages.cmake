# rizodar7_man_page(TARGET DESCRIPTION COMPONENT [SUBCOMMANDS sub...])
# The program's man page, generated from its --help (and each subcommand's) with help2man at build
# time and installed compressed. A cross-built program runs under the emulator for it.
find_program(RIZODAR7_HELP2MAN help2man)
find_program(RIZODAR7_GZIP gzip REQUIRED)
if(NOT RIZODAR7_HELP2MAN)
  message(WARNING "help2man not found: no man pages (scripts/setup.sh installs it)")
endif()

function(rizodar7_man_page target description component)
  cmake_parse_arguments(ARG "" "" "SUBCOMMANDS" ${ARGN})
  if(NOT RIZODAR7_HELP2MAN)
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/man)
  set(program $<TARGET_FILE:${target}>)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " launcher)
    set(program ${dir}/emulated/${target})
    file(GENERATE OUTPUT ${program}
         CONTENT "#!/bin/sh\nexec ${launcher} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  set(page ${dir}/${target}.1)
  set(include_file ${dir}/${target}.h2m)
  # Ninja makes an output's folder itself, Make does not: the folder is made here for both.
  add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/man-subcommands.sh ${include_file} ${program} ${target}
              ${ARG_SUBCOMMANDS}
      COMMAND ${RIZODAR7_HELP2MAN} --no-info --no-discard-stderr --section=1 --include=${include_file}
              --version-string=${PROJECT_VERSION} --name=${description} --output=${page} ${program}
      COMMAND ${RIZODAR7_GZIP} -9nf ${page}
      DEPENDS ${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/man-subcommands.sh
      COMMENT "Generating the man page of ${target}"
      VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
