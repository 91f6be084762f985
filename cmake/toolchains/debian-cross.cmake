# What the Debian cross-builds share. The including toolchain file sets CMAKE_SYSTEM_PROCESSOR,
# CROSS_TRIPLET (the GNU triplet), CROSS_DEB_ARCH (the Debian architecture) and CROSS_QEMU (the
# qemu-user program that runs its binaries). Prepared by scripts/setup-cross.sh ARCH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
# Without this CMake would not look in the multiarch directories
# /usr/lib/<triplet> (libraries) and /usr/lib/<triplet>/cmake (GTestConfig).
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})

# Debian multiarch puts target libraries under /, so "/" must stay a root;
# the triplet directory holds the cross C library.  The architecture-specific
# library directory above keeps the amd64 copies out of reach, while
# architecture-independent headers (Boost, CLI11) are found in /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read the target's .pc files only, never the amd64 ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# ctest and gtest_discover_tests run target binaries through this.  The
# target runtime is the multiarch libc6/libstdc++6 of the target (loader at
# /lib/ld-*.so), not "-L /usr/<triplet>": that loader is an older glibc build
# than the multiarch libc.so.6 it ends up loading, and threaded tests crash.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU})

# The Debian package architecture would otherwise be taken from the build
# machine (amd64).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CROSS_DEB_ARCH})
