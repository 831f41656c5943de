// The brenvik-dev-service program, started for one test over HTTPS with the test certificates,
// and stopped (SIGTERM, then waited for) when the object goes. Its standard error is kept: a
// service that did not end with status 0, or that wrote a sanitizer report, fails the test.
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

    // Stops the service now and says what was wrong with its end (its exit status, a sanitizer
    // report, with its standard error), or nothing when it ended cleanly. The destructor calls
    // it and fails the running test with the answer; a program outside a test calls it itself.
    std::string stop();

private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string origin_;
    std::string error_file_;
};

} // namespace restarter_test
