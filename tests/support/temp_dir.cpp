#include "temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <random>
#else
#include <cstdlib>
#include <vector>
#endif

namespace restarter_test {

namespace fs = std::filesystem;

namespace {

fs::path make_unique_folder() {
    const fs::path base = fs::temp_directory_path();
#ifdef _WIN32
    // No mkdtemp here; create_directory fails on a name that already exists, so retry.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("restarter-test-" + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error("Could not create a temporary folder under " + base.string());
#else
    const std::string pattern = (base / "restarter-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("Could not create a temporary folder under " + base.string());
    }
    return fs::path(name.data());
#endif
}

} // namespace

TempDir::TempDir() : path_(make_unique_folder()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("Could not write " + path.string());
    }
}

#ifdef _WIN32
// Opened sharing read, write and delete, so that the read never collides with another process
// that still holds the file for a rename, as a program does for a moment after MoveFileExW has
// put the file in place (the C runtime's open does not share delete, and would then fail with
// a sharing violation). This is how reads behave on POSIX systems.
std::string read_file(const fs::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw std::runtime_error("Could not read " + path.string() + " (Windows error " +
                                 std::to_string(error) + ")");
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    BOOL ok = TRUE;
    while ((ok = ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) && got > 0) {
        bytes.append(buffer, got);
    }
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (!ok) {
        throw std::runtime_error("Could not read " + path.string() + " (Windows error " +
                                 std::to_string(error) + ")");
    }
    return bytes;
}
#else
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Could not read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

} // namespace restarter_test
