# Run by CPack after it staged the packages' files: each package gets the Debian changelog and its
# lintian overrides, which an install into a prefix of one's own has no use for.
foreach(component plugin bench dev)
  file(GLOB staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  if(NOT staged)
    message(FATAL_ERROR "DebianFiles.cmake: no staging folder for ${component} in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  set(root ${staged}${CPACK_PACKAGING_INSTALL_PREFIX})
  file(COPY ${CPACK_RIZODAR7_DEBIAN_CHANGELOG} DESTINATION ${root}/${CPACK_RIZODAR7_DEBIAN_DATADIR}/doc/rizodar7-${component})
  file(MAKE_DIRECTORY ${root}/${CPACK_RIZODAR7_DEBIAN_DATADIR}/lintian/overrides)
  file(COPY_FILE ${CPACK_RIZODAR7_DEBIAN_OVERRIDES}
       ${root}/${CPACK_RIZODAR7_DEBIAN_DATADIR}/lintian/overrides/rizodar7-${component})
endforeach()
