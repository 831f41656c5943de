// Property: version values compare as their lists of whole numbers do, element by element, a
// list that is the start of another being the smaller. A value's list comes from its text (a
// string as it is, a JSON number by its decimal form) split at every "."; a piece that is a
// decimal whole number, optionally signed and with ASCII white space around it, is that number
// of any size, and every other piece is 0; a value of another JSON kind is the list {0}. The
// values are built here from numbers chosen by the input, so the expected lists are known
// without reading a version text the way the code does. Arbitrary texts must also give one
// number per piece without failing, and be ordered without contradiction.

#include "dyadic_fraction.hpp"
#include "fuzz_check.hpp"
#include "json_text.hpp"
#include "update/update.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using namespace restarter_core;

namespace {

using Whole = __int128;
using Expected = std::vector<Whole>;

// A version value and the numbers it stands for.
struct Sample {
    nlohmann::ordered_json value;
    Expected numbers;
};

constexpr std::string_view ASCII_BLANKS = " \t\n\v\f\r";

std::string decimal(unsigned __int128 magnitude) {
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

unsigned __int128 magnitude_of(Whole n) {
    // Through unsigned arithmetic, so that the smallest value has a magnitude too.
    return n < 0 ? 0 - static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
}

std::string describe(const Expected& numbers) {
    std::string text = "{";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::string(numbers[i] < 0 ? "-" : "") +
                decimal(magnitude_of(numbers[i]));
    }
    return text + "}";
}

// The value as JSON text; a string's bytes need not be UTF-8.
std::string shown(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string blanks(FuzzedDataProvider& input) {
    std::string text;
    for (int n = input.ConsumeIntegralInRange(0, 2); n > 0; --n) {
        text += ASCII_BLANKS[input.ConsumeIntegralInRange<std::size_t>(0, ASCII_BLANKS.size() - 1)];
    }
    return text;
}

// Mostly small numbers, so that neighbouring values (9 and 10, 0 and -0) meet often; also
// 64-bit and 128-bit ones.
Whole next_whole(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
    case 1:
        return input.ConsumeIntegralInRange(-3, 12);
    case 2:
        return input.ConsumeIntegral<std::int64_t>();
    default: {
        const auto high = static_cast<unsigned __int128>(input.ConsumeIntegral<std::uint64_t>());
        const auto low = static_cast<unsigned __int128>(input.ConsumeIntegral<std::uint64_t>());
        return static_cast<Whole>(high << 64 | low);
    }
    }
}

// `n` as a piece may spell it: blanks, a sign where one may stand, leading zeros.
std::string whole_number_piece(FuzzedDataProvider& input, Whole n) {
    std::string piece = blanks(input);
    if (n < 0) {
        piece += '-';
    } else {
        const int sign = input.ConsumeIntegralInRange(0, n == 0 ? 2 : 1);
        piece += sign == 1 ? "+" : sign == 2 ? "-" : "";
    }
    piece.append(static_cast<std::size_t>(input.ConsumeIntegralInRange(0, 3)), '0');
    piece += decimal(magnitude_of(n));
    return piece + blanks(input);
}

std::string digits(FuzzedDataProvider& input, int most) {
    std::string text;
    for (int n = input.ConsumeIntegralInRange(0, most); n > 0; --n) {
        text += static_cast<char>('0' + input.ConsumeIntegralInRange(0, 9));
    }
    return text;
}

// A piece that is no decimal whole number, whatever else it holds.
std::string other_piece(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0: // empty, or blanks alone
        return blanks(input);
    case 1: // a sign without digits
        return blanks(input) + (input.ConsumeBool() ? "+" : "-") + blanks(input);
    case 2: { // digits on both sides of an inner blank
        std::string piece = blanks(input) + (input.ConsumeBool() ? "-" : "") +
                            static_cast<char>('0' + input.ConsumeIntegralInRange(0, 9));
        piece +=
            ASCII_BLANKS[input.ConsumeIntegralInRange<std::size_t>(0, ASCII_BLANKS.size() - 1)];
        return piece + static_cast<char>('0' + input.ConsumeIntegralInRange(0, 9)) + blanks(input);
    }
    case 3: { // a well-known shape
        static constexpr std::string_view SHAPES[] = {"1rc", "0-beta", "x2",  "1e3", "0x10",
                                                      "+-1", "--1",    "1+",  "2-",  "beta",
                                                      "v1",  "1,0",    "(1)", "1/2", "+ 1"};
        return std::string(
            SHAPES[input.ConsumeIntegralInRange<std::size_t>(0, std::size(SHAPES) - 1)]);
    }
    default: { // an optional sign and digits, a character that is neither, then anything
        static constexpr std::string_view BREAKERS =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#$%&'()*,/:;<=>?@[\\]^`{|}~+-";
        std::string piece = blanks(input);
        const int sign = input.ConsumeIntegralInRange(0, 2);
        piece += sign == 1 ? "+" : sign == 2 ? "-" : "";
        piece += digits(input, 3);
        const bool bare = piece.find_first_not_of(ASCII_BLANKS) == std::string::npos;
        // A sign right at the start would begin a number, so then it may not be the breaker.
        const std::size_t breakers = BREAKERS.size() - (bare ? 2 : 0);
        piece += BREAKERS[input.ConsumeIntegralInRange<std::size_t>(0, breakers - 1)];
        std::string rest = input.ConsumeRandomLengthString(8);
        std::erase(rest, '.');
        return piece + rest + blanks(input);
    }
    }
}

Sample dotted_text(FuzzedDataProvider& input) {
    Sample sample;
    std::string text;
    for (int pieces = input.ConsumeIntegralInRange(1, 6), i = 0; i < pieces; ++i) {
        if (i > 0) {
            text += '.';
        }
        if (input.ConsumeIntegralInRange(0, 3) != 0) {
            const Whole n = next_whole(input);
            text += whole_number_piece(input, n);
            sample.numbers.push_back(n);
        } else {
            text += other_piece(input);
            sample.numbers.push_back(0);
        }
    }
    sample.value = text;
    return sample;
}

Sample json_whole_number(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        const int n = input.ConsumeIntegralInRange(-3, 12);
        return {n, {n}};
    }
    case 1: {
        const auto n = input.ConsumeIntegral<std::int64_t>();
        return {n, {n}};
    }
    default: {
        const auto n = input.ConsumeIntegralInRange<std::uint64_t>(
            std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1,
            std::numeric_limits<std::uint64_t>::max());
        return {n, {static_cast<Whole>(n)}};
    }
    }
}

// Digits as this target reads them: a sign, then decimal digits.
Whole whole_from_digits(std::string_view text) {
    const bool negative = text.starts_with('-');
    Whole n = 0;
    for (const char c : text.substr(negative ? 1 : 0)) {
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

// A fraction whose decimal form is known: its two pieces are the integral part and the digits
// after the dot.
Sample json_fraction(FuzzedDataProvider& input) {
    const double value = next_dyadic_fraction(input);
    const std::string text = dyadic_decimal_text(value);
    const std::size_t dot = text.find('.');
    return {value,
            {whole_from_digits(text.substr(0, dot)), whole_from_digits(text.substr(dot + 1))}};
}

Sample other_json_kind(FuzzedDataProvider& input) {
    static const nlohmann::ordered_json KINDS[] = {true,
                                                   false,
                                                   nullptr,
                                                   nlohmann::ordered_json::array(),
                                                   nlohmann::ordered_json::object(),
                                                   nlohmann::ordered_json::array({2, 1}),
                                                   nlohmann::ordered_json{{"version", "2.0"}}};
    return {KINDS[input.ConsumeIntegralInRange<std::size_t>(0, std::size(KINDS) - 1)], {0}};
}

Sample next_sample(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0:
        return json_whole_number(input);
    case 1:
        return json_fraction(input);
    case 2:
        return other_json_kind(input);
    default:
        return dotted_text(input);
    }
}

// The whole numbers, where each fits a long long, as the code's own sequence type.
bool fits_long_long(const Expected& numbers) {
    return std::all_of(numbers.begin(), numbers.end(), [](Whole n) {
        return n >= std::numeric_limits<long long>::min() &&
               n <= std::numeric_limits<long long>::max();
    });
}

void check_known_values(FuzzedDataProvider& input) {
    const Sample samples[3] = {next_sample(input), next_sample(input), next_sample(input)};
    VersionSequence sequences[3];
    for (std::size_t i = 0; i < 3; ++i) {
        sequences[i] = _version_tuple(samples[i].value);
        FUZZ_CHECK_SAYING(sequences[i].size() == samples[i].numbers.size(),
                          shown(samples[i].value) + " should be " + describe(samples[i].numbers));
        if (fits_long_long(samples[i].numbers)) {
            VersionSequence expected;
            for (const Whole n : samples[i].numbers) {
                expected.emplace_back(static_cast<long long>(n));
            }
            FUZZ_CHECK_SAYING(sequences[i] == expected, shown(samples[i].value) + " should be " +
                                                            describe(samples[i].numbers));
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            const VersionSequence& a = sequences[i];
            const VersionSequence& b = sequences[j];
            const Expected& x = samples[i].numbers;
            const Expected& y = samples[j].numbers;
            const auto pair = [&] {
                return shown(samples[i].value) + " " + describe(x) + " and " +
                       shown(samples[j].value) + " " + describe(y);
            };
            FUZZ_CHECK_SAYING((a < b) == (x < y), pair());
            FUZZ_CHECK_SAYING((a > b) == (y < x), pair());
            FUZZ_CHECK_SAYING((a <= b) == !(y < x), pair());
            FUZZ_CHECK_SAYING((a >= b) == !(x < y), pair());
            FUZZ_CHECK_SAYING((a == b) == (x == y), pair());
            FUZZ_CHECK_SAYING((a != b) == (x != y), pair());
        }
    }
}

// Any text, as a string or as the JSON value it spells: one number per piece, and an order
// without contradictions.
void check_arbitrary_texts(FuzzedDataProvider& input) {
    VersionSequence v[3];
    for (auto& sequence : v) {
        const bool as_json = input.ConsumeBool();
        const std::string text = input.ConsumeRandomLengthString(64);
        nlohmann::ordered_json value = text;
        if (as_json) {
            try {
                value = parse_json_document(text);
            } catch (const Error&) {
            }
        }
        sequence = _version_tuple(value);
        if (value.is_string()) {
            const std::string& string = value.get_ref<const std::string&>();
            FUZZ_CHECK(sequence.size() ==
                       static_cast<std::size_t>(std::count(string.begin(), string.end(), '.')) + 1);
        } else if (!value.is_number()) {
            FUZZ_CHECK(sequence == VersionSequence{0});
        }
    }
    for (const auto& a : v) {
        FUZZ_CHECK(a == a && !(a < a));
        for (const auto& b : v) {
            FUZZ_CHECK(!(a < b && b < a));
            FUZZ_CHECK((a == b) == (!(a < b) && !(b < a)));
            for (const auto& c : v) {
                if (a <= b && b <= c) {
                    FUZZ_CHECK(a <= c);
                }
                if (a < b && b < c) {
                    FUZZ_CHECK(a < c);
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeIntegralInRange(0, 3) == 0) {
        check_arbitrary_texts(input);
    } else {
        check_known_values(input);
    }
    return 0;
}
