// The update check: asking the version endpoint for a newer version.
#include "update/update.hpp"

#include "http.hpp"
#include "json_text.hpp"

namespace restarter_core {

std::string update_user_agent() {
    return std::string(APP_NAME) + "/" + APP_VERSION;
}

std::optional<UpdateManifest> check_for_update(std::string_view base_url, long timeout) {
    // A check nobody asked for: whatever goes wrong is the same as finding nothing newer.
    try {
        const HttpResponse response =
            http_get({std::string(base_url) + VERSION_PATH, update_user_agent(), timeout,
                      JSON_ANSWER_MAX_BYTES, REQUEST_TOTAL_LIMIT_SECONDS, /*keep_https=*/true});
        if (response.head.status < 200 || response.head.status > 299) {
            return std::nullopt;
        }
        UpdateManifest manifest = parse_json_document(response.body);
        if (!manifest.is_object() || !manifest.contains("version")) {
            return std::nullopt;
        }
        if (is_newer_than_running(manifest["version"])) {
            return manifest;
        }
    } catch (...) {
        // Silence, as for an older version.
    }
    return std::nullopt;
}

} // namespace restarter_core
