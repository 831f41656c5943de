// The standard streams of a Windows test program in binary mode, with LF line ends: under Wine
// they reach ctest unchanged, and its test discovery reads each suite name up to the line end,
// where a CR would become part of the name.
#pragma once

#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace restarter_test {

inline void use_binary_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace restarter_test
