// gtest's main for Windows test programs. Their standard streams go out in binary mode, with LF
// line ends: under Wine they reach ctest unchanged, and its test discovery reads each suite name
// up to the line end, where a CR would become part of the name.
#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <io.h>

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
