// Reading JSON documents that come from outside (network bodies, the settings file) and
// writing JSON values into user-facing messages.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace restarter_core {

// The deepest nesting of arrays and objects a document may have; a top-level array holding
// an empty array is two levels deep.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses a whole document. Throws Error for text that is not valid UTF-8 JSON, including a
// document that starts with a byte-order mark, which this program never accepts as JSON, and
// one nested deeper than MAX_JSON_DEPTH.
nlohmann::ordered_json parse_json_document(std::string_view text);

// JSON truth: true for `true`, a non-zero number, a non-empty string, array or object.
bool json_truth(const nlohmann::ordered_json& value);

// A value as a message shows it: a string's characters without quotes, a number in its decimal
// form, null (an absent member) as "?", anything else as its JSON text.
std::string json_message_text(const nlohmann::ordered_json& value);

// The member `key` of `object`, or null when `object` is not an object or has no such member.
const nlohmann::ordered_json& json_member(const nlohmann::ordered_json& object,
                                          std::string_view key);

} // namespace restarter_core
