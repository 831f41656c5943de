/*
 * Polls the service for one user's status and opens the surf link again when the service reports a
 * stall. start_watchdog_thread moves the settings and the context into a detached thread, which
 * runs _watchdog_loop and then marks the shared WorkerThread finished. A pass of the loop compares
 * the generation, asks for the status, logs the outcome and waits on the stop event. Changing the
 * generation is what ends a run; setting the stop event only cuts the current wait short, so a
 * prompt stop needs the generation changed first.
 */
#include "watchdog.hpp"

#include "browsers.hpp"
#include "detached_thread.hpp"
#include "json_text.hpp"
#include "service.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

namespace restarter_gui {

using restarter_core::json_member;
using restarter_core::json_message_text;
using restarter_core::json_truth;

namespace {

class SteadyWatchdogClock : public WatchdogClock {
public:
    double now() const override {
        using seconds = std::chrono::duration<double>;
        return std::chrono::duration_cast<seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void wait(StopEvent& stop, double seconds) const override { stop.wait(seconds); }
};

// The text of a setting as a message or address shows it.
std::string text_of(const Settings& settings, const char* key) {
    return json_message_text(json_member(settings, key));
}

// A value that is not a JSON integer, such as 2.5, counts as 0; as a cooldown that lets every
// stalled check open the link.
long long whole_seconds(const Settings& settings, const char* key) {
    const auto& value = json_member(settings, key);
    return value.is_number_integer() ? value.get<long long>() : 0;
}

// Whole seconds left of the cooldown, cut toward zero.
long long remaining_seconds(double remaining) {
    constexpr double LARGEST = 9.0e18; // stays inside long long
    // The clamp comes before the cast because converting a double outside the range of long long
    // is undefined. 29.5 gives 29, and 0.4 gives 0 although the cooldown is still running.
    return static_cast<long long>(std::trunc(std::min(remaining, LARGEST)));
}

} // namespace

std::shared_ptr<const WatchdogClock> steady_watchdog_clock() {
    return std::make_shared<SteadyWatchdogClock>();
}

void _watchdog_loop(const Settings& settings, std::uint64_t my_generation,
                    const WatchdogContext& context) {
    const std::string base_url = text_of(settings, CONFIG_KEY_BASE_URL);
    const std::string username = text_of(settings, CONFIG_KEY_USERNAME);
    const std::string browser = text_of(settings, CONFIG_KEY_BROWSER);
    const long long interval = whole_seconds(settings, CONFIG_KEY_INTERVAL);
    const long long cooldown = whole_seconds(settings, CONFIG_KEY_COOLDOWN);
    LogQueue& log = *context.log_queue;
    // Empty until the first opening, so the first stall of a run is acted on at once.
    std::optional<double> last_restart_at;

    while (context.generation->load() == my_generation) {
        try {
            const auto status = restarter_core::check_status(
                base_url, username, restarter_core::REQUEST_TIMEOUT_SECONDS,
                context.check_limit_seconds);
            if (!status.is_object()) {
                // Caught by the handler below, so it ends this check but not the run.
                throw restarter_core::Error("the service's answer is not a JSON object");
            }
            if (!json_truth(json_member(status, "ok"))) {
                log.put("Server rejected the status check (" +
                        json_message_text(json_member(status, "error")) +
                        ") \u2014 check the username.");
            } else if (json_truth(json_member(status, "stalled"))) {
                const double now = context.clock->now();
                // With a cooldown of 60 and an opening at 100.0, a stall at 130.5 logs 29s left
                // and one at 160.0 opens the link again.
                if (!last_restart_at || now - *last_restart_at >= static_cast<double>(cooldown)) {
                    const std::string url = restarter_core::surf_url(base_url, username);
                    log.put("Stalled \u2014 opening " + url + " in " + browser + ".");
                    restarter_core::open_url(url, browser, *context.host);
                    // Reached only when open_url returned. If it threw, the cooldown does not
                    // start and the next stalled check tries again.
                    last_restart_at = now;
                } else {
                    const double remaining =
                        static_cast<double>(cooldown) - (now - *last_restart_at);
                    log.put("Stalled, but still in cooldown (" +
                            std::to_string(remaining_seconds(remaining)) + "s left).");
                }
            } else {
                log.put("Active (last activity " +
                        json_message_text(json_member(status, "seconds_since_activity")) +
                        "s ago).");
            }
        } catch (const std::exception& failure) {
            log.put(std::string("Check failed: ") + failure.what());
        }
        // Outside the try block, so a failed check also waits out the interval before the next
        // request.
        context.clock->wait(*context.stop_event, static_cast<double>(interval));
    }
}

std::shared_ptr<WorkerThread> start_watchdog_thread(Settings settings, std::uint64_t my_generation,
                                                    WatchdogContext context) {
    auto worker = std::make_shared<WorkerThread>();
    start_detached_thread(
        [settings = std::move(settings), my_generation, context = std::move(context), worker] {
            _watchdog_loop(settings, my_generation, context);
            // Runs after the loop has returned; the captured pointer keeps the flag alive even if
            // the caller has dropped its own.
            worker->finished();
        });
    return worker;
}

} // namespace restarter_gui
