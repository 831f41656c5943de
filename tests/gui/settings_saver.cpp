// The saver process of the Windows settings-kill test (settings_kill_windows.cpp):
//   settings_saver FIRST once|loop
// saves into the settings file under USERPROFILE as run_saves does, each line it says written
// to its standard output in one WriteFile.
#include "settings_saver.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    restarter_test::run_saves(
        std::stoll(argv[1]), std::string(argv[2]) == "once", [out](const std::string& line) {
            const std::string text = line + "\n";
            DWORD written = 0;
            WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        });
    return 0;
}
