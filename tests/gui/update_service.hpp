// The web service of the update-flow tests: the dev service over HTTPS with the test
// certificates, serving the folder `folder()`: the manifest file the test writes there
// (manifest.json, read at every request), its downloads (downloads/) and its request log
// (requests.log), all fresh for each test; the member "alice" is active.
//
// On Linux each test starts a service of its own (update_service_posix.cpp). A Windows test
// cannot start the native service, so the wine lane's Linux side runs one for all of them
// (tests/windows/host_services.sh, a ctest fixture), and each test empties its folder first
// (update_service_windows.cpp); the tests that use it run one at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace restarter_test {

class UpdateService {
public:
    UpdateService();
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // "https://HOST:PORT", no trailing slash.
    const std::string& origin() const { return origin_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Running;
    std::unique_ptr<Running> running_;
    std::filesystem::path folder_;
    std::string origin_;
};

} // namespace restarter_test
