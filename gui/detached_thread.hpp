// Detached worker threads that the process can still account for. The window never joins its
// workers (a check or a download may take a while, and closing must not wait for it), but a
// process that tears down shared libraries and statics should first know that none is left.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace restarter_gui {

// Runs `work` on a new detached thread. Throws std::system_error when no thread can be made,
// in which case `work` never runs.
void start_detached_thread(std::function<void()> work);

// How many threads started by start_detached_thread have not finished yet.
std::size_t detached_threads_running();

// Waits until every detached thread has finished or `limit` has passed; true when none is left.
bool wait_for_detached_threads(std::chrono::milliseconds limit);

} // namespace restarter_gui
