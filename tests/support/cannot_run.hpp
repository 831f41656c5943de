// For a test that cannot run on this machine. On a developer's machine it is skipped with the
// reason; under CI=true, where scripts/setup installed everything the tests need, it fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace restarter_test {

// Whether this run is the CI gate (the environment variable CI is "true").
inline bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

} // namespace restarter_test

// Ends the current test, which cannot run because of `reason` (streamed, as with GTEST_SKIP).
#define RESTARTER_CANNOT_RUN(reason)                                                               \
    do {                                                                                           \
        if (restarter_test::running_in_ci()) {                                                     \
            GTEST_FAIL() << "cannot run: " << reason << ". Under CI=true every test must run.";    \
        }                                                                                          \
        GTEST_SKIP() << reason;                                                                    \
    } while (false)
