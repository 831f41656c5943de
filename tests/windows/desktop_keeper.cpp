// For the wine lane: holds the prefix's desktop for as long as it runs, as a signed-in user's
// shell holds theirs on Windows. Wine ends a desktop's process (explorer /desktop) a few seconds
// after the last program on it has ended; the next program then starts a new one, whose start
// takes Wine some ten seconds, and which keeps that program's output open for seconds more. A
// test that runs after a pause (an end-to-end test on a prefix of its own takes a minute) would
// wait that long, and a child started meanwhile can fail to start at all. This program never
// shows a window: a message-only window ties it to the desktop, and it waits until it is ended.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main() {
    if (CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                        nullptr) == nullptr) {
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}
