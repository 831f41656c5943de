// Property: whatever bytes the settings file holds, the record they load as is written without
// an exception, as ASCII, and loads back as the same record: load(save(load(x))) == load(x),
// with either line end.

#include "fuzz_check.hpp"
#include "settings.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using restarter_gui::format_config;
using restarter_gui::Settings;
using restarter_gui::settings_from_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Settings loaded =
        settings_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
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
        FUZZ_CHECK(settings_from_text(saved) == loaded);
    }
    return 0;
}
