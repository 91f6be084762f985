// Included before every source of a device plugin: binds the C library functions whose default
// version lies above the runtime floor to the floor's version of the same function.
#pragma once

#if defined(__x86_64__)
// GLIBC_2.14 split memcpy from memmove; the GLIBC_2.2.5 memcpy is memmove, correct for every copy.
__asm__(".symver memcpy, memcpy@GLIBC_2.2.5");
#elif defined(__arm__)
// GLIBC_2.28 gave fcntl a new version for lock commands on 32-bit offsets; descriptor and status
// flags (F_GETFD, F_GETFL, F_SETFL) behave the same in the GLIBC_2.4 one.
__asm__(".symver fcntl, fcntl@GLIBC_2.4");
#endif
