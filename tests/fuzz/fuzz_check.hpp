// What a fuzz target does when its property fails: say which, and abort so that libFuzzer
// keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// FUZZ_CHECK with a description of what was seen; `message` (a std::string) is only built
// when the property fails.
#define FUZZ_CHECK_SAYING(condition, message)                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", __FILE__, __LINE__,           \
                         #condition, std::string(message).c_str());                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
