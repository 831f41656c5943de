/*
 * Builds the service's addresses and runs one status check. The check passes the user name through
 * the encoder into the query address, fetches that address once, and turns the body into JSON.
 * Nothing is kept between calls.
 */
#include "service.hpp"

#include "http.hpp"
#include "json_text.hpp"
#include "platform/host.hpp"

namespace restarter_core {

namespace {

// Explicit ASCII ranges keep the answer independent of the locale; bytes of 0x80 and above fall
// outside all of them and get encoded.
bool kept_unencoded(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~' || c == '/';
}

} // namespace

std::string encode_username(std::string_view username) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(username.size() * 3);
    for (const char ch : username) {
        // Where char is signed, a byte such as 0xC3 would be negative and the shift below would
        // index before the table. As unsigned it gives 12 and 3, hence "%C3".
        const auto byte = static_cast<unsigned char>(ch);
        if (kept_unencoded(byte)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex_digits[byte >> 4];
            encoded += hex_digits[byte & 0x0F];
        }
    }
    return encoded;
}

std::string status_url(std::string_view base_url, std::string_view username) {
    return std::string(base_url) + STATUS_PATH + "?username=" + encode_username(username);
}

std::string surf_url(std::string_view base_url, std::string_view username) {
    return std::string(base_url) + SURF_PATH + std::string(username);
}

nlohmann::ordered_json check_status(std::string_view base_url, std::string_view username,
                                    long timeout, long total_limit) {
    const HttpResponse response = http_get({status_url(base_url, username), STATUS_USER_AGENT,
                                            timeout, JSON_ANSWER_MAX_BYTES, total_limit});
    // The service answers an unknown user name with 404 and a JSON record, so error statuses
    // are read like any other; only an unreadable body fails.
    try {
        return parse_json_document(response.body);
    } catch (const Error& error) {
        // A success status with an unreadable body keeps the parser's own error. Otherwise the
        // status goes in front, so a 502 with an HTML page reads "The service answered HTTP 502:
        // ...".
        const long status = response.head.status;
        if (status >= 200 && status <= 299) {
            throw;
        }
        throw Error("The service answered HTTP " + std::to_string(status) + ": " + error.what());
    }
}

} // namespace restarter_core
