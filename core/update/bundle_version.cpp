// The version an application bundle carries: CFBundleShortVersionString in its Info.plist.
#include "update/update.hpp"

#include <fstream>
#include <string>
#include <string_view>
#include <utility>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_INFO_PLIST_BYTES = 1024 * 1024;

// The five entities XML predefines; anything else stays as written.
std::string decode_entities(std::string_view text) {
    static constexpr std::pair<std::string_view, char> ENTITIES[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string decoded;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, character] : ENTITIES) {
            if (text.substr(i, entity.size()) == entity) {
                decoded += character;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            decoded += text[i++];
        }
    }
    return decoded;
}

// The string value of `wanted` in the top-level dictionary of an XML property list; nothing
// when the list has no such key, its value is no string, or the text is no such list.
std::optional<std::string> top_level_string(std::string_view xml, std::string_view wanted) {
    int depth = 0;          // elements open around the reading position
    int entries_depth = -1; // the depth of the top-level dictionary's own elements
    std::optional<std::string> key;
    std::size_t pos = 0;
    // The text up to the end tag of `name`, moving past that tag.
    const auto text_until_end_of = [&](std::string_view name) -> std::optional<std::string> {
        const std::string end_tag = "</" + std::string(name) + ">";
        const std::size_t end = xml.find(end_tag, pos);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string text = decode_entities(xml.substr(pos, end - pos));
        pos = end + end_tag.size();
        return text;
    };
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(pos);
        const auto skip_past = [&](std::string_view end_mark) {
            const std::size_t end = xml.find(end_mark, pos);
            pos = end == std::string_view::npos ? xml.size() : end + end_mark.size();
        };
        if (rest.starts_with("<!--")) {
            skip_past("-->");
            continue;
        }
        if (rest.starts_with("<?")) {
            skip_past("?>");
            continue;
        }
        if (rest.starts_with("<!")) {
            skip_past(">");
            continue;
        }
        const std::size_t close = xml.find('>', pos);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view tag = xml.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        if (tag.starts_with('/')) {
            --depth;
            continue;
        }
        const bool empty = tag.ends_with('/');
        if (empty) {
            tag.remove_suffix(1);
        }
        const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
        if (depth == 1 && entries_depth < 0 && name == "dict") {
            entries_depth = 2;
        } else if (depth == entries_depth && entries_depth > 0) {
            if (name == "key") {
                key = empty ? std::optional<std::string>("") : text_until_end_of("key");
                continue;
            }
            if (key == wanted) {
                if (name != "string") {
                    return std::nullopt;
                }
                return empty ? std::optional<std::string>("") : text_until_end_of("string");
            }
            key.reset();
        }
        if (!empty) {
            ++depth;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> _bundle_short_version(const fs::path& bundle) {
    std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    text.resize(MAX_INFO_PLIST_BYTES + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > MAX_INFO_PLIST_BYTES) {
        return std::nullopt;
    }
    std::optional<std::string> version = top_level_string(text, "CFBundleShortVersionString");
    if (version && version->empty()) {
        return std::nullopt;
    }
    return version;
}

} // namespace restarter_core
