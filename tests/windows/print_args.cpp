// A child for the Windows host's tests; it reports what it received in a file:
//   print_args <report> [argument...]             the arguments after <report>, as
//                                                 CommandLineToArgvW splits the command line
//   print_args <report> --handle-path <number>    the file that handle <number> refers to in
//                                                 this process; nothing when no such file is open
// Each reported item is its UTF-8 text followed by a NUL byte. The report is written beside its
// place and then renamed, so it appears whole. The exit status is the number of items.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

// The path of the file behind `handle` in this process, or nothing.
std::vector<std::wstring> file_behind(const wchar_t* number) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(number, nullptr, 10));
    std::wstring path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(value), path.data(),
                                                   static_cast<DWORD>(path.size()), 0);
    if (length == 0 || length >= path.size()) {
        return {};
    }
    path.resize(length);
    return {path};
}

bool write_report(const std::wstring& report, const std::string& content) {
    const std::wstring part = report + L".part";
    const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    CloseHandle(file);
    return ok && MoveFileExW(part.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) {
        return 200;
    }
    std::vector<std::wstring> items;
    if (argc == 4 && std::wcscmp(argv[2], L"--handle-path") == 0) {
        items = file_behind(argv[3]);
    } else {
        items.assign(argv + 2, argv + argc);
    }
    std::string content;
    for (const std::wstring& item : items) {
        content += utf8(item);
        content += '\0';
    }
    const bool written = write_report(argv[1], content);
    LocalFree(argv);
    return written ? static_cast<int>(items.size()) : 201;
}
