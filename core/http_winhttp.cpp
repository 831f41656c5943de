// The Windows backend of http.hpp, on WinHTTP: the system's certificate store and the system's
// proxy, as Windows' own programs use them.
//
// Requests run in WinHTTP's synchronous mode. Every wait is bounded by a time-out set just
// before it (HttpDeadline): the silence time-out, or less when the total limit comes sooner, so
// no thread has to close a handle from outside. Redirects are followed here rather than by
// WinHTTP, so that the same rules hold as with libcurl: at most 10, http and https only, and
// https only for a request kept on https.
#include "http.hpp"

#include "http_rules.hpp"
#include "platform/host.hpp"
#include "platform/windows_text.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <wincrypt.h>
#include <winhttp.h>

namespace restarter_core {

namespace {

constexpr int MAX_REDIRECTS = 10;
// The largest response head accepted, as libcurl's largest header line; WinHTTP's own limit is
// not honoured everywhere.
constexpr std::size_t MAX_HEAD_BYTES = 100 * 1024;

struct InternetClose {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetClose>;

// The process's one WinHTTP session, and whether it finds the system's proxy by itself.
struct Session {
    HINTERNET handle = nullptr;
    bool automatic_proxy = false;
};

std::once_flag session_once;
Session the_session;

void open_session() {
    // Windows 8.1 and later find the proxy as the system's own programs do (PAC files,
    // detection). Older ones refuse this access type; there the user's Internet settings are
    // resolved for each request (apply_user_proxy).
    the_session.handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    the_session.automatic_proxy = the_session.handle != nullptr;
    if (the_session.handle == nullptr) {
        the_session.handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (the_session.handle == nullptr) {
        throw Error("The HTTP library could not be initialised: " +
                    system_error_text(GetLastError()));
    }
}

const Session& session() {
    http_global_init();
    return the_session;
}

std::mutex proxy_sessions_mutex;
// Sessions that go through one named proxy, by its name and exceptions ("" for none: direct),
// kept for the life of the process. A proxy is set on the session rather than on each request:
// not every WinHTTP build honours it on a request.
std::map<std::wstring, HINTERNET> proxy_sessions; // guarded by proxy_sessions_mutex

HINTERNET session_through(const wchar_t* proxy, const wchar_t* bypass) {
    const std::wstring key =
        proxy == nullptr ? L"" : std::wstring(proxy) + L"|" + (bypass ? bypass : L"");
    const std::lock_guard lock(proxy_sessions_mutex);
    HINTERNET& found = proxy_sessions[key];
    if (found == nullptr) {
        found = proxy == nullptr ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                                 : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy,
                                               bypass ? bypass : WINHTTP_NO_PROXY_BYPASS, 0);
        if (found == nullptr) {
            throw Error("The HTTP library could not be initialised: " +
                        system_error_text(GetLastError()));
        }
    }
    return found;
}

// The session for a request to `url`, after the proxy of the user's Internet settings:
// automatic detection or a PAC file first, then a proxy named in the settings, else none.
// Detection and PAC files are left to a session that finds the proxy by itself; elsewhere they
// are resolved here, and when they fail the request goes to the named proxy if there is one,
// and otherwise directly. A proxy named alone is used either way: it is the choice the
// automatic session makes too, and WinHTTP builds that accept that session without resolving
// anything still honour it.
HINTERNET session_for(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
        return session().handle;
    }
    const auto free_later = [](wchar_t* text) {
        return std::unique_ptr<wchar_t, decltype(&GlobalFree)>(text, &GlobalFree);
    };
    const auto pac = free_later(settings.lpszAutoConfigUrl);
    const auto proxy = free_later(settings.lpszProxy);
    const auto bypass = free_later(settings.lpszProxyBypass);
    if (settings.fAutoDetect || pac) {
        if (session().automatic_proxy) {
            return session().handle;
        }
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = (settings.fAutoDetect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0) |
                          (pac ? WINHTTP_AUTOPROXY_CONFIG_URL : 0);
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        options.lpszAutoConfigUrl = pac.get();
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO found{};
        const std::wstring wide_url = widen(url);
        if (WinHttpGetProxyForUrl(session().handle, wide_url.c_str(), &options, &found)) {
            const auto found_proxy = free_later(found.lpszProxy);
            const auto found_bypass = free_later(found.lpszProxyBypass);
            const bool named = found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && found_proxy;
            return session_through(named ? found_proxy.get() : nullptr, found_bypass.get());
        }
    }
    if (proxy) {
        return session_through(proxy.get(), bypass.get());
    }
    return session().handle;
}

bool is_time_out(DWORD code) {
    return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || code == ERROR_TIMEOUT ||
           code == WAIT_TIMEOUT;
}

bool is_unreachable(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
        return true;
    default:
        return false;
    }
}

bool is_certificate_failure(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return true;
    default:
        return false;
    }
}

// WinHTTP's wording for `code` where the system has one, and the number for a search.
std::string error_detail(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = std::string(trim_http_space(narrow(std::wstring_view(buffer, length))));
        while (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
    }
    LocalFree(buffer);
    return (text.empty() ? "WinHTTP error" : text) + " (error " + std::to_string(code) + ")";
}

// The parts of an http or https address that WinHTTP asks for one by one.
struct Address {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path_and_query;
};

class Exchange {
public:
    Exchange(const HttpRequest& request, const std::function<void(const HttpHead&)>& on_head,
             const std::function<void(std::string_view)>& on_data)
        : request_(request), on_head_(on_head), on_data_(on_data),
          body_limit_(request.max_body_bytes), deadline_(request, HttpDeadline::Clock::now()) {}

    HttpHead perform() {
        std::string url = request_.url;
        for (int redirects = 0;; ++redirects) {
            open(url);
            const long status = query_status();
            const std::optional<std::string> location = query_header(WINHTTP_QUERY_LOCATION);
            if (!is_redirect(status) || !location) {
                return read_final_answer(status);
            }
            const std::string target = resolve_location(url, *location);
            if (redirects == MAX_REDIRECTS) {
                throw Error("Request to " + request_.url + " failed: Maximum (" +
                            std::to_string(MAX_REDIRECTS) + ") redirects followed");
            }
            if (stays_on_https() && !is_https_address(target)) {
                throw Error(https_redirect_refused(request_.url, target));
            }
            url = target;
        }
    }

private:
    static bool is_redirect(long status) {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    bool stays_on_https() const { return request_.keep_https && is_https_address(request_.url); }

    Address crack(const std::string& url) const {
        const std::string scheme = url_scheme(url);
        if (scheme != "http" && scheme != "https") {
            throw Error("Request to " + request_.url + " failed: Protocol \"" + scheme +
                        "\" not supported");
        }
        const std::wstring wide = widen(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
            parts.dwHostNameLength == 0) {
            throw Error("Request to " + request_.url + " failed: " + url +
                        " is not a valid address");
        }
        Address address;
        address.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
        address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
        address.port = parts.nPort;
        address.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
        address.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (address.path_and_query.empty()) {
            address.path_and_query = L"/";
        }
        return address;
    }

    // Connects, sends the GET for `url` and waits for the answer's head.
    void open(const std::string& url) {
        const Address address = crack(url);
        hop_host_ = narrow(address.host);
        request_handle_.reset();
        connection_.reset(WinHttpConnect(session_for(url), address.host.c_str(), address.port, 0));
        if (!connection_) {
            fail(GetLastError());
        }
        request_handle_.reset(
            WinHttpOpenRequest(connection_.get(), L"GET", address.path_and_query.c_str(), nullptr,
                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                               WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                   (address.https ? WINHTTP_FLAG_SECURE : 0)));
        if (!request_handle_) {
            fail(GetLastError());
        }
        HINTERNET h = request_handle_.get();
        // Redirects are judged here, and no cookie is kept from one request to the next.
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
        WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
        if (!request_.user_agent.empty()) {
            const std::wstring header = widen("User-Agent: " + request_.user_agent);
            WinHttpAddRequestHeaders(h, header.c_str(), static_cast<DWORD>(header.size()),
                                     WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
        }

        bound_next_wait(true);
        if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                0)) {
            fail(GetLastError());
        }
        bound_next_wait(false);
        if (!WinHttpReceiveResponse(h, nullptr)) {
            fail(GetLastError());
        }
        check_head_size();
        check_version();
    }

    // A reply without an HTTP/1 or HTTP/2 status line is no HTTP answer, though some WinHTTP
    // builds take it for HTTP/0.9 and hand on the whole reply as the body.
    void check_version() {
        const std::string version = query_header(WINHTTP_QUERY_VERSION).value_or("");
        if (!version.starts_with("HTTP/1.") && !version.starts_with("HTTP/2")) {
            throw Error("Request to " + request_.url +
                        " failed: the answer has no HTTP/1 status line" +
                        (version.empty() ? "" : " (read as " + version + ")"));
        }
    }

    // Sets every time-out of the request's next wait; connecting too, before the request is
    // sent. WinHTTP's receive time-out does not bound the wait for the head everywhere, the
    // separate option for it does.
    void bound_next_wait(bool connecting) {
        const auto now = HttpDeadline::Clock::now();
        if (deadline_.past_total_limit(now)) {
            throw Error(total_limit_timed_out(request_));
        }
        last_wait_ = deadline_.next_wait(now);
        const int ms = static_cast<int>(std::min<long long>(last_wait_.length.count(), 0x7FFFFFFF));
        HINTERNET h = request_handle_.get();
        if (connecting) {
            WinHttpSetTimeouts(h, ms, ms, ms, ms);
        } else {
            DWORD receive = static_cast<DWORD>(ms);
            WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
        }
        DWORD response = static_cast<DWORD>(ms);
        WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
    }

    long query_status() {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(
                request_handle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            fail(GetLastError());
        }
        return static_cast<long>(status);
    }

    // A header of the answer's head, absent when it is not there.
    std::optional<std::string> query_header(DWORD which) {
        DWORD size = 0;
        WinHttpQueryHeaders(request_handle_.get(), which, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request_handle_.get(), which, WINHTTP_HEADER_NAME_BY_INDEX,
                                 text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
            return std::nullopt;
        }
        text.resize(size / sizeof(wchar_t));
        return narrow(text);
    }

    void check_head_size() {
        const std::optional<std::string> head = query_header(WINHTTP_QUERY_RAW_HEADERS_CRLF);
        if (head && head->size() > MAX_HEAD_BYTES) {
            throw Error("Request to " + request_.url +
                        " failed: the answer's headers are too large (or memory ran out)");
        }
    }

    HttpHead read_final_answer(long status) {
        HttpHead head;
        head.status = status;
        head.content_length = query_header(WINHTTP_QUERY_CONTENT_LENGTH);
        body_limit_.check_head(head);
        on_head_(head);

        // A body sent without chunks ends at its Content-Length, whatever follows it on the
        // connection; chunks are read to their end, and the body limit judges their length.
        const std::optional<std::string> encoding = query_header(WINHTTP_QUERY_TRANSFER_ENCODING);
        const bool chunked = encoding && encoding->find("chunked") != std::string::npos;
        const std::optional<std::uint64_t> length = chunked ? std::nullopt : whole_length(head);

        std::vector<char> buffer(HTTP_STREAM_CHUNK_BYTES);
        HINTERNET h = request_handle_.get();
        std::uint64_t received = 0;
        while (!length || received < *length) {
            // Reading only what has arrived: a read of more may hold back bytes already there.
            bound_next_wait(false);
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(h, &available)) {
                fail_in_body(GetLastError(), head, received);
            }
            if (available == 0) {
                break;
            }
            DWORD read = 0;
            DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
            if (length) {
                wanted = static_cast<DWORD>(std::min<std::uint64_t>(wanted, *length - received));
            }
            if (!WinHttpReadData(h, buffer.data(), wanted, &read)) {
                fail_in_body(GetLastError(), head, received);
            }
            if (read == 0) {
                break;
            }
            received += read;
            body_limit_.pass(std::string_view(buffer.data(), read), on_data_);
            if (deadline_.past_total_limit(HttpDeadline::Clock::now())) {
                throw Error(total_limit_timed_out(request_));
            }
        }
        if (const auto missing = bytes_missing(head, received)) {
            throw Error("Request to " + request_.url + " failed: transfer closed with " +
                        std::to_string(*missing) + " bytes remaining to read");
        }
        return head;
    }

    // The head's Content-Length when it is a whole number (the body limit has refused any
    // that is too large by now).
    static std::optional<std::uint64_t> whole_length(const HttpHead& head) {
        if (!head.content_length) {
            return std::nullopt;
        }
        const std::string_view text = trim_http_space(*head.content_length);
        std::uint64_t declared = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), declared);
        if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        return declared;
    }

    // How much of a declared length never came, when some of it did not.
    static std::optional<std::uint64_t> bytes_missing(const HttpHead& head,
                                                      std::uint64_t received) {
        const std::optional<std::uint64_t> declared = whole_length(head);
        if (!declared || received >= *declared) {
            return std::nullopt;
        }
        return *declared - received;
    }

    [[noreturn]] void fail_in_body(DWORD code, const HttpHead& head, std::uint64_t received) {
        if (!is_time_out(code)) {
            if (const auto missing = bytes_missing(head, received)) {
                throw Error("Request to " + request_.url + " failed: transfer closed with " +
                            std::to_string(*missing) + " bytes remaining to read");
            }
        }
        fail(code);
    }

    [[noreturn]] void fail(DWORD code) {
        if (is_time_out(code)) {
            if (last_wait_.ends_at_total_limit ||
                deadline_.past_total_limit(HttpDeadline::Clock::now())) {
                throw Error(total_limit_timed_out(request_));
            }
            throw Error(silence_timed_out(request_));
        }
        if (is_certificate_failure(code)) {
            throw Error("Could not reach " + request_.url + ": the certificate of " + hop_host_ +
                        " is not trusted or does not name it: " + error_detail(code));
        }
        if (is_unreachable(code)) {
            throw Error("Could not reach " + request_.url + ": no connection to " + hop_host_ +
                        ": " + error_detail(code));
        }
        if (code == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) {
            throw Error("Request to " + request_.url +
                        " failed: the answer's headers are too large (or memory ran out)");
        }
        throw Error("Request to " + request_.url + " failed: " + error_detail(code));
    }

    const HttpRequest& request_;
    const std::function<void(const HttpHead&)>& on_head_;
    const std::function<void(std::string_view)>& on_data_;
    HttpBodyLimit body_limit_;
    HttpDeadline deadline_;
    HttpDeadline::Wait last_wait_{};
    std::string hop_host_;
    // Declared in this order so that the request handle is closed before its connection.
    Internet connection_;
    Internet request_handle_;
};

// The certificate of a PEM file, in DER.
std::string read_pem_certificate(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty() ||
        !CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
        throw Error("Could not read a certificate from " + file.string());
    }
    std::string der(size, '\0');
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    der.resize(size);
    return der;
}

} // namespace

void http_global_init() {
    std::call_once(session_once, open_session);
}

HttpResponse http_get(const HttpRequest& request) {
    HttpResponse response;
    const std::function<void(const HttpHead&)> on_head = [](const HttpHead&) {};
    const std::function<void(std::string_view)> on_data = [&response](std::string_view piece) {
        response.body.append(piece);
    };
    response.head = Exchange(request, on_head, on_data).perform();
    return response;
}

HttpHead http_get_streamed(const HttpRequest& request,
                           const std::function<void(const HttpHead&)>& on_head,
                           const std::function<void(std::string_view)>& on_data) {
    return Exchange(request, on_head, on_data).perform();
}

void http_trust_additional_ca_for_tests(const std::filesystem::path& ca_file) {
    if (ca_file.empty()) {
        return; // the Windows store is always the one used; nothing was replaced
    }
    const std::string der = read_pem_certificate(ca_file);
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        throw Error("Could not open the current user's Root store: " +
                    system_error_text(GetLastError()));
    }
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        throw Error("Could not add " + ca_file.string() +
                    " to the current user's Root store: " + system_error_text(error));
    }
}

} // namespace restarter_core
