// The one reading of UTF-8, at the edges of every range that RFC 3629 draws.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

using restarter_core::decode_utf8;
using restarter_core::first_invalid_utf8;
using restarter_core::is_valid_utf8;

namespace {

// Tables of byte strings pin down three functions that must agree on what UTF-8 is. decode_utf8
// reads one sequence at a position: success yields the code point and moves the position past its
// bytes, while refusal yields nullopt and leaves the position alone. The whole-text functions are
// held to the same rules, with is_valid_utf8 true exactly when first_invalid_utf8 finds no offset.
TEST(DecodeUtf8, ReadsTheFirstAndLastCodePointOfEveryLength) {
    const struct {
        std::string bytes;
        char32_t code_point;
    } cases[] = {
        {std::string(1, '\0'), 0x0},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xED\x9F\xBF", 0xD7FF}, // just below the surrogates
        {"\xEE\x80\x80", 0xE000}, // just above them
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // The extra byte keeps the sequence from ending the text, so a decoder that ran on to the
        // end would be caught: for C2 80 the position must be 2, not 3.
        const std::string text = c.bytes + "x";
        std::size_t pos = 0;
        EXPECT_EQ(decode_utf8(text, pos), std::optional<char32_t>(c.code_point));
        EXPECT_EQ(pos, c.bytes.size());
    }
}

// Overlong rows carry a value that fits in fewer bytes: E0 9F BF holds 0x1F << 6 | 0x3F = 0x7FF,
// which two bytes can encode.
TEST(DecodeUtf8, RefusesWhatIsNotTheShortestFormOfAScalarValueAndStaysPut) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"stray continuation byte", "\x80"},
        {"last continuation byte", "\xBF"},
        {"overlong two-byte NUL", "\xC0\x80"},
        {"overlong U+007F", "\xC1\xBF"},
        {"overlong U+07FF", "\xE0\x9F\xBF"},
        {"overlong U+FFFF", "\xF0\x8F\xBF\xBF"},
        {"first surrogate", "\xED\xA0\x80"},
        {"last surrogate", "\xED\xBF\xBF"},
        {"U+110000", "\xF4\x90\x80\x80"},
        {"lead byte 0xF5", "\xF5\x80\x80\x80"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"},
        {"0xFF", "\xFF"},
        {"cut short by the end", "\xE2\x82"},
        {"cut short by ASCII", "\xE2\x82x"},
        {"second byte not a continuation", "\xC3("},
        {"third byte not a continuation", "\xF0\x9F(\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t pos = 0;
        EXPECT_EQ(decode_utf8(c.bytes, pos), std::nullopt);
        EXPECT_EQ(pos, 0u);
        EXPECT_FALSE(is_valid_utf8(c.bytes));
    }
}

// The offset is that of the lead byte, not of the byte that breaks the sequence: C3 A9 ED A0 80
// gives 2, though A0 at 3 is what makes it a surrogate.
TEST(FirstInvalidUtf8, PointsAtTheStartOfTheFirstSequenceThatDoesNotDecode) {
    const struct {
        std::string text;
        std::optional<std::size_t> offset;
    } cases[] = {
        {"", std::nullopt},
        {"plain ASCII", std::nullopt},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
        {"ab\xC3", 2},
        {"\xC3\xA9\xED\xA0\x80", 2},
        {"\xE2\x82\xAC\x80\xE2\x82\xAC", 3},
        {"ok \xF0\x9F\x98", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(first_invalid_utf8(c.text), c.offset);
        // Empty text has no bad offset, so it must count as valid.
        EXPECT_EQ(is_valid_utf8(c.text), !c.offset.has_value());
    }
}

} // namespace
