# Install rules of the programs and plugins, man pages, and the Debian packages (cpack):
#   rizodar7-plugin  /usr/lib/rizodar7/plugins/rizodar7.so and its sample config and ini/ tree
#   rizodar7-bench   devhost, fieldsim, libhostemu, the example plugin tankmonitor.so, man pages
#   rizodar7-dev     the SDK: host/ and sdk/ headers, the CMake package rizodar7-sdk, the guide and
#                    the example device's sources
# (The headers and the CMake package are installed by host/, sdk/ and cmake/Sdk.cmake.)
include(GNUInstallDirs)

set(RIZODAR7_PLUGIN_DIR lib/rizodar7/plugins)
# A directory of its own: nothing but devhost uses the library, so ldconfig need not know it.
set(RIZODAR7_PRIVATE_LIB_DIR lib/rizodar7/hostemu)
set(RIZODAR7_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/rizodar7/examples)
set(RIZODAR7_PACKAGE_MAINTAINER "rizodar7 maintainers <maintainers@rizodar7.example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(RIZODAR7_PACKAGE_RELEASE 1)

install(TARGETS rizodar7 LIBRARY DESTINATION ${RIZODAR7_PLUGIN_DIR} COMPONENT plugin
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The sample files by name, so that nothing else lying in examples/ ends up in a package.
install(FILES examples/devices.json DESTINATION ${RIZODAR7_EXAMPLES_DIR} COMPONENT plugin)
install(FILES examples/ini/rizodar7.ini DESTINATION ${RIZODAR7_EXAMPLES_DIR}/ini COMPONENT plugin)

foreach(tool devhost fieldsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bench)
  endif()
endforeach()
if(TARGET devhost)
  # devhost provides the host framework through the emulation library, installed beside the plugins;
  # it finds both relative to its own location, wherever the installation lies.
  install(TARGETS hostemu LIBRARY DESTINATION ${RIZODAR7_PRIVATE_LIB_DIR} COMPONENT bench NAMELINK_SKIP
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set_target_properties(devhost PROPERTIES INSTALL_RPATH "\$ORIGIN/../${RIZODAR7_PRIVATE_LIB_DIR}")
endif()
if(TARGET tankmonitor)
  install(TARGETS tankmonitor LIBRARY DESTINATION ${RIZODAR7_PLUGIN_DIR} COMPONENT bench
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES examples/tank-monitor.json DESTINATION ${RIZODAR7_EXAMPLES_DIR} COMPONENT bench)
  install(FILES examples/ini/tankmonitor.ini DESTINATION ${RIZODAR7_EXAMPLES_DIR}/ini COMPONENT bench)
endif()

# The integrators' material: the guide and the example device as a project of its own.
set(RIZODAR7_DEV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/rizodar7-dev)
install(FILES docs/writing-a-device.md DESTINATION ${RIZODAR7_DEV_DOC_DIR} COMPONENT dev)
install(FILES examples/tank-monitor/CMakeLists.txt
        DESTINATION ${RIZODAR7_DEV_DOC_DIR}/examples/tank-monitor COMPONENT dev)
install(FILES
        examples/tank-monitor/src/tankmonitor.h
        examples/tank-monitor/src/tankmonitor.cpp
        examples/tank-monitor/src/tankmonitor_Data_t.h
        examples/tank-monitor/src/PollCycle.cpp
        examples/tank-monitor/src/Provider.cpp
        DESTINATION ${RIZODAR7_DEV_DOC_DIR}/examples/tank-monitor/src COMPONENT dev)
install(FILES examples/tank-monitor.json DESTINATION ${RIZODAR7_DEV_DOC_DIR}/examples COMPONENT dev)
install(FILES examples/ini/tankmonitor.ini DESTINATION ${RIZODAR7_DEV_DOC_DIR}/examples/ini COMPONENT dev)

include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
if(TARGET devhost)
  rizodar7_man_page(devhost "bench host for rizodar7 device plugins" bench
                    SUBCOMMANDS run check history report decode demo)
endif()
if(TARGET fieldsim)
  rizodar7_man_page(fieldsim "simulated Modbus TCP field device" bench)
endif()

# Every package carries the copyright file and the Debian changelog, compressed as Debian wants it.
set(debian_dir ${CMAKE_CURRENT_LIST_DIR}/debian)
file(STRINGS ${debian_dir}/changelog changelog_head LIMIT_COUNT 1)
set(package_version ${PROJECT_VERSION}-${RIZODAR7_PACKAGE_RELEASE})
if(NOT changelog_head MATCHES "^rizodar7 \\(${package_version}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the newest entry must be for version ${package_version}, "
                      "it reads: ${changelog_head}")
endif()
set(changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND sh -c "${RIZODAR7_GZIP} -9n -c '${debian_dir}/changelog' > '${changelog_gz}'"
    DEPENDS ${debian_dir}/changelog
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog_gz})
# The lintian overrides hold the tags these packages are justified in carrying, each with its reason.
# The copyright file goes with every install; the changelog and the overrides are Debian's
# business, so only the packages get them: CPack adds them to its staging folders (DebianFiles.cmake).
foreach(component plugin bench dev)
  install(FILES ${debian_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/rizodar7-${component}
          COMPONENT ${component})
endforeach()
set(CPACK_RIZODAR7_DEBIAN_CHANGELOG ${changelog_gz})
set(CPACK_RIZODAR7_DEBIAN_OVERRIDES ${debian_dir}/lintian-overrides)
set(CPACK_RIZODAR7_DEBIAN_DATADIR ${CMAKE_INSTALL_DATADIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rizodar7)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RIZODAR7_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin bench dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RIZODAR7_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Versioned Depends from the libraries each binary really needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${RIZODAR7_PRIVATE_LIB_DIR})

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME rizodar7-plugin)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
    "Modbus TCP device plugin for the monitoring host\n"
    " rizodar7.so is loaded by the monitoring host with dlopen. Each of its devices\n"
    " polls one field device over Modbus TCP, publishes a 63-byte record and drives\n"
    " the host's threshold and analog-output report machinery.\n"
    " .\n"
    " The plugin leaves libmodbus and jsoncpp unlinked: the host process provides\n"
    " them, so this package declares them.")
# Not NEEDED by the plugin, so shlibdeps cannot see them, but the host process must load them.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libmodbus5 (>= ${MODBUS_VERSION}), libjsoncpp25 (>= ${JSONCPP_VERSION})")

set(CPACK_DEBIAN_BENCH_PACKAGE_NAME rizodar7-bench)
set(CPACK_COMPONENT_BENCH_DESCRIPTION
    "bench host and field-device simulator for rizodar7 plugins\n"
    " devhost loads a device plugin into a process that emulates the monitoring\n"
    " host, runs its devices and records every call the plugin makes into the host.\n"
    " fieldsim plays the Modbus TCP field device, with moving values and faults.\n"
    " .\n"
    " Also contains the example plugin tankmonitor.so, which the alarms demo\n"
    " (devhost demo --alarms) runs.")
set(CPACK_DEBIAN_BENCH_PACKAGE_DEPENDS "rizodar7-plugin (= ${package_version})")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME rizodar7-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "SDK for device plugins of the monitoring host\n"
    " Headers of the host framework and of UniDataDevice, and the CMake package\n"
    " rizodar7-sdk with rizodar7_add_plugin(), which builds a plugin module the way\n"
    " the host loads it and checks its ELF interface. The guide and the example\n"
    " tank-monitor device are in /usr/share/doc/rizodar7-dev.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libboost-dev, libjsoncpp-dev, libmodbus-dev, pkg-config, cmake (>= 3.22)")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "rizodar7-bench")

if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
include(CPack)
