#include "platform/process_end.hpp"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace restarter_core {

void end_process_now(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // TerminateProcess on the calling process does not return; should it fail, end the usual way
    // without the program's own atexit handlers.
    std::_Exit(status);
}

} // namespace restarter_core
