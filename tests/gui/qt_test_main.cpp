// gtest's main inside the program's QApplication, for tests of the window: on the offscreen
// platform, and on Windows on the real one.
#include "application.hpp"
#include "detached_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "binary_streams.hpp"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    restarter_test::use_binary_standard_streams();
#else
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
#endif
    testing::InitGoogleTest(&argc, argv);
    restarter_gui::Application app(argc, argv); // the program's own, as in main()
    int status = RUN_ALL_TESTS();
    // A worker a test left behind would otherwise meet the statics being destroyed under it.
    if (!restarter_gui::wait_for_detached_threads(std::chrono::seconds(30))) {
        std::fprintf(stderr, "%zu worker thread(s) still running 30 s after the last test\n",
                     restarter_gui::detached_threads_running());
        status = 1;
    }
    return status;
}
