// One line per request, for tests that check what a client actually sent.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

namespace dev_service {

class RequestLog {
public:
    // Opens `file` for appending. Throws std::runtime_error when it cannot.
    explicit RequestLog(const std::filesystem::path& file);

    // Appends "METHOD<TAB>TARGET<TAB>USER-AGENT" and flushes, so a reader sees every finished
    // line at once. The target is the raw request target, still percent-encoded. Control
    // characters in the fields become spaces so that each request stays one line.
    void write(std::string_view method, std::string_view target, std::string_view user_agent);

private:
    std::mutex mutex_;
    std::ofstream out_;
};

} // namespace dev_service
