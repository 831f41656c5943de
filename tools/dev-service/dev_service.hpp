// The dev service's endpoints and the state they share.
#pragma once

#include "options.hpp"
#include "request_log.hpp"
#include "user_registry.hpp"

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dev_service {

class DevService {
public:
    // Seeds the users, checks the downloads folder and opens the request log. Throws
    // std::runtime_error with a readable text when one of them is unusable.
    explicit DevService(const Options& options);

    // Adds every route to `server`. The service must outlive the server's run.
    void install_routes(httplib::Server& server);

private:
    void surf_status(const httplib::Request& req, httplib::Response& res) const;
    void surf_activity(const httplib::Request& req, httplib::Response& res);
    void set_user_state(const httplib::Request& req, httplib::Response& res);
    void surf_page(const httplib::Request& req, httplib::Response& res) const;
    void manifest(const httplib::Request& req, httplib::Response& res) const;
    void download(const httplib::Request& req, httplib::Response& res) const;

    // The manifest text now: the fixed text, or the file's current content.
    std::optional<std::string> current_manifest() const;

    UserRegistry users_;
    std::optional<std::string> manifest_text_;
    std::optional<std::filesystem::path> manifest_file_;
    std::optional<std::filesystem::path> downloads_root_; // canonical
    std::unique_ptr<RequestLog> request_log_;
};

} // namespace dev_service
