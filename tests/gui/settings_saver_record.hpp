// The record the settings saver writes as its Nth save, shared with the test that checks it.
#pragma once

#include "settings.hpp"

#include <string>

namespace restarter_test {

inline restarter_gui::Settings saver_record(long long n) {
    restarter_gui::Settings record = restarter_gui::DEFAULT_CONFIG();
    record["username"] = "user-" + std::to_string(n);
    record["interval"] = 5 + n % 1000;
    // From a few bytes to about 3 KB, so that successive files differ in length.
    record["filler"] = std::string(static_cast<std::size_t>((n * 397) % 3000), 'x');
    return record;
}

} // namespace restarter_test
