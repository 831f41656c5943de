// For the Windows end-to-end scripts: prints the title of the foreground window, the one that
// Windows gives the keyboard, in UTF-8 and with a line feed; an empty line when there is none.
// Under Wine the X server's focus does not always follow it, so a script asks Windows itself.
#include "platform/windows_text.hpp"

#include "binary_streams.hpp"

#include <cstdio>
#include <string>

int main() {
    restarter_test::use_binary_standard_streams();
    std::wstring title;
    if (const HWND window = GetForegroundWindow()) {
        title.resize(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1);
        title.resize(static_cast<std::size_t>(
            GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    }
    std::printf("%s\n", restarter_core::narrow(title).c_str());
    return 0;
}
