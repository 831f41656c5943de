#include "utf8.hpp"

namespace restarter_core {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // The lead byte decides which second bytes are allowed: the narrower ranges after 0xE0,
    // 0xED, 0xF0 and 0xF4 shut out the overlong forms, the surrogates and what lies above
    // U+10FFFF before anything is decoded.
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) {
            second_min = 0xA0; // overlong below U+0800
        } else if (lead == 0xED) {
            second_max = 0x9F; // surrogates U+D800..U+DFFF
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) {
            second_min = 0x90; // overlong below U+10000
        } else if (lead == 0xF4) {
            second_max = 0x8F; // above U+10FFFF
        }
    } else {
        return std::nullopt;
    }
    if (text.size() - pos < length) {
        return std::nullopt;
    }
    if (byte(pos + 1) < second_min || byte(pos + 1) > second_max) {
        return std::nullopt;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(pos + k) < 0x80 || byte(pos + k) > 0xBF) {
            return std::nullopt;
        }
    }
    for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (byte(pos + k) & 0x3F);
    }
    pos += length;
    return cp;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_utf8(text, pos)) {
            return pos;
        }
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) {
    return !first_invalid_utf8(text);
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < max_chars && pos < text.size(); ++chars) {
        if (!decode_utf8(text, pos)) {
            ++pos;
        }
    }
    return pos;
}

} // namespace restarter_core
