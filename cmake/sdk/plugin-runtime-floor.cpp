// Definitions that keep a device plugin within the runtime floor (see check-plugin-elf.sh): newer
// compilers and C libraries would make the plugin ask the equipment for symbols that only newer
// runtimes have. Each definition here is hidden (the exports map keeps it local), so the plugin's own
// code binds to it and the process's runtime is never asked for it.
#include <new>

// libstdc++'s inline reference counting (shared_ptr, locale, exception_ptr) skips its atomic
// instructions while the C library says the process has one thread; glibc 2.32 added this flag.
// Zero says "more than one thread", so the plugin's code always takes the atomic path: correct in
// every process, at most a few cycles slower in a single-threaded one. Mixing with the runtime's own
// non-atomic path is safe too: glibc clears its flag before a second thread exists and never sets it
// again, so the two paths never run concurrently on one counter.
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}

namespace std {

// GCC 11 and later throw through this function (GLIBCXX_3.4.29) when an array new's size overflows.
// The exception is the same; its type and vtable are in every libstdc++ since GCC 4.9 (CXXABI_1.3.8).
[[noreturn]] __attribute__((visibility("hidden"))) void __throw_bad_array_new_length()
{
    throw std::bad_array_new_length();
}

}  // namespace std
