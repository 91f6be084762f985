# Every program and library is hardened as Debian's dpkg-buildflags harden packages: fortified libc
# calls, stack protector, and relocations resolved at load and then made read-only. Plugins get the
# same from rizodar7_add_plugin, which also keeps them within the runtime floor.
add_compile_options(-fstack-protector-strong)
add_link_options("LINKER:-z,relro" "LINKER:-z,now")
# Sanitizers bring their own checks of these calls, and fortification needs an optimising build.
if(NOT "${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize")
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
