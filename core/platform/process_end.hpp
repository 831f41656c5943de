// Ending the program while worker threads may still run: a watchdog or update worker can be
// inside a request when the window closes, and must never see the libraries it uses torn down
// under it.
#pragma once

namespace restarter_core {

// Flushes every C stream (std::cout and std::cerr write through them), then ends the process
// with `status` without running static destructors, atexit handlers or, on Windows, the
// libraries' detach code, any of which a worker could still be using.
//
// POSIX: std::quick_exit (no handlers are registered with at_quick_exit).
// Windows: TerminateProcess on the process itself. MinGW's C++ library has no quick_exit, and
// ExitProcess (behind exit and _exit) ends the other threads wherever they are and then runs
// every DLL's detach code, which may wait for a lock that an ended worker held (inside WinHTTP,
// the heap, libstdc++).
[[noreturn]] void end_process_now(int status);

} // namespace restarter_core
