// Property: a status or manifest answer, from any bytes, is either a JSON value or our Error;
// never another exception, a crash or undefined behaviour. What the watchdog and the update
// check then read from a value never throws, and the value survives its own JSON text.

#include "fuzz_check.hpp"
#include "json_text.hpp"
#include "platform/host.hpp"
#include "update/update.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace restarter_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json value;
    try {
        value = parse_json_document(text);
    } catch (const Error& error) {
        FUZZ_CHECK(*error.what() != '\0');
        return 0;
    }
    // The status check's reading of the record.
    (void)json_truth(json_member(value, "ok"));
    (void)json_truth(json_member(value, "stalled"));
    (void)json_message_text(json_member(value, "error"));
    (void)json_message_text(json_member(value, "seconds_since_activity"));
    // The update check's reading of the manifest.
    const VersionSequence version = _version_tuple(json_member(value, "version"));
    FUZZ_CHECK(!version.empty());
    (void)json_message_text(json_member(value, "notes"));

    FUZZ_CHECK(parse_json_document(value.dump()) == value);
    return 0;
}
