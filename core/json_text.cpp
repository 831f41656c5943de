#include "json_text.hpp"

#include "platform/host.hpp"
#include "utf8.hpp"

#include <cstddef>
#include <optional>

namespace restarter_core {

namespace {

// Offset of the first opening bracket that lies more than MAX_JSON_DEPTH levels deep, or
// nothing. Brackets inside strings do not count; a backslash there escapes the next byte, so
// an escaped quote does not end the string. Checked before parsing, since the parsed value
// is later copied, compared and printed recursively.
std::optional<std::size_t> first_too_deep_bracket(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) {
                return i;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// nlohmann's messages start with a "[json.exception.parse_error.101] " tag meant for
// programmers; the rest (position and reason) is what a reader can use.
std::string without_exception_tag(const std::string& message) {
    if (message.starts_with("[json.exception.")) {
        const auto end = message.find("] ");
        if (end != std::string::npos) {
            return message.substr(end + 2);
        }
    }
    return message;
}

} // namespace

nlohmann::ordered_json parse_json_document(std::string_view text) {
    // nlohmann skips a byte-order mark silently; documents from outside must not carry one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        throw Error("Not valid JSON: the text starts with a byte-order mark");
    }
    if (const auto offset = first_invalid_utf8(text)) {
        throw Error("Not valid UTF-8: bad byte at offset " + std::to_string(*offset));
    }
    if (text.empty()) {
        throw Error("Not valid JSON: the text is empty");
    }
    // JSON never holds a raw NUL byte, and nlohmann would take one as the end of the text and
    // silently ignore whatever follows it.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        throw Error("Not valid JSON: NUL byte at offset " + std::to_string(nul));
    }
    if (const auto offset = first_too_deep_bracket(text)) {
        throw Error("Not valid JSON: nested too deeply (more than " +
                    std::to_string(MAX_JSON_DEPTH) + " levels) at offset " +
                    std::to_string(*offset));
    }
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, true);
    } catch (const nlohmann::ordered_json::exception& error) {
        throw Error("Not valid JSON: " + without_exception_tag(error.what()));
    }
}

bool json_truth(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_float:
        return value.get<double>() != 0.0;
    case nlohmann::ordered_json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object:
        return !value.empty();
    default:
        return false; // null, and kinds a parsed document never holds
    }
}

std::string json_message_text(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return "?"; // an absent member: the service gave no value to show
    }
    // Numbers come out in their decimal form; everything else as JSON text. Replacing bad
    // bytes keeps a message from failing over a value that was built, not parsed.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const nlohmann::ordered_json& json_member(const nlohmann::ordered_json& object,
                                          std::string_view key) {
    static const nlohmann::ordered_json absent;
    if (!object.is_object()) {
        return absent;
    }
    const auto found = object.find(std::string(key));
    return found == object.end() ? absent : *found;
}

} // namespace restarter_core
