#include "http.hpp"

#include "http_rules.hpp"
#include "platform/host.hpp"
#include "system_proxy.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace restarter_core {

namespace {

// How long after the total limit libcurl's own timer ends an exchange (see `configure`).
constexpr long TOTAL_LIMIT_BACKSTOP_MS = 1000;

std::once_flag curl_init_once;

std::mutex test_ca_mutex;
std::filesystem::path test_ca_file; // guarded by test_ca_mutex

std::string current_test_ca() {
    const std::lock_guard lock(test_ca_mutex);
    return test_ca_file.string();
}

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// State shared with libcurl's C callbacks for one transfer. Callbacks must not let exceptions
// cross libcurl, so they park them here and abort; `perform` rethrows them.
class Transfer {
public:
    Transfer(const HttpRequest& request, const std::function<void(const HttpHead&)>& on_head,
             const std::function<void(std::string_view)>& on_data, bool streamed)
        : request_(request), on_head_(on_head), on_data_(on_data), streamed_(streamed),
          body_limit_(request.max_body_bytes) {}

    HttpHead perform() {
        http_global_init();
        CurlEasy handle(curl_easy_init());
        if (!handle) {
            throw Error("Could not start a request to " + request_.url +
                        ": the HTTP library failed to initialise");
        }
        handle_ = handle.get();
        configure();

        started_at_ = std::chrono::steady_clock::now();
        last_data_at_ = started_at_;
        const CURLcode result = curl_easy_perform(handle_);
        if (pending_) {
            std::rethrow_exception(pending_);
        }
        if (result != CURLE_OK) {
            // The final answer's headers arrived but the body did not: the caller still learns
            // what the server announced (a download then tells a short body from no answer).
            // A redirect to a refused protocol is no final answer, whatever its status.
            if (!head_delivered_ && result != CURLE_UNSUPPORTED_PROTOCOL &&
                final_headers_complete()) {
                deliver_head();
            }
            throw Error(describe_failure(result));
        }
        if (!head_delivered_) {
            deliver_head(); // an empty body: no data callback ran
        }
        return head_;
    }

private:
    void configure() {
        CURL* h = handle_;
        error_text_[0] = '\0';
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_);
        curl_easy_setopt(h, CURLOPT_URL, request_.url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, request_.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

        // The time-out bounds connecting and every silence while waiting for data, never the
        // whole exchange, so a long download that keeps flowing is not cut off. libcurl's
        // low-speed limit averages over a window, which would also cut off a slow trickle, so
        // the silence is measured here instead.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request_.timeout_seconds);
        if (request_.total_limit_seconds > 0) {
            // The progress callback below ends the exchange at the limit. libcurl's own limit is
            // only a backstop for a phase in which no progress callback runs, and it is set a
            // second later: libcurl times on a clock of its own, and were both limits equal,
            // libcurl could end the exchange a hair before our clock reached the limit, and the
            // failure would then be described as a silence.
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                             request_.total_limit_seconds * 1000L + TOTAL_LIMIT_BACKSTOP_MS);
        }
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        // libcurl judges each redirect by the protocols allowed here; an https request that
        // must stay on https may be redirected to https only.
        const bool https_redirects_only = stays_on_https();
#if CURL_AT_LEAST_VERSION(7, 85, 0)
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                         https_redirects_only ? "https" : "http,https");
#else
        curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS,
                         https_redirects_only ? long(CURLPROTO_HTTPS)
                                              : long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif

        use_system_proxy();

        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // With OpenSSL a CA file replaces the default bundle, so it is set only when a test
        // asked for its own authority.
        const std::string ca = current_test_ca();
        if (!ca.empty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str()); // libcurl copies the string
        }

        if (streamed_) {
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(HTTP_STREAM_CHUNK_BYTES));
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    }

    // Where the system keeps proxy settings that libcurl does not read (macOS), the request
    // follows them, unless the environment names a proxy; elsewhere libcurl's own handling of
    // the proxy variables is all there is.
    void use_system_proxy() {
        const std::optional<SystemProxySettings> settings = read_system_proxy_settings();
        if (!settings) {
            return;
        }
        const std::optional<RequestProxy> proxy =
            proxy_for_request(*settings, request_.url, proxy_environment());
        if (proxy) {
            // libcurl copies both strings.
            curl_easy_setopt(handle_, CURLOPT_PROXY, proxy->proxy.c_str());
            curl_easy_setopt(handle_, CURLOPT_NOPROXY, proxy->no_proxy.c_str());
        }
    }

    // Called by libcurl about once a second, and more often while data flows.
    static int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(user);
        const auto now = std::chrono::steady_clock::now();
        if (self->past_total_limit(now)) {
            self->over_total_limit_ = true;
            return 1; // abandons the transfer
        }
        if (now - self->last_data_at_ >= std::chrono::seconds(self->request_.timeout_seconds)) {
            self->silent_too_long_ = true;
            return 1;
        }
        return 0;
    }

    bool past_total_limit(std::chrono::steady_clock::time_point now) const {
        const long limit = request_.total_limit_seconds;
        return limit > 0 && now - started_at_ >= std::chrono::seconds(limit);
    }

    static size_t header_callback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t length = size * count;
        self->last_data_at_ = std::chrono::steady_clock::now();
        try {
            self->on_header_line(std::string_view(data, length));
        } catch (...) {
            self->pending_ = std::current_exception();
            return 0;
        }
        return length;
    }

    static size_t write_callback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t length = size * count;
        self->last_data_at_ = std::chrono::steady_clock::now();
        if (length == 0) {
            return 0;
        }
        try {
            self->on_body_bytes(std::string_view(data, length));
        } catch (...) {
            self->pending_ = std::current_exception();
            return 0; // a short count makes libcurl abandon the transfer
        }
        return length;
    }

    void on_header_line(std::string_view line) {
        if (head_delivered_) {
            return; // trailers after the body do not change the head
        }
        // Every response (a redirect, the final answer) starts with its status line; only the
        // last block's headers describe the body that follows.
        if (line.starts_with("HTTP/")) {
            head_.content_length.reset();
            headers_complete_ = false;
            return;
        }
        if (trim_http_space(line).empty()) {
            headers_complete_ = true;
            return;
        }
        constexpr std::string_view name = "content-length:";
        if (starts_with_ignoring_case(line, name)) {
            head_.content_length = std::string(trim_http_space(line.substr(name.size())));
        }
    }

    void on_body_bytes(std::string_view bytes) {
        if (!head_delivered_) {
            deliver_head();
        }
        body_limit_.pass(bytes, [this](std::string_view admitted) {
            // libcurl keeps to the buffer size, but the promise to sinks does not depend on it.
            while (!admitted.empty()) {
                const size_t piece = std::min(admitted.size(), HTTP_STREAM_CHUNK_BYTES);
                on_data_(admitted.substr(0, piece));
                admitted.remove_prefix(piece);
            }
        });
    }

    bool stays_on_https() const {
        return request_.keep_https && is_https_address(request_.url);
    }

    // Whether the last header block ended and belongs to the answer itself, not to a redirect
    // that libcurl was about to follow or to an interim response.
    bool final_headers_complete() const {
        if (!headers_complete_) {
            return false;
        }
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        char* redirect = nullptr;
        curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &redirect);
        return status >= 200 && redirect == nullptr;
    }

    void deliver_head() {
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        head_.status = status;
        head_delivered_ = true;
        body_limit_.check_head(head_);
        on_head_(head_);
    }

    std::string describe_failure(CURLcode code) const {
        const std::string detail = error_text_[0] != '\0'
                                       ? std::string(trim_http_space(error_text_))
                                       : std::string(curl_easy_strerror(code));
        if (over_total_limit_ || (code == CURLE_OPERATION_TIMEDOUT &&
                                  past_total_limit(std::chrono::steady_clock::now()))) {
            return total_limit_timed_out(request_);
        }
        if (silent_too_long_) {
            code = CURLE_OPERATION_TIMEDOUT;
        }
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL: {
            // A redirect to a protocol this request may not use: libcurl has already taken its
            // address as the one in effect.
            long redirects = 0;
            curl_easy_getinfo(handle_, CURLINFO_REDIRECT_COUNT, &redirects);
            char* target = nullptr;
            curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &target);
            if (stays_on_https() && redirects > 0 && target != nullptr &&
                !is_https_address(target)) {
                return https_redirect_refused(request_.url, target);
            }
            break;
        }
        case CURLE_OUT_OF_MEMORY:
            // What libcurl reports for a header line beyond its buffer (100 KiB); a plain
            // "Out of memory" would send the user looking in the wrong place.
            if (!headers_complete_) {
                return "Request to " + request_.url +
                       " failed: the answer's headers are too large (or memory ran out)";
            }
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // libcurl's own text speaks of bytes per second; say what the user sees instead.
            return silence_timed_out(request_);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return "Could not reach " + request_.url + ": " + detail;
        default:
            break;
        }
        return "Request to " + request_.url + " failed: " + detail;
    }

    const HttpRequest& request_;
    const std::function<void(const HttpHead&)>& on_head_;
    const std::function<void(std::string_view)>& on_data_;
    const bool streamed_;
    HttpBodyLimit body_limit_;

    CURL* handle_ = nullptr;
    char error_text_[CURL_ERROR_SIZE] = {};
    HttpHead head_;
    bool head_delivered_ = false;
    bool headers_complete_ = false;
    bool silent_too_long_ = false;
    bool over_total_limit_ = false;
    std::chrono::steady_clock::time_point started_at_;
    std::chrono::steady_clock::time_point last_data_at_;
    std::exception_ptr pending_;
};

} // namespace

void http_global_init() {
    std::call_once(curl_init_once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("The HTTP library could not be initialised");
        }
    });
}

HttpResponse http_get(const HttpRequest& request) {
    HttpResponse response;
    // The limits of the body are the transfer's own (HttpBodyLimit).
    const std::function<void(const HttpHead&)> on_head = [](const HttpHead&) {};
    const std::function<void(std::string_view)> on_data = [&response](std::string_view piece) {
        response.body.append(piece);
    };
    response.head = Transfer(request, on_head, on_data, false).perform();
    return response;
}

HttpHead http_get_streamed(const HttpRequest& request,
                           const std::function<void(const HttpHead&)>& on_head,
                           const std::function<void(std::string_view)>& on_data) {
    return Transfer(request, on_head, on_data, true).perform();
}

void http_trust_additional_ca_for_tests(const std::filesystem::path& ca_file) {
    const std::lock_guard lock(test_ca_mutex);
    test_ca_file = ca_file;
}

} // namespace restarter_core
