# Debian packages: the plugin with its samples, and the bench tools in a second package.
#   rizodar7-plugin  /usr/lib/rizodar7/plugins/rizodar7.so, /usr/share/rizodar7/examples/
#   rizodar7-bench   /usr/bin/devhost, /usr/bin/fieldsim
include(GNUInstallDirs)

set(RIZODAR7_PLUGIN_DIR lib/rizodar7/plugins)
install(TARGETS rizodar7 LIBRARY DESTINATION ${RIZODAR7_PLUGIN_DIR} COMPONENT plugin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/rizodar7/examples
        COMPONENT plugin)
foreach(tool devhost fieldsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bench)
  endif()
endforeach()
if(TARGET devhost)
  # devhost provides the host framework through the emulation library, installed beside the plugins.
  install(TARGETS hostemu LIBRARY DESTINATION lib/rizodar7 COMPONENT bench)
  set_target_properties(devhost PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib/rizodar7")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rizodar7)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "rizodar7 maintainers <maintainers@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin bench)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME rizodar7-plugin)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
    "Modbus TCP device plugin rizodar7.so\n The host process loads it and must provide libmodbus and jsoncpp.")
# The plugin links only the C and C++ runtimes; the host process must bring these two.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libc6, libstdc++6, libmodbus5, libjsoncpp25")
set(CPACK_DEBIAN_BENCH_PACKAGE_NAME rizodar7-bench)
set(CPACK_COMPONENT_BENCH_DESCRIPTION
    "Bench host and field-device simulator for rizodar7\n devhost loads the plugin into an emulated host; fieldsim plays the field device.")
set(CPACK_DEBIAN_BENCH_PACKAGE_DEPENDS "rizodar7-plugin (= ${PROJECT_VERSION}), libc6, libstdc++6, libmodbus5, libjsoncpp25, libsqlite3-0")
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
include(CPack)
