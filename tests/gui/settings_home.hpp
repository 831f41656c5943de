// A throw-away home folder behind a fake Linux host, for the settings file's tests.
#pragma once

#include "fake_host.hpp"
#include "temp_dir.hpp"

#include <filesystem>

namespace restarter_test {

struct HomeFixture {
    TempDir home;
    FakeHost host{"Linux"};
    HomeFixture() { host.home = home.path(); }
    std::filesystem::path config_path() const {
        return home / ".brenvik-restarter" / "config.json";
    }
};

} // namespace restarter_test
