# rizodar7_add_plugin(NAME [SOURCES] source...)
# A device plugin as the host loads it: a MODULE named NAME.so (no "lib" prefix), built with hidden
# visibility, exporting get_providers alone through an exports map, and linking nothing but the C and
# C++ runtimes: the host's operations, libmodbus and jsoncpp stay undefined and are resolved from the
# host process. It is hardened as Debian builds packages (fortified functions, stack protector,
# read-only relocations bound at load) and kept within the runtime floor: the process must offer
# every symbol at dlopen, and no symbol version newer than the floor's. After every link the ELF
# check verifies the NEEDED list, the exported symbols and the floor.
set(RIZODAR7_PLUGIN_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})

function(rizodar7_add_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(sources ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "rizodar7_add_plugin(${name}): no sources given")
  endif()
  set(exports ${RIZODAR7_PLUGIN_SUPPORT_DIR}/plugin-exports.map)
  add_library(${name} MODULE ${sources} ${RIZODAR7_PLUGIN_SUPPORT_DIR}/plugin-runtime-floor.cpp)
  set_target_properties(${name} PROPERTIES
      PREFIX ""
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      POSITION_INDEPENDENT_CODE ON
      LINK_DEPENDS ${exports})
  target_link_libraries(${name} PRIVATE rizodar7::sdk rizodar7::modbus-headers)
  target_compile_options(${name} PRIVATE "SHELL:-include ${RIZODAR7_PLUGIN_SUPPORT_DIR}/plugin-symbol-versions.h")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${exports}" "LINKER:--as-needed"
                      "LINKER:-z,relro" "LINKER:-z,now")
  set(sanitized FALSE)
  if("${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}" MATCHES "-fsanitize")
    set(sanitized TRUE)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    # The amd64 floor, GLIBC_2.2.5, predates the fortified functions (GLIBC_2.3.4) and the stack
    # protector's __stack_chk_fail (GLIBC_2.4): the floor wins, the plugin goes without both.
    target_compile_options(${name} PRIVATE -fno-stack-protector -U_FORTIFY_SOURCE)
  else()
    target_compile_options(${name} PRIVATE -fstack-protector-strong)
    # Sanitizers check these calls their own way, and fortification needs an optimising build.
    if(NOT sanitized)
      target_compile_definitions(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
  endif()
  # Sanitizer runtimes are NEEDED libraries of their own; such builds are for tests, not for the host.
  if(NOT sanitized)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND sh ${RIZODAR7_PLUGIN_SUPPORT_DIR}/check-plugin-elf.sh --delete-on-failure $<TARGET_FILE:${name}>
        COMMENT "Checking the ELF interface of ${name}.so"
        VERBATIM)
  endif()
endfunction()
