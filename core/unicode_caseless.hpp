// Canonical caseless matching of text, as Unicode defines it: two texts match when their keys
// are equal. The key ignores letter case (full case folding) and the difference between
// precomposed and decomposed characters (NFC against NFD), as the file systems of macOS do for
// file names. The tables come from tools/unicode/make_caseless_tables.py.
#pragma once

#include <string>
#include <string_view>

namespace restarter_core {

// NFD(casefold(NFD(text))) of UTF-8 `text`, as code points. A byte that is no part of
// well-formed UTF-8 stays itself, as a value above every code point, so that it only matches
// the same byte.
std::u32string canonical_caseless_key(std::string_view text);

} // namespace restarter_core
