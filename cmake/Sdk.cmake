# The SDK for device plugins: the same targets and plugin function inside this tree as the installed
# package gives integrators (find_package(rizodar7-sdk)), the package itself, and the example device.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(rizodar7::sdk ALIAS sdk)
add_library(rizodar7::modbus-headers ALIAS modbus_headers)
include(${PROJECT_SOURCE_DIR}/cmake/sdk/Rizodar7Plugin.cmake)

# Headers go below include/rizodar7/ (host/ and sdk/ are installed by their own directories).
set(RIZODAR7_SDK_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/rizodar7)
# Architecture-independent: the package finds the headers of the libraries with pkg-config when used.
set(RIZODAR7_SDK_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/rizodar7-sdk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sdk/rizodar7-sdk-config.cmake.in
    ${PROJECT_BINARY_DIR}/sdk-package/rizodar7-sdk-config.cmake
    INSTALL_DESTINATION ${RIZODAR7_SDK_CMAKE_DIR}
    PATH_VARS RIZODAR7_SDK_INCLUDE_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdk-package/rizodar7-sdk-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
    ${PROJECT_BINARY_DIR}/sdk-package/rizodar7-sdk-config.cmake
    ${PROJECT_BINARY_DIR}/sdk-package/rizodar7-sdk-config-version.cmake
    ${PROJECT_SOURCE_DIR}/cmake/sdk/Rizodar7Plugin.cmake
    ${PROJECT_SOURCE_DIR}/cmake/sdk/plugin-exports.map
    ${PROJECT_SOURCE_DIR}/cmake/sdk/plugin-runtime-floor.cpp
    ${PROJECT_SOURCE_DIR}/cmake/sdk/plugin-symbol-versions.h
    DESTINATION ${RIZODAR7_SDK_CMAKE_DIR} COMPONENT dev)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/sdk/check-plugin-elf.sh
    DESTINATION ${RIZODAR7_SDK_CMAKE_DIR} COMPONENT dev)

# The example device, built with the project so that `devhost demo --alarms` finds it beside devhost.
if(RIZODAR7_BUILD_TOOLS)
  add_subdirectory(examples/tank-monitor)
  set_target_properties(tankmonitor PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
