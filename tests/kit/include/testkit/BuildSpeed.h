#pragma once

namespace testkit {

// Whether this build runs many times slower than a plain native one: under a sanitizer, or cross-built
// and run under an emulator. Load tests size how many devices and requests they drive by it; what they
// assert stays the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSlowBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = TESTKIT_EMULATED;
#endif
#else
constexpr bool kSlowBuild = TESTKIT_EMULATED;
#endif

// `native` in a plain native build, `slow` in a slow one.
constexpr int SizedForBuild(int native, int slow) { return kSlowBuild ? slow : native; }

}  // namespace testkit
