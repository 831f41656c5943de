// Property: the settings file is read and written as its format says, judged by a reader and a
// writer of this target's own.
// Reading: any bytes load as the defaults (username "", browser "System Default", interval 30,
// cooldown 90, base_url DEFAULT_BASE_URL, autostart false, extension_prompted false) overlaid,
// in order, with the members of the top-level object when the bytes are one JSON object of
// valid UTF-8, without a byte-order mark or a NUL byte, nested no deeper than MAX_JSON_DEPTH:
// a member named like a default takes its place, any other follows in file order. Any other
// bytes load as the defaults. Whatever loads is written as ASCII and loads back the same.
// Writing: a record of the seven keys and extra ones, with values of every JSON kind, is
// written byte for byte as this target writes it (one member per line, two spaces per level,
// "key": value, \u escapes in lower-case hexadecimal for every character outside printable
// ASCII that has no short escape, surrogate pairs above U+FFFF, LF or CR LF line ends, none
// after the closing brace), and those bytes load as the same record.

#include "dyadic_fraction.hpp"
#include "fuzz_check.hpp"
#include "fuzz_text.hpp"
#include "json_text.hpp"
#include "service.hpp"
#include "settings.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

using restarter_gui::format_config;
using restarter_gui::Settings;
using restarter_gui::settings_from_text;

namespace {

Settings defaults() {
    Settings record = Settings::object();
    record["username"] = "";
    record["browser"] = "System Default";
    record["interval"] = 30;
    record["cooldown"] = 90;
    record["base_url"] = restarter_core::DEFAULT_BASE_URL;
    record["autostart"] = false;
    record["extension_prompted"] = false;
    return record;
}

__int128 whole_number(const Settings& value) {
    return value.is_number_unsigned() ? static_cast<__int128>(value.get<std::uint64_t>())
                                      : static_cast<__int128>(value.get<std::int64_t>());
}

// Same kind and value, members in the same order. A whole number is one kind whether the
// parser stored it signed or unsigned; a fraction is another.
bool same(const Settings& a, const Settings& b) {
    if (a.is_number_integer() || b.is_number_integer()) {
        return a.is_number_integer() && b.is_number_integer() && whole_number(a) == whole_number(b);
    }
    if (a.type() != b.type() || a.size() != b.size()) {
        return false;
    }
    if (a.is_number_float()) {
        return a.get<double>() == b.get<double>() &&
               std::signbit(a.get<double>()) == std::signbit(b.get<double>());
    }
    if (a.is_object() || a.is_array()) {
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if ((a.is_object() && i.key() != j.key()) || !same(*i, *j)) {
                return false;
            }
        }
        return true;
    }
    return a == b; // null, booleans, strings
}

// The top-level object of a settings file's bytes, or nothing. nlohmann's parser is the
// reference for the JSON grammar and UTF-8; the file's own rules are applied here.
std::optional<Settings> file_object(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    int deepest = 0;
    const Settings::parser_callback_t measure_depth =
        [&deepest](int depth, Settings::parse_event_t event, Settings&) {
            // `depth` counts the containers around the one that starts here.
            if (event == Settings::parse_event_t::object_start ||
                event == Settings::parse_event_t::array_start) {
                deepest = std::max(deepest, depth + 1);
            }
            return true;
        };
    Settings parsed;
    try {
        parsed = Settings::parse(text.begin(), text.end(), measure_depth);
    } catch (const Settings::exception&) {
        return std::nullopt;
    }
    if (static_cast<std::size_t>(deepest) > restarter_core::MAX_JSON_DEPTH || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

Settings expected_record(std::string_view text) {
    Settings record = defaults();
    if (const auto object = file_object(text)) {
        for (auto member = object->begin(); member != object->end(); ++member) {
            record[member.key()] = *member; // in place for a known key, else at the end
        }
    }
    return record;
}

// --- The writer's half ---------------------------------------------------------------------

// The code points of a text this target built: valid UTF-8 only.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out += cp;
        i += static_cast<std::size_t>(length);
    }
    return out;
}

char32_t next_code_point(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
    case 0:
        return input.ConsumeIntegralInRange<char32_t>(0, 0x1F); // control characters, NUL too
    case 1:
        return input.PickValueInArray({U'"', U'\\', U'\x7F', U'/'});
    case 2:
        return input.ConsumeIntegralInRange<char32_t>(0x80, 0x7FF);
    case 3: { // the rest of the BMP, surrogates left out
        const auto cp = input.ConsumeIntegralInRange<char32_t>(0x800, 0xF7FF);
        return cp < 0xD800 ? cp : cp + 0x800;
    }
    case 4:
        return input.ConsumeIntegralInRange<char32_t>(0x10000, 0x10FFFF);
    default:
        return input.ConsumeIntegralInRange<char32_t>(0x20, 0x7E);
    }
}

std::string next_text(FuzzedDataProvider& input) {
    std::string text;
    for (int n = input.ConsumeIntegralInRange(0, 12); n > 0; --n) {
        append_utf8(text, next_code_point(input));
    }
    return text;
}

Settings next_value(FuzzedDataProvider& input, int depth) {
    switch (input.ConsumeIntegralInRange(0, depth < 2 ? 8 : 6)) {
    case 0:
        return next_text(input);
    case 1:
        return input.ConsumeIntegral<std::int64_t>();
    case 2:
        return input.ConsumeIntegral<std::uint64_t>();
    case 3:
        return next_dyadic_fraction(input);
    case 4:
        return input.ConsumeBool();
    case 5:
        return nullptr;
    case 6:
        return input.ConsumeIntegralInRange(-100, 100);
    case 7: {
        Settings array = Settings::array();
        for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
            array.push_back(next_value(input, depth + 1));
        }
        return array;
    }
    default: {
        Settings object = Settings::object();
        for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
            const std::string key = next_text(input);
            if (!object.contains(key)) {
                object[key] = next_value(input, depth + 1);
            }
        }
        return object;
    }
    }
}

Settings next_record(FuzzedDataProvider& input) {
    Settings record = Settings::object();
    for (const char* key : {"username", "browser", "interval", "cooldown", "base_url", "autostart",
                            "extension_prompted"}) {
        record[key] = next_value(input, 1);
    }
    for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        const std::string key = next_text(input);
        if (!record.contains(key)) {
            record[key] = next_value(input, 1);
        }
    }
    return record;
}

void write_text(std::string& out, std::string_view text) {
    out += '"';
    for (const char32_t cp : code_points(text)) {
        char escape[8];
        switch (cp) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\b':
            out += "\\b";
            break;
        case U'\f':
            out += "\\f";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        default:
            if (cp >= 0x20 && cp <= 0x7E) {
                out += static_cast<char>(cp);
            } else if (cp <= 0xFFFF) {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
                out += escape;
            } else {
                const char32_t above = cp - 0x10000;
                std::snprintf(escape, sizeof escape, "\\u%04x",
                              static_cast<unsigned>(0xD800 + (above >> 10)));
                out += escape;
                std::snprintf(escape, sizeof escape, "\\u%04x",
                              static_cast<unsigned>(0xDC00 + (above & 0x3FF)));
                out += escape;
            }
        }
    }
    out += '"';
}

void write_value(std::string& out, const Settings& value, int level, std::string_view eol) {
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        out += eol;
        std::size_t left = value.size();
        for (auto member = value.begin(); member != value.end(); ++member) {
            out.append(static_cast<std::size_t>(level + 1) * 2, ' ');
            if (object) {
                write_text(out, member.key());
                out += ": ";
            }
            write_value(out, *member, level + 1, eol);
            out += --left > 0 ? "," : "";
            out += eol;
        }
        out.append(static_cast<std::size_t>(level) * 2, ' ');
        out += object ? '}' : ']';
    } else if (value.is_string()) {
        write_text(out, value.get_ref<const std::string&>());
    } else if (value.is_number_unsigned()) {
        out += std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        out += std::to_string(value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        out += dyadic_decimal_text(value.get<double>());
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else {
        out += "null";
    }
}

void check_writer(FuzzedDataProvider& input) {
    const Settings record = next_record(input);
    const bool crlf = input.ConsumeBool();
    std::string expected;
    write_value(expected, record, 0, crlf ? "\r\n" : "\n");
    const std::string written = format_config(record, crlf);
    FUZZ_CHECK_SAYING(written == expected,
                      "written:  " + printable(written) + "\nexpected: " + printable(expected));
    FUZZ_CHECK_SAYING(same(settings_from_text(expected), record),
                      "loaded:   " + settings_from_text(expected).dump() +
                          "\nexpected: " + record.dump());
}

// --- The reader's half ---------------------------------------------------------------------

void check_reader(std::string_view bytes) {
    const Settings loaded = settings_from_text(bytes);
    const Settings expected = expected_record(bytes);
    FUZZ_CHECK_SAYING(same(loaded, expected), "file:     " + printable(bytes) + "\nloaded:   " +
                                                  loaded.dump() + "\nexpected: " + expected.dump());
    for (const bool crlf : {false, true}) {
        std::string saved;
        try {
            saved = format_config(loaded, crlf);
        } catch (...) {
            FUZZ_CHECK(!"saving a loaded record threw");
        }
        for (const char c : saved) {
            FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
        }
        FUZZ_CHECK_SAYING(same(settings_from_text(saved), loaded), "saved:    " + printable(saved));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_reader(bytes);
    FuzzedDataProvider input(data, size);
    check_writer(input);
    return 0;
}
