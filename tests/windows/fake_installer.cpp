// A stand-in for the update installer in the Windows update tests. Started, it notes that it
// ran and with which arguments in "installer-ran.txt" beside itself: each argument as
// CommandLineToArgvW splits the command line, followed by a NUL byte. The note is written beside
// its place and then renamed, so it appears whole.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

// The tests change a byte of this text in a signed copy, to spoil its signature. Read through a
// volatile pointer, so that the text stays in the program.
const char PAYLOAD[] = "BRENVIK-TEST-INSTALLER-PAYLOAD";
const char* volatile payload = PAYLOAD;

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

} // namespace

int main() {
    std::wstring folder(32768, L'\0');
    folder.resize(GetModuleFileNameW(nullptr, folder.data(), static_cast<DWORD>(folder.size())));
    folder.resize(folder.find_last_of(L'\\') + 1);

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string note;
    for (int i = 1; arguments != nullptr && i < count; ++i) {
        note += utf8(arguments[i]);
        note += '\0';
    }
    LocalFree(arguments);

    const std::wstring part = folder + L"installer-ran.txt.part";
    const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
    CloseHandle(file);
    if (!wrote || !MoveFileExW(part.c_str(), (folder + L"installer-ran.txt").c_str(),
                               MOVEFILE_REPLACE_EXISTING)) {
        return 1;
    }
    return payload[0] == 'B' ? 0 : 2;
}
