#include "eventually.hpp"
#include "watchdog.hpp"

#include "fake_host.hpp"
#include "https_server.hpp"
#include "service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace restarter_gui;
using restarter_test::FakeHost;
using restarter_test::TestServer;

using restarter_test::eventually;

namespace {

// Stands in for the service: per user name, the body and status to answer with.
class StatusService {
public:
    StatusService() {
        restarter_test::trust_test_ca();
        server_.server().Get("/api/surf-status.php",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 const std::string username = request.get_param_value("username");
                                 std::function<void()> before;
                                 {
                                     const std::lock_guard lock(mutex_);
                                     ++requests_[username];
                                     const auto& answer = answers_[username];
                                     response.status = answer.status;
                                     response.set_content(answer.body, "application/json");
                                     before = answer.before;
                                 }
                                 if (before) {
                                     before();
                                 }
                             });
        server_.start();
    }

    void answer(const std::string& username, int status, std::string body,
                std::function<void()> before = {}) {
        const std::lock_guard lock(mutex_);
        answers_[username] = {status, std::move(body), std::move(before)};
    }
    int requests(const std::string& username) {
        const std::lock_guard lock(mutex_);
        return requests_[username];
    }
    std::string origin() const { return server_.origin(); }

private:
    struct Answer {
        int status = 404;
        std::string body = R"({"ok": false, "error": "Unknown username"})";
        std::function<void()> before;
    };
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> requests_;
    // Last, so that it stops serving before the state its handler uses is destroyed.
    TestServer server_{restarter_test::TLS_WHERE_AVAILABLE};
};

const char* const kStalled = R"({"ok": true, "stalled": true, "seconds_since_activity": 95})";

// Time moves only when the loop waits: each wait lasts the interval plus `check_time`. After
// `cycles` waits the run's generation moves on, which ends the loop. `between_cycles` runs at
// every wait, so a test can change the world between two checks of one run.
class ScriptedClock : public WatchdogClock {
public:
    ScriptedClock(std::shared_ptr<std::atomic<std::uint64_t>> generation, int cycles,
                  double check_time, std::function<void()> between_cycles)
        : generation_(std::move(generation)), cycles_(cycles), check_time_(check_time),
          between_cycles_(std::move(between_cycles)) {}

    double now() const override {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    void wait(StopEvent&, double seconds) const override {
        const std::lock_guard lock(mutex_);
        now_ += seconds + check_time_;
        if (++waits_ >= cycles_) {
            ++*generation_;
        }
        if (between_cycles_) {
            between_cycles_();
        }
    }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> generation_;
    int cycles_;
    double check_time_;
    std::function<void()> between_cycles_;
    mutable std::mutex mutex_;
    mutable double now_ = 1000.0;
    mutable int waits_ = 0;
};

// A real wait on the stop event, but never longer than `longest` seconds.
class RealWaitClock : public WatchdogClock {
public:
    explicit RealWaitClock(double longest) : longest_(longest) {}
    double now() const override { return 0; }
    void wait(StopEvent& stop, double seconds) const override {
        stop.wait(std::min(seconds, longest_));
    }

private:
    double longest_;
};

struct WatchdogRun {
    FakeHost host{"Linux"};
    WatchdogContext context;
    Settings settings;

    WatchdogRun(const std::string& origin, const std::string& username, long long interval,
                long long cooldown) {
        host.path_executables["firefox"] = "/usr/bin/firefox";
        context.generation = std::make_shared<std::atomic<std::uint64_t>>(1);
        context.stop_event = std::make_shared<StopEvent>();
        context.log_queue = std::make_shared<LogQueue>();
        context.host = &host;
        settings = {{"username", username},       {"browser", "Firefox"}, {"interval", interval},
                    {"cooldown", cooldown},       {"base_url", origin},   {"autostart", false},
                    {"extension_prompted", false}};
    }

    void run_cycles(int cycles, double check_time = 0.4, std::function<void()> between = {}) {
        context.clock = std::make_shared<ScriptedClock>(context.generation, cycles, check_time,
                                                        std::move(between));
        _watchdog_loop(settings, 1, context);
    }

    std::vector<std::string> launched_urls() const {
        std::vector<std::string> urls;
        for (const auto& started : host.started()) {
            EXPECT_EQ(started.program, "/usr/bin/firefox");
            EXPECT_EQ(started.args.size(), 1u);
            urls.push_back(started.args.empty() ? "" : started.args.front());
        }
        return urls;
    }
};

} // namespace

TEST(WatchdogLoop, CooldownCountsDownThenReopens) {
    StatusService service;
    service.answer("amy", 200, kStalled);
    WatchdogRun run(service.origin(), "amy", 30, 90);

    run.run_cycles(4); // checks at 0, 30.4, 60.8 and 91.2 seconds

    const std::string opening =
        "Stalled \u2014 opening " + service.origin() + "/surf/amy in Firefox.";
    EXPECT_EQ(run.context.log_queue->take_all(),
              (std::vector<std::string>{opening, "Stalled, but still in cooldown (59s left).",
                                        "Stalled, but still in cooldown (29s left).", opening}));
    EXPECT_EQ(run.launched_urls(), std::vector<std::string>(2, service.origin() + "/surf/amy"));
}

TEST(WatchdogLoop, ZeroCooldownReopensOnEveryStalledCycle) {
    StatusService service;
    service.answer("amy", 200, kStalled);
    WatchdogRun run(service.origin(), "amy", 5, 0);

    run.run_cycles(3, 0.0);

    EXPECT_EQ(run.launched_urls().size(), 3u);
}

TEST(WatchdogLoop, FailedLaunchKeepsTheLastRestartTime) {
    StatusService service;
    service.answer("amy", 200, kStalled);
    WatchdogRun run(service.origin(), "amy", 30, 90);
    run.host.fail_with_error.insert("/usr/bin/firefox");

    // The second check, 30.4 s after the failed one, finds the browser working again; no
    // cooldown holds it back, since nothing was opened.
    run.run_cycles(2, 0.4, [&run] { run.host.fail_with_error.clear(); });

    const auto lines = run.context.log_queue->take_all();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Stalled \u2014 opening ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Check failed: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_EQ(run.launched_urls().size(), 1u);
}

TEST(WatchdogLoop, EveryAnswerGetsItsLineAndTheRunGoesOn) {
    const struct {
        int status;
        std::string body;
        std::string line; // the whole line, or its beginning for failures
    } cases[] = {
        {404, R"({"ok": false, "error": "Unknown username"})",
         "Server rejected the status check (Unknown username) \u2014 check the username."},
        {200, R"({"ok": true, "stalled": false, "seconds_since_activity": 12})",
         "Active (last activity 12s ago)."},
        {200, R"({"ok": 1, "stalled": "", "seconds_since_activity": "7"})",
         "Active (last activity 7s ago)."},
        {200, R"({"ok": true, "stalled": 0})", "Active (last activity ?s ago)."},
        {200, R"([{"ok": true}])", "Check failed: "},
        {200, "not json", "Check failed: "},
        {500, "<html><body>Internal Server Error</body></html>", "Check failed: "},
        {200, "\xef\xbb\xbf{\"ok\": true}", "Check failed: "},
        // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
        {200, std::string("\"").append(9 * 1024 * 1024, 'x').append("\""), "Check failed: "},
        {200,
         R"({"ok": false, "error": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "Check failed: Not valid JSON: nested too deeply"},
    };
    StatusService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        service.answer("amy", c.status, c.body);
        WatchdogRun run(service.origin(), "amy", 5, 90);

        run.run_cycles(2);

        const auto lines = run.context.log_queue->take_all();
        ASSERT_EQ(lines.size(), 2u);
        for (const auto& line : lines) {
            EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
            if (c.line.starts_with("Check failed: ")) {
                EXPECT_GT(line.size(), c.line.size()) << "the failure says what went wrong";
            } else {
                EXPECT_EQ(line, c.line);
            }
        }
        EXPECT_TRUE(run.host.started().empty());
    }
}

TEST(WatchdogLoop, StopDuringTheWaitEndsTheRunAtOnce) {
    StatusService service;
    service.answer("amy", 200, R"({"ok": true, "stalled": false, "seconds_since_activity": 1})");
    WatchdogRun run(service.origin(), "amy", 3600, 90);
    run.context.clock = std::make_shared<RealWaitClock>(3600.0);

    std::thread worker([&run] { _watchdog_loop(run.settings, 1, run.context); });
    ASSERT_TRUE(eventually([&] { return service.requests("amy") == 1; }));
    // What STOP does; the run is in its hour-long wait and must end now, not in an hour.
    run.context.stop_event->set();
    ++*run.context.generation;
    worker.join();
    EXPECT_EQ(service.requests("amy"), 1);
}

TEST(WatchdogLoop, QuickStopThenStartLeavesOnlyTheNewRunCycling) {
    StatusService service;
    std::promise<void> release_old_check;
    std::shared_future<void> old_check_released = release_old_check.get_future().share();
    service.answer("old", 200, R"({"ok": true, "stalled": false, "seconds_since_activity": 1})",
                   [old_check_released] { old_check_released.wait(); });
    service.answer("new", 200, R"({"ok": true, "stalled": false, "seconds_since_activity": 2})");

    WatchdogRun old_run(service.origin(), "old", 1, 90);
    old_run.context.clock = std::make_shared<RealWaitClock>(1.0);
    std::thread old_worker([&] { _watchdog_loop(old_run.settings, 1, old_run.context); });
    ASSERT_TRUE(eventually([&] { return service.requests("old") == 1; }));

    // STOP and START while the old run is inside its check; both runs share the controller's
    // generation, event and log.
    WatchdogContext shared = old_run.context;
    shared.stop_event->set();
    ++*shared.generation; // STOP: 2
    shared.stop_event->clear();
    const std::uint64_t new_generation = ++*shared.generation; // START: 3
    Settings new_settings = old_run.settings;
    new_settings["username"] = "new";
    shared.clock = std::make_shared<RealWaitClock>(0.01);
    std::thread new_worker([&] { _watchdog_loop(new_settings, new_generation, shared); });

    release_old_check.set_value();
    old_worker.join(); // finishes its cycle, waits its own interval, sees the generation gone
    ASSERT_TRUE(eventually([&] { return service.requests("new") >= 3; }));
    EXPECT_EQ(service.requests("old"), 1);

    shared.stop_event->set();
    ++*shared.generation;
    new_worker.join();
    const auto lines = shared.log_queue->take_all();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Active (last activity 1s ago)."), 1);
    EXPECT_GE(std::count(lines.begin(), lines.end(), "Active (last activity 2s ago)."), 3);
}

// A service that keeps a status answer coming a byte at a time, never silent for long: only
// the total limit of a check ends it, and the next cycle follows the interval after that.
TEST(WatchdogLoop, ATricklingAnswerFailsAtTheCheckLimitAndTheNextCycleFollows) {
    using namespace std::chrono_literals;
    restarter_test::trust_test_ca();
    std::atomic<bool> finished = false;
    std::atomic<int> requests = 0;
    TestServer server(restarter_test::TLS_WHERE_AVAILABLE);
    server.server().Get(
        "/api/surf-status.php", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // Without a total limit this answer would take two minutes.
            res.set_chunked_content_provider("application/json",
                                             [&](std::size_t offset, httplib::DataSink& sink) {
                                                 if (finished || offset >= 400) {
                                                     return false;
                                                 }
                                                 std::this_thread::sleep_for(300ms);
                                                 return sink.write(" ", 1);
                                             });
        });
    server.start();
    WatchdogRun run(server.origin(), "amy", 1, 90);
    run.context.clock = std::make_shared<RealWaitClock>(1.0);
    run.context.check_limit_seconds = 2;

    std::thread worker([&run] { _watchdog_loop(run.settings, 1, run.context); });
    // The bound is the limit plus the interval, with room for a loaded machine; it only keeps
    // a broken build from hanging, far below the two minutes of the whole answer.
    const bool next_check_came = eventually([&] { return requests >= 2; }, 20s);
    run.context.stop_event->set();
    ++*run.context.generation;
    finished = true;
    worker.join();

    EXPECT_TRUE(next_check_came) << "the watchdog stayed inside the trickling check";
    const auto lines = run.context.log_queue->take_all();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Check failed: Timed out after 2 s: no complete answer from " +
                            restarter_core::status_url(server.origin(), "amy"));
}
