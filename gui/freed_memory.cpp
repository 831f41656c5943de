#include "freed_memory.hpp"

// Any C library header defines __GLIBC__ where the C library is glibc.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace restarter_gui {

void return_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace restarter_gui
