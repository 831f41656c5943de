/*
 * Answers HTTP requests about users' surf activity, and serves demo pages, a manifest and
 * downloads whose transfer can be distorted on request. The constructor settles the configuration
 * once, and install_routes then binds the URL patterns to handlers. Most of those handlers hold
 * this, so the object must outlive its use by the server. Activity posts and the state route
 * change users_, which the status route reads back. The handlers' refusals pass through
 * send_error, so they share one JSON shape.
 */
#include "dev_service.hpp"

#include "downloads.hpp"
#include "surf_page.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace dev_service {

namespace {

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // Names come from requests and may be invalid UTF-8; they are sent with U+FFFD instead.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
                    "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
    send_json(res, status, json{{"ok", false}, {"error", text}});
}

// Accepts only a whole unsigned decimal number: "12" gives 12, while "12k" stops before the end,
// "-1" does not start with a digit and a number too large for size_t sets ec, so all three give
// nullopt.
std::optional<std::size_t> parse_byte_count(const std::string& text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Throws std::runtime_error when the downloads folder does not exist or is not a folder, so a
// wrong option shows at start rather than at the first download.
DevService::DevService(const Options& options)
    : users_(options.stall_after), manifest_text_(options.manifest_text),
      manifest_file_(options.manifest_file) {
    for (const UserSeed& seed : options.users) {
        users_.set_mode(seed.name, seed.mode);
    }
    if (options.downloads_dir) {
        std::error_code ec;
        // Made absolute and free of symbolic links once, as the root that requested paths are
        // resolved against later.
        downloads_root_ = fs::canonical(*options.downloads_dir, ec);
        if (ec || !fs::is_directory(*downloads_root_)) {
            throw std::runtime_error("--downloads: not a folder: " +
                                     options.downloads_dir->string());
        }
    }
    if (options.request_log_file) {
        request_log_ = std::make_unique<RequestLog>(*options.request_log_file);
    }
}

void DevService::install_routes(httplib::Server& server) {
    if (request_log_) {
        // Runs before routing, so every request is logged, unknown paths included.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            request_log_->write(req.method, req.target, req.get_header_value("User-Agent"));
            // Unhandled lets the normal routing go on; Handled would end the request here without
            // reaching a route.
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    using httplib::Request;
    using httplib::Response;
    // The patterns are regular expressions, hence the escaped dots. (.+) also takes slashes, so a
    // name such as "a/b" arrives whole, while [^/]+ takes a single path segment.
    server.Get("/api/surf-status\\.php",
               [this](const Request& req, Response& res) { surf_status(req, res); });
    server.Post("/api/surf-activity\\.php",
                [this](const Request& req, Response& res) { surf_activity(req, res); });
    server.Post("/dev/users/(.+)",
                [this](const Request& req, Response& res) { set_user_state(req, res); });
    server.Get("/surf/(.+)", [this](const Request& req, Response& res) { surf_page(req, res); });
    server.Get("/dev/sites/([^/]+)", [](const Request& req, Response& res) {
        if (const auto page = render_demo_site(req.matches[1].str())) {
            res.set_content(*page, "text/html; charset=utf-8");
        } else {
            send_error(res, 404, "No such demo site");
        }
    });
    server.Get("/api/restarter-version\\.php",
               [this](const Request& req, Response& res) { manifest(req, res); });
    // (.*) also matches nothing, so a bare /downloads/ reaches the handler with an empty name.
    server.Get("/downloads/(.*)",
               [this](const Request& req, Response& res) { download(req, res); });
}

void DevService::surf_status(const httplib::Request& req, httplib::Response& res) const {
    // get_param_value gives an empty string for an absent parameter, so presence is asked
    // separately; "?username=" passes here and is looked up as an empty name.
    if (!req.has_param("username")) {
        send_error(res, 404, "Missing username");
        return;
    }
    const std::string username = req.get_param_value("username");
    const auto status = users_.status(username);
    if (!status) {
        send_error(res, 404, "Unknown username");
        return;
    }
    send_json(res, 200,
              json{{"ok", true},
                   {"username", username},
                   {"stalled", status->stalled},
                   {"seconds_since_activity", status->seconds_since_activity}});
}

void DevService::surf_activity(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("username")) {
        send_error(res, 404, "Missing username");
        return;
    }
    if (!users_.record_activity(req.get_param_value("username"))) {
        send_error(res, 404, "Unknown username");
        return;
    }
    res.status = 204;
}

void DevService::set_user_state(const httplib::Request& req, httplib::Response& res) {
    const std::string username = req.matches[1];
    // Parsed before users_ is touched, so a refused state changes nothing.
    const auto mode = parse_user_mode(req.get_param_value("state"));
    if (!mode) {
        send_error(res, 400, "state must be active, stalled or auto");
        return;
    }
    users_.set_mode(username, *mode);
    const auto status = users_.status(username);
    send_json(res, 200,
              json{{"ok", true},
                   {"username", username},
                   {"stalled", status->stalled},
                   {"seconds_since_activity", status->seconds_since_activity}});
}

// The name is not looked up in users_, so a page does not depend on the user being known.
void DevService::surf_page(const httplib::Request& req, httplib::Response& res) const {
    res.set_content(render_surf_page(req.matches[1].str()), "text/html; charset=utf-8");
}

// A configured text wins over a file. The file is read anew on each call, so an edit shows in the
// next answer without a restart. A file that cannot be opened gives nullopt and thus a 404, but an
// empty one gives an empty text, which is sent as it is.
std::optional<std::string> DevService::current_manifest() const {
    if (manifest_text_) {
        return manifest_text_;
    }
    if (!manifest_file_) {
        return std::nullopt;
    }
    std::ifstream in(*manifest_file_, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void DevService::manifest(const httplib::Request&, httplib::Response& res) const {
    const auto text = current_manifest();
    if (!text) {
        send_error(res, 404, "No manifest configured");
        return;
    }
    // Sent exactly as configured, even when it is not valid JSON: tests rely on that.
    res.set_content(*text, "application/json");
}

void DevService::download(const httplib::Request& req, httplib::Response& res) const {
    if (!downloads_root_) {
        send_error(res, 404, "No downloads configured");
        return;
    }
    DownloadMode mode;
    // Only the exact value "1" drops the length; an absent or different value keeps it announced.
    mode.announce_length = req.get_param_value("no_length") != "1";
    if (req.has_param("truncate")) {
        mode.truncate_after = parse_byte_count(req.get_param_value("truncate"));
        // Tests whether a number was parsed, not its size: "0" is a valid cut and passes.
        if (!mode.truncate_after) {
            send_error(res, 400, "truncate must be a whole number of bytes");
            return;
        }
    }

    const ResolvedDownload found = resolve_download(*downloads_root_, req.matches[1].str());
    // With no default, a compiler can warn when a new Lookup value has no case here.
    switch (found.lookup) {
    case Lookup::Refused:
        send_error(res, 403, "Path outside the downloads folder");
        return;
    case Lookup::Missing:
        send_error(res, 404, "No such file");
        return;
    case Lookup::Found:
        serve_file(found.file, mode, res);
        return;
    }
}

} // namespace dev_service
