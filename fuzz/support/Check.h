#pragma once
#include <cstdio>
#include <cstdlib>

// A property the harness holds the plugin to: when it fails, the run aborts and libFuzzer keeps
// the input as a finding.
#define FUZZ_CHECK(condition, message)                                                              \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s (%s)\n", __FILE__, __LINE__,       \
                         message, #condition);                                                      \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)
