#include "temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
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

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Could not read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace restarter_test
