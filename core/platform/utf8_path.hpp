// Paths and UTF-8 text. The program keeps text as UTF-8 everywhere; std::filesystem's narrow
// conversions use the platform's code page on Windows, so conversions go through char8_t.
#pragma once

#include <filesystem>
#include <string>

namespace restarter_core {

inline std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace restarter_core
