#include "update_service.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace restarter_test {

namespace fs = std::filesystem;

struct UpdateService::Running {};

UpdateService::UpdateService() {
    const fs::path services = RESTARTER_HOST_SERVICES_DIR;
    std::ifstream origin(services / "update-flow.origin", std::ios::binary);
    origin_.assign(std::istreambuf_iterator<char>(origin), std::istreambuf_iterator<char>());
    if (origin_.empty()) {
        throw std::runtime_error("no origin of the update-flow service in " + services.string() +
                                 " (ctest windows_network_services_start starts it)");
    }
    // What the tests before this one left: no manifest, no downloads, an empty request log
    // (which the service keeps open for appending, so it goes on at the new end).
    folder_ = services / "update-flow";
    fs::remove(folder_ / "manifest.json");
    for (const auto& download : fs::directory_iterator(folder_ / "downloads")) {
        fs::remove_all(download.path());
    }
    std::ofstream(folder_ / "requests.log", std::ios::binary | std::ios::trunc);
}

UpdateService::~UpdateService() = default;

} // namespace restarter_test
