/*
 * Flushes stdio before ending the process, since quick_exit need not flush buffers.
 */
#include "platform/process_end.hpp"

#include <cstdio>
#include <cstdlib>

namespace restarter_core {

void end_process_now(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

} // namespace restarter_core
