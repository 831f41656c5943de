// One table of servers that misbehave, against the HTTP client, the status check and the update
// download: every row states its outcome, and none may crash or outlast its time limits.

#include "http.hpp"
#include "service.hpp"
#include "update/update.hpp"

#include "platform/host.hpp"
#include "raw_server.hpp"
#include "temp_dir.hpp"
#ifndef _WIN32
#include "https_server.hpp"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

using restarter_core::Error;
using restarter_test::RawConnection;
using restarter_test::RawServer;
#ifndef _WIN32
using restarter_test::TestServer;
using restarter_test::Tls;
#endif
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// Every row runs with these: a silence of 3 s or an exchange of 8 s ends it. The silence is
// noticed within about a second, so the total limit stays clear of it, and the trickle's
// half-second gaps stay seconds below the silence limit even when a loaded machine wakes the
// sending thread late.
constexpr long SILENCE_S = 3;
constexpr long TOTAL_S = 8;
// The largest download the rows accept; the program's own is DOWNLOAD_MAX_BYTES.
constexpr std::size_t DOWNLOAD_LIMIT = 1024 * 1024;

// A gzip stream of {"ok": true}, sent although the client never asked for gzip.
const std::string GZIP_OK("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\xcf\x56\xb2\x52"
                          "\x28\x29\x2a\x4d\xad\x05\x00\xc6\x19\xab\x17\x0c\x00\x00\x00",
                          32);

std::string head(const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n" + extra +
           "\r\n";
}

// Chunks of 64 KiB, until the client hangs up (or 100 MB have gone).
void send_endless_chunks(RawConnection& connection) {
    const std::string piece(64 * 1024, 'c');
    const std::string chunk = "10000\r\n" + piece + "\r\n";
    for (int i = 0; i < 1600 && connection.send(chunk); ++i) {
    }
}

std::string with_length(const std::string& body) {
    return head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

// The word a raw request names: the user name of a status query, else the path's first part.
std::string route_of(const std::string& request) {
    const std::size_t space = request.find(' ');
    const std::size_t end = request.find(' ', space + 1);
    if (space == std::string::npos || end == std::string::npos) {
        return "";
    }
    std::string target = request.substr(space + 1, end - space - 1);
    const std::size_t user = target.find("username=");
    return user != std::string::npos ? target.substr(user + 9) : target.substr(1);
}

// The raw server's answers, by route.
void misbehave(RawConnection& connection) {
    const std::string route = route_of(connection.request());
    if (route == "trickle") {
        // Never silent for the silence limit; only the total limit ends it.
        connection.send(head("Content-Length: 1000\r\n")) &&
            connection.trickle(std::string(1000, ' '), 500ms);
    } else if (route == "headers-then-silence") {
        connection.send(head("Content-Length: 100\r\n"));
        connection.hold();
    } else if (route == "silence") {
        connection.hold();
    } else if (route == "endless") {
        // 100 MB without a length, until the client hangs up.
        const std::string piece(64 * 1024, ' ');
        if (connection.send(head())) {
            for (int i = 0; i < 1600 && connection.send(piece); ++i) {
            }
        }
    } else if (route == "endless-chunked") {
        if (connection.send(head("Transfer-Encoding: chunked\r\n"))) {
            send_endless_chunks(connection);
        }
    } else if (route == "chunked-beyond-length") {
        // The length says 100 bytes, the chunks never end.
        if (connection.send(head("Content-Length: 100\r\nTransfer-Encoding: chunked\r\n"))) {
            send_endless_chunks(connection);
        }
    } else if (route == "plain-beyond-length") {
        connection.send(head("Content-Length: 100\r\n") + std::string(100, 'a') +
                        std::string(100000, 'b'));
    } else if (route == "declared-2mib") {
        // A length above the download limit, and bytes flowing.
        connection.send(head("Content-Length: 2097152\r\n")) &&
            connection.send(std::string(512 * 1024, 'd'));
        connection.hold();
    } else if (route == "declared-100mb") {
        connection.send(head("Content-Length: 104857600\r\n"));
        connection.hold();
    } else if (route == "padded-length-short" || route == "padded-length-whole") {
        // A length of 100 written with a leading zero, and 40 or all 100 bytes of it.
        connection.send(head("Content-Length: 0100\r\n") +
                        std::string(route == "padded-length-short" ? 40 : 100, 'p'));
    } else if (route == "short") {
        connection.send(head("Content-Length: 100\r\n") + "{\"ok\": tr");
    } else if (route == "huge-header") {
        connection.send("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1024 * 1024, 'a') + "\r\n" +
                        "Content-Length: 2\r\n\r\n{}");
    } else if (route == "garbage-status") {
        connection.send("SURELY NOT HTTP\r\n\r\n{\"ok\": true}");
    } else if (route == "gzip") {
        connection.send(head("Content-Encoding: gzip\r\nContent-Length: 32\r\n") + GZIP_OK);
    } else if (route == "latin1") {
        connection.send(with_length("{\"error\": \"caf\xE9\"}"));
    } else if (route == "overlong-utf8") {
        connection.send(with_length("{\"error\": \"\xC0\xAF\"}"));
    } else if (route == "bom") {
        connection.send(with_length("\xEF\xBB\xBF{\"ok\": true}"));
    } else if (route == "nul-after") {
        connection.send(with_length(std::string("{\"ok\": true}\0", 13)));
    } else if (route == "nul-inside") {
        connection.send(with_length(std::string("{\"error\": \"a\0b\"}", 16)));
    } else if (route.rfind("hop/", 0) == 0) {
        // hop/N: N redirects, each to hop/N-1, before hop/0 answers.
        const int left = std::stoi(route.substr(4));
        if (left == 0) {
            connection.send(with_length("arrived"));
        } else {
            connection.send("HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(left - 1) +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    } else if (route == "loop") {
        connection.send("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n");
    } else if (route == "to-file" || route == "to-ftp") {
        const std::string target =
            route == "to-file" ? "file:///etc/passwd" : "ftp://127.0.0.1:1/update.zip";
        connection.send("HTTP/1.1 302 Found\r\nLocation: " + target +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (route == "fine") {
        connection.send(with_length("{\"ok\": true}"));
    }
}

// One request and what it must come to: the value (the body of a GET, the status as compact
// JSON, the size of a download), or a failure holding every one of `fragments` and none of
// `absent`. A download also states what it leaves on disk: a file of `file_bytes`, or none.
struct Row {
    std::string name;
    std::string url;      // a GET's or download's address, or the status check's base address
    std::string username; // set for a status check
    std::optional<std::string> value;
    std::vector<std::string> fragments = {};
    std::vector<std::string> absent = {};
    bool download = false;
    std::optional<std::uintmax_t> file_bytes = std::nullopt;
    // Why Wine's WinHTTP cannot show this row, when it cannot; the row still runs on Windows.
    std::string not_under_wine = {};
};

Row not_under_wine(Row row, std::string why) {
    row.not_under_wine = std::move(why);
    return row;
}

bool running_under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

Row get(std::string name, std::string url, std::vector<std::string> fragments,
        std::vector<std::string> absent = {}) {
    return {std::move(name), std::move(url),       "",
            std::nullopt,    std::move(fragments), std::move(absent)};
}
Row status(std::string name, std::string base, std::string username,
           std::vector<std::string> fragments) {
    return {std::move(name), std::move(base), std::move(username), std::nullopt,
            std::move(fragments)};
}

Row download(std::string name, std::string url, std::vector<std::string> fragments,
             std::optional<std::uintmax_t> file_bytes) {
    Row row{std::move(name), std::move(url), "", std::nullopt, std::move(fragments)};
    row.download = true;
    row.file_bytes = file_bytes;
    return row;
}

// The row's request, as the caller sees it: the value, or "error: " and the failure's text. A
// download goes to `file`.
std::string run(const Row& row, const std::filesystem::path& file) {
    try {
        if (row.download) {
            restarter_core::download_file(row.url, file, SILENCE_S, DOWNLOAD_LIMIT);
            return "downloaded " + std::to_string(std::filesystem::file_size(file)) + " bytes";
        }
        if (!row.username.empty()) {
            return restarter_core::check_status(row.url, row.username, SILENCE_S, TOTAL_S).dump();
        }
        return restarter_core::http_get({row.url, "HostileTest/1.0", SILENCE_S,
                                         restarter_core::HTTP_MAX_BODY_BYTES, TOTAL_S})
            .body;
    } catch (const Error& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(HostileServers, EveryRowEndsWithItsStatedOutcomeWithinItsLimits) {
    RawServer raw(misbehave);
    const std::string r = raw.origin();
    const auto timed_out_in_total = [](const std::string& url) {
        return "error: Timed out after " + std::to_string(TOTAL_S) +
               " s: no complete answer from " + url;
    };
    const auto silent = [](const std::string& url) {
        return "error: Timed out after " + std::to_string(SILENCE_S) + " s without data from " +
               url;
    };
    const auto status_of = [&](const std::string& username) {
        return restarter_core::status_url(r, username);
    };
    std::vector<Row> rows = {
        get("a byte every half second", r + "/trickle", {timed_out_in_total(r + "/trickle")}),
        status("a status a byte every half second", r, "trickle",
               {timed_out_in_total(status_of("trickle"))}),
        get("silence after the headers", r + "/headers-then-silence",
            {silent(r + "/headers-then-silence")}),
        status("silence before the headers", r, "silence", {silent(status_of("silence"))}),
        get("100 MB without a length", r + "/endless",
            {"error: Response body too large (over 8 MiB)"}),
        status("a status of 100 MB without a length", r, "endless",
               {"error: Response body too large (over 256 KiB)"}),
        get("100 MB declared", r + "/declared-100mb",
            {"error: Response body too large (over 8 MiB)"}),
        get("a body short of its length", r + "/short",
            {"error: Request to " + r + "/short failed: ", "91 bytes remaining"}),
        status("a status short of its length", r, "short",
               {"error: Request to " + status_of("short") + " failed: "}),
        not_under_wine(get("a 1 MB header line", r + "/huge-header",
                           {"error: Request to " + r +
                            "/huge-header failed: the answer's headers are too large"}),
                       "Wine's WinHTTP cuts a long header line short and reads on"),
        get("a garbage status line", r + "/garbage-status",
            {"error: Request to " + r + "/garbage-status failed: "}),
        status("a status with a garbage status line", r, "garbage-status",
               {"error: Request to " + status_of("garbage-status") + " failed: "}),
        {"gzip nobody asked for, read as the bytes sent", r + "/gzip", "", GZIP_OK},
        status("a gzip status nobody asked for", r, "gzip", {"error: ", "UTF-8"}),
        status("Latin-1 text", r, "latin1", {"error: ", "UTF-8"}),
        status("an overlong UTF-8 slash", r, "overlong-utf8", {"error: ", "UTF-8"}),
        status("a byte-order mark", r, "bom", {"error: ", "byte-order mark"}),
        status("a NUL after the document", r, "nul-after", {"error: ", "Not valid JSON"}),
        status("a NUL inside a string", r, "nul-inside", {"error: ", "Not valid JSON"}),
        {"a NUL byte, read as the bytes sent", r + "/nul-after", "",
         std::string("{\"ok\": true}\0", 13)},
        {"a well-behaved status from the same server", r, "fine", R"({"ok":true})"},
        {"ten redirects, followed", r + "/hop/10", "", "arrived"},
        get("an eleventh redirect", r + "/hop/11",
            {"error: Request to " + r + "/hop/11 failed: Maximum (10) redirects followed"}),
        get("a redirect loop", r + "/loop", {"error: ", r + "/loop", "redirect"}),
        get("a redirect to file://", r + "/to-file", {"error: ", "file"}, {"root:"}),
        get("file:// asked for directly", "file:///etc/passwd", {"error: ", "file"}, {"root:"}),
        get("a redirect to ftp://", r + "/to-ftp", {"error: ", "ftp"}),
        download("an endless chunked download", r + "/endless-chunked",
                 {"error: Response body too large (over 1 MiB)"}, DOWNLOAD_LIMIT),
        download("a chunked download past its length", r + "/chunked-beyond-length",
                 {"error: Response body longer than its Content-Length of 100 bytes"}, 100),
        {"a download past its length, read to its length",
         r + "/plain-beyond-length",
         "",
         "downloaded 100 bytes",
         {},
         {},
         true,
         100},
        download("a download declaring more than the limit", r + "/declared-2mib",
                 {"error: Response body too large (over 1 MiB)"}, std::nullopt),
        // The size test reads the length as a number, and its message quotes the header's text.
        download("a download short of a zero-padded length", r + "/padded-length-short",
                 {"error: Download incomplete: got 40 bytes, expected 0100"}, 40),
        {"a download of a whole zero-padded length",
         r + "/padded-length-whole",
         "",
         "downloaded 100 bytes",
         {},
         {},
         true,
         100},
    };

#ifndef _WIN32
    // Certificates, on servers of their own.
    restarter_test::trust_test_ca();
    std::atomic<bool> mismatch_reached = false;
    TestServer mismatched(Tls::Trusted, "127.0.0.2"); // its certificate names 127.0.0.1 only
    mismatched.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        mismatch_reached = true;
        res.set_content("{}", "application/json");
    });
    mismatched.start();
    TestServer self_signed(Tls::Untrusted);
    self_signed.server().Get("/api/surf-status.php",
                             [](const httplib::Request&, httplib::Response& res) {
                                 res.set_content("{\"ok\": true}", "application/json");
                             });
    self_signed.start();
    TestServer redirecting;
    const std::string mismatched_url = mismatched.origin() + "/";
    redirecting.server().Get("/to-mismatch", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(mismatched_url);
    });
    redirecting.start();
    rows.insert(
        rows.end(),
        {
            get("a redirect to a host the certificate does not name",
                redirecting.origin() + "/to-mismatch",
                {"error: Could not reach " + redirecting.origin() + "/to-mismatch", "127.0.0.2"}),
            get("a host the certificate does not name", mismatched_url,
                {"error: Could not reach " + mismatched_url, "127.0.0.2"}),
            get("a self-signed certificate", self_signed.origin() + "/",
                {"error: Could not reach " + self_signed.origin() + "/", "certificate"}),
            status("a status behind a self-signed certificate", self_signed.origin(), "amy",
                   {"error: Could not reach " + self_signed.origin(), "certificate"}),
        });
#endif

    const restarter_test::TempDir downloads;
    const bool under_wine = running_under_wine();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (under_wine && !row.not_under_wine.empty()) {
            std::printf("%-55s not under Wine: %s\n", row.name.c_str(), row.not_under_wine.c_str());
            continue;
        }
        const std::filesystem::path file = downloads / ("row-" + std::to_string(&row - &rows[0]));
        auto outcome = std::async(std::launch::async, [&row, &file] { return run(row, file); });
        // Far beyond the limits; reaching it means a request that does not end, and the
        // process cannot be left waiting for it.
        if (outcome.wait_for(60s) != std::future_status::ready) {
            std::fprintf(stderr, "Row \"%s\" still runs after 60 s\n", row.name.c_str());
            std::abort();
        }
        const std::string got = outcome.get();
        std::printf("%-55s %s\n", row.name.c_str(),
                    ::testing::PrintToString(got.substr(0, 150)).c_str());
        if (row.value) {
            EXPECT_EQ(got, *row.value);
        } else {
            for (const auto& fragment : row.fragments) {
                EXPECT_THAT(got, HasSubstr(fragment));
            }
            for (const auto& fragment : row.absent) {
                EXPECT_THAT(got, ::testing::Not(HasSubstr(fragment)));
            }
        }
        if (row.download) {
            // Nothing past a limit reaches the disk, and a length above it creates no file.
            EXPECT_EQ(std::filesystem::exists(file), row.file_bytes.has_value());
            if (row.file_bytes && std::filesystem::exists(file)) {
                EXPECT_EQ(std::filesystem::file_size(file), *row.file_bytes);
            }
        }
    }
#ifndef _WIN32
    EXPECT_FALSE(mismatch_reached) << "a request went through to the mismatched host";
#endif
}

} // namespace
