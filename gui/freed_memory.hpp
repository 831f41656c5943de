// Handing memory that the program has freed back to the operating system.
#pragma once

namespace restarter_gui {

// Asks the allocator to return the free memory it keeps for the process (glibc's malloc_trim);
// does nothing where the C library has no such call. Costs about a millisecond on a heap the
// size of ours, so it is for rare moments, not for every event.
void return_freed_memory();

} // namespace restarter_gui
