/*
 * Appends one tab-separated line per request to a file opened once in append mode, so lines from
 * earlier runs stay.
 */
#include "request_log.hpp"

#include <stdexcept>
#include <string>

namespace dev_service {

namespace {

std::string one_field(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would be blanked too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return out;
}

} // namespace

RequestLog::RequestLog(const std::filesystem::path& file) : out_(file, std::ios::app) {
    if (!out_) {
        throw std::runtime_error("cannot open the request log " + file.string());
    }
}

void RequestLog::write(std::string_view method, std::string_view target,
                       std::string_view user_agent) {
    const std::string line =
        one_field(method) + '\t' + one_field(target) + '\t' + one_field(user_agent) + '\n';
    const std::lock_guard lock(mutex_);
    out_ << line;
    out_.flush();
}

} // namespace dev_service
