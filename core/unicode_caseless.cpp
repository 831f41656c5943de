#include "unicode_caseless.hpp"

#include "utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace restarter_core {

namespace {

#include "unicode_caseless_tables.inc"

// Where undecodable bytes go: above every code point, so that they stay apart.
constexpr char32_t RAW_BYTE_BASE = 0x110000;

// Hangul syllables decompose by rule.
constexpr char32_t HANGUL_S_BASE = 0xAC00;
constexpr char32_t HANGUL_L_BASE = 0x1100;
constexpr char32_t HANGUL_V_BASE = 0x1161;
constexpr char32_t HANGUL_T_BASE = 0x11A7;
constexpr char32_t HANGUL_V_COUNT = 21;
constexpr char32_t HANGUL_T_COUNT = 28;
constexpr char32_t HANGUL_S_COUNT = 19 * HANGUL_V_COUNT * HANGUL_T_COUNT;

// The row of a table of `width` columns that covers `code_point`, or an empty span. Column 0 of
// a row is the first code point it covers and column `last` the last one (column 0 again for a
// row of one code point). The rows are in order and do not overlap.
template <typename Value>
std::span<const Value> row_of(std::span<const Value> table, std::size_t width, std::size_t last,
                              char32_t code_point) {
    std::size_t low = 0;
    std::size_t high = table.size() / width;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (code_point < static_cast<char32_t>(table[middle * width])) {
            high = middle;
        } else if (code_point > static_cast<char32_t>(table[middle * width + last])) {
            low = middle + 1;
        } else {
            return table.subspan(middle * width, width);
        }
    }
    return {};
}

std::uint32_t combining_class(char32_t code_point) {
    const auto range = row_of(std::span<const std::uint32_t>(COMBINING_CLASSES), 3, 1, code_point);
    return range.empty() ? 0 : range[2];
}

void append_decomposed(char32_t code_point, std::u32string& out) {
    if (code_point >= HANGUL_S_BASE && code_point < HANGUL_S_BASE + HANGUL_S_COUNT) {
        const char32_t index = code_point - HANGUL_S_BASE;
        out += HANGUL_L_BASE + index / (HANGUL_V_COUNT * HANGUL_T_COUNT);
        out += HANGUL_V_BASE + (index % (HANGUL_V_COUNT * HANGUL_T_COUNT)) / HANGUL_T_COUNT;
        if (index % HANGUL_T_COUNT != 0) {
            out += HANGUL_T_BASE + index % HANGUL_T_COUNT;
        }
        return;
    }
    const auto row =
        row_of(std::span<const std::uint32_t>(CANONICAL_DECOMPOSITIONS), 3, 0, code_point);
    if (row.empty()) {
        out += code_point;
        return;
    }
    append_decomposed(row[1], out);
    if (row[2] != 0) {
        append_decomposed(row[2], out);
    }
}

// NFD: full canonical decomposition, then combining marks in canonical order (a stable sort
// by combining class within every run of marks).
std::u32string decomposed(const std::u32string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t code_point : text) {
        append_decomposed(code_point, out);
    }
    for (std::size_t start = 0; start < out.size();) {
        if (combining_class(out[start]) == 0) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < out.size() && combining_class(out[end]) != 0) {
            ++end;
        }
        std::stable_sort(
            out.begin() + static_cast<std::ptrdiff_t>(start),
            out.begin() + static_cast<std::ptrdiff_t>(end),
            [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
        start = end;
    }
    return out;
}

std::u32string case_folded(const std::u32string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t code_point : text) {
        const auto multiple =
            row_of(std::span<const std::uint32_t>(MULTIPLE_FOLDS), 4, 0, code_point);
        if (!multiple.empty()) {
            for (std::size_t i = 1; i < multiple.size() && multiple[i] != 0; ++i) {
                out += static_cast<char32_t>(multiple[i]);
            }
            continue;
        }
        const auto run = row_of(std::span<const std::int32_t>(SINGLE_FOLDS), 4, 1, code_point);
        const bool folds =
            !run.empty() &&
            (code_point - static_cast<char32_t>(run[0])) % static_cast<char32_t>(run[2]) == 0;
        out += folds ? static_cast<char32_t>(static_cast<std::int32_t>(code_point) + run[3])
                     : code_point;
    }
    return out;
}

} // namespace

std::u32string canonical_caseless_key(std::string_view text) {
    std::u32string code_points;
    code_points.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (const auto decoded = decode_utf8(text, pos)) {
            code_points += *decoded;
        } else {
            code_points += RAW_BYTE_BASE + static_cast<unsigned char>(text[pos++]);
        }
    }
    return decomposed(case_folded(decomposed(code_points)));
}

} // namespace restarter_core
