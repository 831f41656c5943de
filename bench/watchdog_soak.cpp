// A long run of the watchdog loop against the local dev service, with a clock that never
// sleeps: runs of 50 cycles each, rotating between an active member, a stalled one (reopened
// on every cycle, through the real host, which starts bench/soak_recorder as the browser), an
// unknown one (the service's error answer) and a closed port (unreachable). Every run is a
// worker thread of its own, started and ended as START and STOP do.
//
// Resident memory, open descriptors and threads are read after a warm-up and at the end; the
// program fails when they grew beyond the bounds below, when a child is left a zombie, when a
// run's cycles did not each log one line of the run's kind (so a stalled run reopens the link
// on every cycle), or when a reopening did not start the recorder.
//
//   watchdog_soak [--cycles N]      (default 100000)

#include "dev_service_process.hpp"
#include "https_server.hpp"
#include "platform/host.hpp"
#include "watchdog.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace restarter_gui;

namespace {

constexpr int CYCLES_PER_RUN = 50;
constexpr int WARM_UP_RUNS = 8;
// Growth allowed between the warm-up and the end.
constexpr long RSS_GROWTH_KIB = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer keeps freed memory in quarantine or shadow on purpose, so resident memory says
// nothing about leaks there (LeakSanitizer checks those at exit); the bound holds elsewhere.
constexpr bool RSS_MEANINGFUL = false;
#else
constexpr bool RSS_MEANINGFUL = true;
#endif
constexpr long FD_GROWTH = 0;
constexpr long THREAD_GROWTH = 0;

// Time moves only when the loop waits; after `cycles` waits the run's generation moves on.
class FastClock : public WatchdogClock {
public:
    FastClock(std::shared_ptr<std::atomic<std::uint64_t>> generation, int cycles)
        : generation_(std::move(generation)), cycles_(cycles) {}
    double now() const override {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    void wait(StopEvent&, double seconds) const override {
        const std::lock_guard lock(mutex_);
        now_ += seconds;
        if (++waits_ == cycles_) {
            ++*generation_;
        }
    }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> generation_;
    int cycles_;
    mutable std::mutex mutex_;
    mutable double now_ = 1000.0;
    mutable int waits_ = 0;
};

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

long entries_in(const char* folder) {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// Children of this process that ended and were not collected.
long zombies() {
    const std::string me = std::to_string(getpid());
    long count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        long parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
            std::to_string(parent) == me && state == 'Z') {
            ++count;
        }
    }
    return count;
}

struct Figures {
    long rss_kib;
    long fds;
    long threads;
    long zombies;
};

Figures measure() {
    return {status_kib("VmRSS"), entries_in("/proc/self/fd"), entries_in("/proc/self/task"),
            zombies()};
}

std::string closed_origin() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

long lines_in(const fs::path& file) {
    std::ifstream in(file);
    long count = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++count;
    }
    return count;
}

template <typename Condition> bool within(std::chrono::seconds limit, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    long cycles = 100000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cycles") == 0) {
            cycles = std::atol(argv[i + 1]);
        }
    }
    const long runs = std::max<long>(cycles / CYCLES_PER_RUN, WARM_UP_RUNS + 4);

    // A throw-away folder with the recorder as "firefox" first on the search path.
    char pattern[] = "/tmp/watchdog-soak-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    fs::create_directories(work / "bin");
    fs::create_symlink(RESTARTER_SOAK_RECORDER_PATH, work / "bin" / "firefox");
    const fs::path record = work / "openings.txt";
    const std::string path = (work / "bin").string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("SOAK_RECORD_FILE", record.c_str(), 1);

    restarter_test::trust_test_ca();
    int status = 0;
    {
        restarter_test::DevServiceProcess service(
            {"--user", "amy=active", "--user", "sam=stalled"});
        // Each cycle of a run logs exactly one line, and every line of a run is of its kind:
        // a stalled member is reopened on every cycle, since the cooldown is 0.
        const struct {
            std::string base_url;
            std::string username;
            std::string every_line_starts;
        } modes[] = {
            {service.origin(), "amy", "Active (last activity "},
            {service.origin(), "sam",
             "Stalled \u2014 opening " + service.origin() + "/surf/sam in"},
            {service.origin(), "nobody", "Server rejected the status check ("},
            {closed_origin(), "amy", "Check failed: "},
        };
        long runs_with_wrong_lines = 0;

        auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto stop_event = std::make_shared<StopEvent>();
        auto log_queue = std::make_shared<LogQueue>();
        std::map<std::string, long> lines_by_kind;
        long openings = 0;
        Figures start{};
        const auto begin = std::chrono::steady_clock::now();

        for (long run = 0; run < runs; ++run) {
            if (run == WARM_UP_RUNS) {
                within(std::chrono::seconds(30), [&] { return lines_in(record) == openings; });
                within(std::chrono::seconds(30), [] { return zombies() == 0; });
                start = measure();
            }
            const auto& mode = modes[run % 4];
            const Settings settings = {{"username", mode.username},
                                       {"browser", "Firefox"},
                                       {"interval", 30},
                                       {"cooldown", 0},
                                       {"base_url", mode.base_url},
                                       {"autostart", false},
                                       {"extension_prompted", false}};
            const std::uint64_t mine = ++*generation;
            WatchdogContext context{generation, stop_event, log_queue,
                                    std::make_shared<FastClock>(generation, CYCLES_PER_RUN),
                                    &restarter_core::real_host()};
            const auto worker = start_watchdog_thread(settings, mine, context);
            if (!within(std::chrono::seconds(600), [&] { return !worker->is_alive(); })) {
                std::fprintf(stderr, "run %ld did not end within 10 minutes\n", run);
                return 1;
            }
            if (run > WARM_UP_RUNS && run % 200 == 0) {
                // A progress line every 10,000 cycles, so that a long run shows its trend.
                const Figures now = measure();
                std::printf("after %ld cycles: RSS %ld KiB, fds %ld, threads %ld, zombies %ld\n",
                            run * CYCLES_PER_RUN, now.rss_kib, now.fds, now.threads, now.zombies);
                std::fflush(stdout);
            }
            const std::vector<std::string> lines = log_queue->take_all();
            long of_its_kind = 0;
            for (const std::string& line : lines) {
                const std::string kind = line.substr(0, line.find_first_of(" (,"));
                ++lines_by_kind[kind];
                openings += line.starts_with("Stalled \u2014 opening");
                of_its_kind += line.starts_with(mode.every_line_starts);
            }
            if (static_cast<long>(lines.size()) != CYCLES_PER_RUN ||
                of_its_kind != CYCLES_PER_RUN) {
                if (++runs_with_wrong_lines <= 5) {
                    std::printf("run %ld (%s at %s): %zu lines, %ld of them \"%s...\"; first: %s\n",
                                run, mode.username.c_str(), mode.base_url.c_str(), lines.size(),
                                of_its_kind, mode.every_line_starts.c_str(),
                                lines.empty() ? "(none)" : lines.front().c_str());
                }
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

        // Every reopening's recorder has run; its reaper thread has collected it.
        const bool all_recorded =
            within(std::chrono::seconds(60), [&] { return lines_in(record) == openings; });
        within(std::chrono::seconds(30), [&] {
            const Figures now = measure();
            return now.zombies == 0 && now.threads <= start.threads;
        });
        const Figures end = measure();

        std::printf("cycles %ld in %ld runs, %.1f s (%.0f cycles/s)\n", runs * CYCLES_PER_RUN, runs,
                    seconds, static_cast<double>(runs * CYCLES_PER_RUN) / seconds);
        for (const auto& [kind, count] : lines_by_kind) {
            std::printf("  log lines starting \"%s\": %ld\n", kind.c_str(), count);
        }
        std::printf("openings %ld, recorded %ld\n", openings, lines_in(record));
        std::printf("RSS KiB   start %ld end %ld growth %ld (bound %ld%s)\n", start.rss_kib,
                    end.rss_kib, end.rss_kib - start.rss_kib, RSS_GROWTH_KIB,
                    RSS_MEANINGFUL ? "" : ", not applied under a sanitizer");
        std::printf("fds       start %ld end %ld (bound +%ld)\n", start.fds, end.fds, FD_GROWTH);
        std::printf("threads   start %ld end %ld (bound +%ld)\n", start.threads, end.threads,
                    THREAD_GROWTH);
        std::printf("zombies   end %ld\n", end.zombies);

        // One reopening per stalled cycle: every second run of four is the stalled member's.
        const long stalled_cycles = (runs + 2) / 4 * CYCLES_PER_RUN;
        std::printf("runs whose lines were not one per cycle of their kind: %ld\n",
                    runs_with_wrong_lines);
        std::printf("stalled cycles %ld, openings %ld\n", stalled_cycles, openings);

        // A service that crashed or wrote a sanitizer report fails the soak too.
        if (const std::string trouble = service.stop(); !trouble.empty()) {
            std::printf("the dev service: %s\n", trouble.c_str());
            status = 1;
        }

        const bool lines_right = runs_with_wrong_lines == 0 && openings == stalled_cycles;
        const bool rss_grew = RSS_MEANINGFUL && end.rss_kib - start.rss_kib > RSS_GROWTH_KIB;
        if (!all_recorded || !lines_right || rss_grew || end.fds - start.fds > FD_GROWTH ||
            end.threads - start.threads > THREAD_GROWTH || end.zombies != 0) {
            std::printf("FAILED: a bound was broken%s%s\n",
                        all_recorded ? "" : " (a reopening was not recorded)",
                        lines_right ? "" : " (not one line of its kind per cycle)");
            status = 1;
        }
    }
    fs::remove_all(work);
    return status;
}
