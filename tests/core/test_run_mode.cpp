/*
 * Runs current_run_mode against a fake host for the installed layouts of Linux, Darwin and
 * Windows, and checks whether it reports a packaged run or a development run. Both tests walk the
 * same table and lay out a fresh temporary folder for each row. They differ in icon.png: the first
 * test writes it and the second leaves it out.
 */
#include "run_mode.hpp"

#include "fake_host.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using restarter_core::current_run_mode;
using restarter_test::FakeHost;
using restarter_test::TempDir;
using restarter_test::write_file;

namespace {

struct Layout {
    const char* system;
    const char* executable;   // relative to the install root
    const char* resource_dir; // where the installer puts icon.png
};

// The installed layouts the build produces on each platform.
const Layout kInstalledLayouts[] = {
    {"Linux", "bin/BrenvikRestarter", "share/brenvik-restarter"},
    {"Darwin", "BrenvikRestarter.app/Contents/MacOS/BrenvikRestarter",
     "BrenvikRestarter.app/Contents/Resources"},
    {"Windows", "bin/BrenvikRestarter.exe", "bin/resources"},
};

} // namespace

TEST(RunMode, InstalledLayoutIsPackagedWithItsOwnResources) {
    for (const Layout& layout : kInstalledLayouts) {
        SCOPED_TRACE(layout.system);
        TempDir root;
        FakeHost host(layout.system);
        host.executable = root / layout.executable;
        // The executable's path is set but no such file is created, so finding the icon is what
        // makes this run a packaged one.
        write_file(root / layout.resource_dir / "icon.png", "png");

        const auto mode = current_run_mode(host);
        EXPECT_TRUE(mode.packaged);
        EXPECT_EQ(mode.executable, host.executable);
        // equivalent() asks whether both paths lead to the same folder on disk, so a different
        // spelling of the path passes too.
        EXPECT_TRUE(fs::equivalent(mode.resource_dir, root / layout.resource_dir));
    }
}

TEST(RunMode, BuildTreeIsDevelopmentRunWithSourceResources) {
    for (const Layout& layout : kInstalledLayouts) {
        SCOPED_TRACE(layout.system);
        TempDir root;
        FakeHost host(layout.system);
        host.executable = root / layout.executable;
        // A resource folder without the icon is not a bundle.
        fs::create_directories(root / layout.resource_dir);

        const auto mode = current_run_mode(host);
        EXPECT_FALSE(mode.packaged);
        EXPECT_TRUE(fs::is_regular_file(mode.resource_dir / "icon.png"))
            << "development runs use the source tree's resources: " << mode.resource_dir;
    }
}
