# rizodar7_add_plugin(NAME [SOURCES] source...)
# A device plugin as the host loads it: a MODULE named NAME.so (no "lib" prefix), built with hidden
# visibility, exporting get_providers alone through an exports map, and linking nothing but the C and
# C++ runtimes: the host's operations, libmodbus and jsoncpp stay undefined and are resolved from the
# host process. After every link the ELF check verifies the NEEDED list and the exported symbols.
set(RIZODAR7_PLUGIN_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})

function(rizodar7_add_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(sources ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "rizodar7_add_plugin(${name}): no sources given")
  endif()
  set(exports ${RIZODAR7_PLUGIN_SUPPORT_DIR}/plugin-exports.map)
  add_library(${name} MODULE ${sources})
  set_target_properties(${name} PROPERTIES
      PREFIX ""
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      POSITION_INDEPENDENT_CODE ON
      LINK_DEPENDS ${exports})
  target_link_libraries(${name} PRIVATE rizodar7::sdk rizodar7::modbus-headers)
  target_link_options(${name} PRIVATE "LINKER:--version-script=${exports}" "LINKER:--as-needed")
  # Sanitizer runtimes are NEEDED libraries of their own; such builds are for tests, not for the host.
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}" MATCHES "-fsanitize")
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND sh ${RIZODAR7_PLUGIN_SUPPORT_DIR}/check-plugin-elf.sh --delete-on-failure $<TARGET_FILE:${name}>
        COMMENT "Checking the ELF interface of ${name}.so"
        VERBATIM)
  endif()
endfunction()
