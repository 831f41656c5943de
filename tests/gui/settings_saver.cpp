// Saves the settings in a loop for the kill test: record FIRST, FIRST+1, ... under $HOME, each
// with its own user name and a filler whose length changes, so that a torn file would show.
// After each save it writes one line to standard output, "saved N" or "failed N <why>", with
// a single write. "settings_saver FIRST once" saves only record FIRST and exits.

#include "settings.hpp"
#include "settings_saver_record.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        say("usage: settings_saver FIRST [once]");
        return 2;
    }
    const long long first = std::atoll(argv[1]);
    const bool once = argc > 2 && std::string_view(argv[2]) == "once";
    say("started");
    for (long long n = first;; ++n) {
        try {
            restarter_gui::save_config(restarter_test::saver_record(n));
            say("saved " + std::to_string(n));
        } catch (const std::exception& error) {
            say("failed " + std::to_string(n) + " " + error.what());
        }
        if (once) {
            return 0;
        }
    }
}
