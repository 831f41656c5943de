// A stand-in browser for the Windows end-to-end tests. Every start appends one line to the file
// beside the program named after it with ".launches" added (chrome.exe writes
// chrome.exe.launches): the arguments after the program's name, as CommandLineToArgvW splits the
// command line, in UTF-8 and separated by tabs. Copies of it under a browser's executable name,
// registered in App Paths, are that browser to the program under test.
#include "platform/host.hpp"
#include "platform/windows_text.hpp"

#include <shellapi.h>

#include <exception>
#include <string>

int main() {
    std::wstring record;
    try {
        record = restarter_core::real_host().executable_path().native() + L".launches";
    } catch (const std::exception&) {
        return 200;
    }
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 200;
    }
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += '\t';
        }
        line += restarter_core::narrow(argv[i]);
    }
    line += '\n';
    LocalFree(argv);
    // Appended in one write, so that starts close together leave whole lines.
    const HANDLE file =
        CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 201;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size();
    CloseHandle(file);
    return ok ? 0 : 202;
}
