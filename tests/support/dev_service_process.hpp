// The brenvik-dev-service program, started for one test over HTTPS with the test certificates,
// and stopped (SIGTERM, then waited for) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace restarter_test {

class DevServiceProcess {
public:
    // Starts the service with `args` (besides --cert and --key) and waits for it to listen.
    explicit DevServiceProcess(const std::vector<std::string>& args);
    ~DevServiceProcess();
    DevServiceProcess(const DevServiceProcess&) = delete;
    DevServiceProcess& operator=(const DevServiceProcess&) = delete;

    // "https://127.0.0.1:PORT", no trailing slash.
    const std::string& origin() const { return origin_; }

private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string origin_;
};

} // namespace restarter_test
