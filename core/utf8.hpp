// Well-formed UTF-8 as RFC 3629 has it: the shortest form only, no surrogates (U+D800..U+DFFF)
// and nothing above U+10FFFF. One reading of it for the whole program: the JSON documents, the
// settings file's text and the desktop entry all judge bytes the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace restarter_core {

// The code point encoded at `pos` (which must lie inside `text`), moving `pos` past it; nothing,
// with `pos` left where it was, when the bytes there are not a well-formed encoding: a stray
// continuation byte, a byte that never starts one (0xC0, 0xC1, 0xF5..0xFF), a sequence cut short,
// an overlong form, a surrogate or a value above U+10FFFF.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Offset of the first byte at which `text` stops being well-formed UTF-8 (the start of the
// sequence that does not decode), or nothing when all of it is well formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Length in bytes of the first `max_chars` characters of `text` (all of it when it holds no
// more). A byte that does not start a well-formed sequence counts as one character, so the
// length never ends inside a well-formed sequence, whatever else the text holds.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t max_chars);

} // namespace restarter_core
