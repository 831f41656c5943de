// What the log queue keeps of a message: at most LOG_MESSAGE_MAX_CHARS characters, cut between
// characters and marked with an ellipsis.
#include "log_queue.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using restarter_gui::LogQueue;

namespace {

constexpr std::size_t MAX = LogQueue::LOG_MESSAGE_MAX_CHARS;
const std::string ELLIPSIS = "\u2026";

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

std::string put_and_take(const std::string& message) {
    LogQueue queue;
    queue.put(message);
    const auto taken = queue.take_all();
    return taken.size() == 1 ? taken.front() : "<" + std::to_string(taken.size()) + " messages>";
}

TEST(LogQueue, KeepsAMessageUpToTheLimitAsItIs) {
    const std::string cases[] = {
        "",
        "Active (last activity 3s ago).",
        repeated("a", MAX),
        repeated("\u00e9", MAX),     // two bytes each
        repeated("\u20ac", MAX),     // three bytes each
        repeated("\U0001F600", MAX), // four bytes each
        repeated("a", MAX - 1) + "\U0001F600",
    };
    for (const std::string& message : cases) {
        SCOPED_TRACE(message.substr(0, 40) + " (" + std::to_string(message.size()) + " bytes)");
        EXPECT_EQ(put_and_take(message), message);
    }
}

TEST(LogQueue, CutsALongerMessageBetweenCharactersAndEndsItWithAnEllipsis) {
    const struct {
        const char* what;
        std::string message;
        std::string kept;
    } cases[] = {
        {"one character over", repeated("a", MAX + 1), repeated("a", MAX - 1)},
        {"a 256 KiB error text", "Error: " + repeated("x", 256 * 1024),
         "Error: " + repeated("x", MAX - 1 - 7)},
        {"two-byte characters", repeated("\u00e9", MAX + 1), repeated("\u00e9", MAX - 1)},
        {"three-byte characters", repeated("\u20ac", 3 * MAX), repeated("\u20ac", MAX - 1)},
        {"four-byte characters", repeated("\U0001F600", MAX + 5), repeated("\U0001F600", MAX - 1)},
        // The cut falls where a byte count would split the emoji.
        {"mixed widths", "a" + repeated("\U0001F600", MAX), "a" + repeated("\U0001F600", MAX - 2)},
        // Bytes that are not UTF-8 count one each; the well-formed sequence after them stays whole.
        {"stray bytes", repeated("\xff", MAX - 2) + "\u20ac\u20ac\u20ac",
         repeated("\xff", MAX - 2) + "\u20ac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(put_and_take(c.message), c.kept + ELLIPSIS);
    }
}

} // namespace
