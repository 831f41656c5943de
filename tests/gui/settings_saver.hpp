// The saver of the settings-kill tests (test_settings_kill.cpp): a process that saves the
// settings file in a loop, with the real host, until it is killed.
#pragma once

#include "settings.hpp"

#include <exception>
#include <functional>
#include <string>

namespace restarter_test {

// The record a saver writes as its Nth save: its own user name and a filler whose length
// changes from a few bytes to about 3 KB, so that a torn or mixed file would show.
inline restarter_gui::Settings saver_record(long long n) {
    restarter_gui::Settings record = restarter_gui::DEFAULT_CONFIG();
    record["username"] = "user-" + std::to_string(n);
    record["interval"] = 5 + n % 1000;
    record["filler"] = std::string(static_cast<std::size_t>((n * 397) % 3000), 'x');
    return record;
}

// Says "started", then saves record FIRST, FIRST+1, ... (only FIRST when `once`) into the real
// host's settings file, saying "saved N" or "failed N <why>" after each. `say` writes one line
// in one write, so that a kill never leaves half a line. Returns only when `once`.
inline void run_saves(long long first, bool once,
                      const std::function<void(const std::string&)>& say) {
    say("started");
    for (long long n = first;; ++n) {
        try {
            restarter_gui::save_config(saver_record(n));
            say("saved " + std::to_string(n));
        } catch (const std::exception& error) {
            say("failed " + std::to_string(n) + " " + error.what());
        }
        if (once) {
            return;
        }
    }
}

} // namespace restarter_test
