// Small helpers several tests share.
#pragma once

#include "fake_host.hpp"
#include "platform/host.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace restarter_test {

// The description of the restarter_core::Error that `call` throws, or "(no error)".
template <typename Call> std::string error_of(Call call) {
    try {
        call();
    } catch (const restarter_core::Error& error) {
        return error.what();
    }
    return "(no error)";
}

// A path from UTF-8 text, as the program's own paths are given.
inline std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Each started program as one command line: the program followed by its arguments.
inline std::vector<std::vector<std::string>>
command_lines(const std::vector<StartedProgram>& programs) {
    std::vector<std::vector<std::string>> result;
    for (const StartedProgram& program : programs) {
        std::vector<std::string> line{program.program};
        line.insert(line.end(), program.args.begin(), program.args.end());
        result.push_back(std::move(line));
    }
    return result;
}

// The items of a report file that a child program wrote, each ended by a NUL byte.
inline std::vector<std::string> nul_separated_items(const std::filesystem::path& report) {
    const std::string content = read_file(report);
    std::vector<std::string> items;
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t end = content.find('\0', start);
        items.push_back(content.substr(start, end - start));
        start = end == std::string::npos ? content.size() : end + 1;
    }
    return items;
}

} // namespace restarter_test
