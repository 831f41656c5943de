// One GET, used by every request the program makes: either the whole body in memory or streamed
// to a sink in bounded pieces, either way no longer than a limit. Over libcurl on Linux and
// macOS (http_curl.cpp), over WinHTTP with the system's proxy and certificate store on Windows
// (http_winhttp.cpp).
//
// What a backend must do, whichever library it sits on (http_rules.hpp holds the shared parts):
// - the body limit: a final answer whose Content-Length is above `max_body_bytes` fails with
//   "Response body too large (over {limit})" before its head reaches `on_head`; body bytes are
//   handed on only up to `max_body_bytes` and, when the Content-Length is a whole number, up to
//   that length; the first byte beyond either ends the transfer with that text or with
//   "Response body longer than its Content-Length of {n} bytes" (HttpBodyLimit does all this);
// - `keep_https`: an https request is redirected to https addresses only; a redirect to any
//   other scheme is not followed, and the request fails with https_redirect_refused's text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace restarter_core {

// Largest body a request accepts unless it sets another; a larger one fails instead of
// exhausting memory or disk.
inline constexpr std::size_t HTTP_MAX_BODY_BYTES = 8 * 1024 * 1024;
// Largest piece handed to a streaming sink at once.
inline constexpr std::size_t HTTP_STREAM_CHUNK_BYTES = 256 * 1024;

struct HttpRequest {
    std::string url;
    std::string user_agent;
    // Bounds connecting and every wait for data (no data for this long fails the request).
    long timeout_seconds = 10;
    // Largest body accepted, kept by `http_get` or streamed by `http_get_streamed`; a caller
    // expecting a small answer sets less, a download more.
    std::size_t max_body_bytes = HTTP_MAX_BODY_BYTES;
    // Bounds the whole exchange, redirects included, however steadily data flows; 0 sets no
    // such limit. A server sending a byte now and then never keeps a caller for longer.
    long total_limit_seconds = 0;
    // When set and `url` is an https address, the request never leaves https: a redirect to an
    // address of another scheme fails instead of being followed.
    bool keep_https = false;
};

// What the final response of a GET said, for any status, 2xx or not.
struct HttpHead {
    long status = 0;
    // The `Content-Length` header's text as sent, absent when the header is missing.
    std::optional<std::string> content_length;
};

struct HttpResponse {
    HttpHead head;
    std::string body;
};

// Initialises the HTTP library once for the process. Call it from main before any thread
// starts; the functions below call it too, so tests need not.
void http_global_init();

// GET `request.url` and read the whole body. Redirects are followed (at most 10, http and
// https only, and https only under `keep_https`), certificates and host names are verified, and
// no content decoding is asked for. Throws Error with a readable description on any transport
// failure, a silence or a whole exchange longer than the request's limits (both
// "Timed out ..."), a body beyond its limits (above), or a refused redirect. A status outside
// 200-299 is not a failure here.
HttpResponse http_get(const HttpRequest& request);

// GET `request.url` and stream the body. `on_head` is called once, before any data, with the
// final response's status and length, as soon as its headers are complete (also when the
// connection then fails before any body byte); it may throw to abandon the transfer (for
// instance on an error status, before the caller creates a file). `on_data` then receives the body
// in pieces of at most HTTP_STREAM_CHUNK_BYTES, never more of it than the limits above allow.
// Anything the callbacks throw is rethrown from here. Returns the head. Transport failures, a
// body beyond its limits and a refused redirect throw Error, as for `http_get`.
HttpHead http_get_streamed(const HttpRequest& request,
                           const std::function<void(const HttpHead&)>& on_head,
                           const std::function<void(std::string_view)>& on_data);

// Whether `address` is an https address: its scheme, in any letter case, is "https".
bool is_https_address(std::string_view address);

// Makes every later request, on any thread, verify servers against the certificate authority
// in `ca_file`. Only the test suite calls this, to talk to its local HTTPS server; the program
// never does. With libcurl on OpenSSL the file takes the place of the system's store rather
// than adding to it, which the tests do not mind; an empty path goes back to the system's store.
// On Windows the authority is added to the current user's Root store, for good (a throw-away
// Wine prefix in the tests), and an empty path changes nothing.
void http_trust_additional_ca_for_tests(const std::filesystem::path& ca_file);

} // namespace restarter_core
