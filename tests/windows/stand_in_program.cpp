// Stands in for BrenvikRestarter.exe inside the installer the installer tests build: the real
// window cannot be cross-built here. Like the real program it shows a top-level window titled
// "Brenvik Restarter" and ends with status 0 when that window is asked to close.
//
// It reports to the folder named by RESTARTER_STAND_IN_NOTES, when that is set, with two notes
// named by its process id and its process's creation time (a FILETIME as a decimal number),
// which together tell this run from a later one that was given the same id:
// "started-PID-TIME.txt" holding the full path of its executable, and "closed-PID-TIME.txt"
// once its window got the close request. Each note is written beside its place and then
// renamed, so it appears whole. When that folder holds "ignore-close" at its
// start, it notes nothing on a close request and goes on running, as a hung program would.
//
// Like the real program it holds a one-copy guard from its start until its process ends: here
// a named mutex. A run that finds the guard free (no other run holds it) notes
// "guarded-PID-TIME.txt". When the folder holds "linger-windowless" at its start, the run shows
// no window at all and ends on its own after the number of milliseconds that file holds,
// noting "ended-PID-TIME.txt" just before: a copy that is closing itself, as the self-update's
// copy is once it has started the installer, with its window gone and its guard still held.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const wchar_t* GUARD_NAME = L"Local\\BrenvikRestarterStandInGuard";

bool ignores_close = false;

std::wstring notes_folder() {
    wchar_t folder[32768];
    const DWORD length = GetEnvironmentVariableW(L"RESTARTER_STAND_IN_NOTES", folder, 32768);
    return length == 0 || length >= 32768 ? std::wstring() : std::wstring(folder);
}

std::wstring run_id() {
    FILETIME created{};
    FILETIME unused{};
    GetProcessTimes(GetCurrentProcess(), &created, &unused, &unused, &unused);
    const unsigned long long time =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(time);
}

void write_note(const wchar_t* kind, const std::wstring& text) {
    const std::wstring folder = notes_folder();
    if (folder.empty()) {
        return;
    }
    const std::wstring note = folder + L"\\" + kind + L"-" + run_id() + L".txt";
    const std::wstring part = note + L".part";
    const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(part.c_str(), note.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The number of milliseconds in `file`; -1 when there is no such file.
int linger_time(const std::wstring& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    char text[32] = {};
    DWORD read = 0;
    ReadFile(handle, text, sizeof(text) - 1, &read, nullptr);
    CloseHandle(handle);
    return std::atoi(text);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        if (ignores_close) {
            return 0;
        }
        write_note(L"closed", L"");
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const std::wstring folder = notes_folder();
    ignores_close = !folder.empty() && GetFileAttributesW((folder + L"\\ignore-close").c_str()) !=
                                           INVALID_FILE_ATTRIBUTES;

    // Held until the process ends; the system lets go of it then, however the process ends.
    const HANDLE guard = CreateMutexW(nullptr, TRUE, GUARD_NAME);
    const bool guarded = guard != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;

    std::wstring executable(32768, L'\0');
    executable.resize(
        GetModuleFileNameW(nullptr, executable.data(), static_cast<DWORD>(executable.size())));

    const int linger_ms = folder.empty() ? -1 : linger_time(folder + L"\\linger-windowless");
    if (linger_ms >= 0) {
        write_note(L"started", executable);
        if (guarded) {
            write_note(L"guarded", L"");
        }
        Sleep(static_cast<DWORD>(linger_ms));
        write_note(L"ended", L"");
        return 0;
    }

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"BrenvikRestarterStandIn";
    if (RegisterClassW(&window_class) == 0) {
        return 1;
    }
    // Never shown: the close request reaches a hidden window as well, and under Wine no
    // display is needed.
    const HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Brenvik Restarter",
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320, 200,
                                        nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 1;
    }

    write_note(L"started", executable);
    if (guarded) {
        write_note(L"guarded", L"");
    }

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
