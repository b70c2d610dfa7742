#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the process at once when an internal invariant is broken; active in every build.
// Never use it for input from a page or the service: that input gets an error value.
#define VERIFY(cond)                                                                      \
    do {                                                                                  \
        if (!(cond)) [[unlikely]] {                                                       \
            std::fprintf(stderr, "VERIFY(%s) failed at %s:%d\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

#define VERIFY_NOT_REACHED()                                                          \
    (std::fprintf(stderr, "VERIFY_NOT_REACHED at %s:%d\n", __FILE__, __LINE__), std::abort())
