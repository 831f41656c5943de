// gtest's main for Windows test programs, with LF line ends on the standard streams.
#include "binary_streams.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    restarter_test::use_binary_standard_streams();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
