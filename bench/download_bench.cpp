// Streams one large download through download_file and reports its throughput and the
// process's resident memory: idle (after a small warm-up download) and at its peak during the
// large one. Built and run by bench/download_throughput.sh.
//
//   download_bench CA_FILE WARM_UP_URL URL DEST
#include "http.hpp"
#include "update/update.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in KiB (VmRSS: now, VmHWM: the peak so far).
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Starts the peak over from the present figure (Linux 4.0 and later).
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s CA_FILE WARM_UP_URL URL DEST\n", argv[0]);
        return 2;
    }
    try {
        restarter_core::http_global_init();
        restarter_core::http_trust_additional_ca_for_tests(argv[1]);
        restarter_core::download_file(argv[2], std::string(argv[4]) + ".warm-up");

        const long idle_kib = status_kib("VmRSS");
        const bool peak_reset = reset_peak();
        const auto start = std::chrono::steady_clock::now();
        restarter_core::download_file(argv[3], argv[4]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const long peak_kib = status_kib("VmHWM");

        const double bytes = static_cast<double>(std::filesystem::file_size(argv[4]));
        std::printf("bytes=%.0f seconds=%.3f mib_per_s=%.1f idle_rss_kib=%ld peak_rss_kib=%ld "
                    "peak_is_since_idle=%s\n",
                    bytes, elapsed.count(), bytes / elapsed.count() / (1024.0 * 1024.0), idle_kib,
                    peak_kib, peak_reset ? "yes" : "no");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "download_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
