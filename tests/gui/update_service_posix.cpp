/*
 * Runs a separate dev service process for each UpdateService, with its manifest, downloads and
 * request log in a temporary folder.
 */
#include "update_service.hpp"

#include "dev_service_process.hpp"
#include "temp_dir.hpp"

#include <optional>
#include <vector>

namespace restarter_test {

struct UpdateService::Running {
    TempDir served;
    // Declared after `served`, so destroyed first: the process is stopped before its folder goes.
    std::optional<DevServiceProcess> service;
};

UpdateService::UpdateService() : running_(std::make_unique<Running>()) {
    folder_ = running_->served.path();
    std::filesystem::create_directories(folder_ / "downloads");
    running_->service.emplace(
        std::vector<std::string>{"--manifest-file", (folder_ / "manifest.json").string(),
                                 "--downloads", (folder_ / "downloads").string(), "--request-log",
                                 (folder_ / "requests.log").string(), "--user", "alice=active"});
    origin_ = running_->service->origin();
}

// Defaulted here, where Running is complete, because unique_ptr must delete it.
UpdateService::~UpdateService() = default;

} // namespace restarter_test
