// The status check, the update check and the download on WinHTTP, against the dev service on the
// Linux side of the lane (host_services.sh, a ctest fixture), over http and over https with the
// test authority in the current user's Root store; and certificates that the store refuses.
#include "http.hpp"
#include "service.hpp"
#include "update/update.hpp"

#include "platform/host.hpp"
#include "raw_server.hpp"
#include "temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using restarter_core::Error;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// The folder the fixture started its services into.
fs::path services_dir() {
    return RESTARTER_HOST_SERVICES_DIR;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "http://127.0.0.1:PORT" of `name` (plain, secure, untrusted, mismatch).
std::string origin(const std::string& name) {
    return read_file(services_dir() / (name + ".origin"));
}

class WindowsNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        restarter_core::http_trust_additional_ca_for_tests(fs::path(RESTARTER_FIXTURES_DIR) /
                                                           "test-ca.pem");
    }
};

TEST_F(WindowsNetwork, TheStatusCheckReadsEveryAnswerOverHttpAndHttps) {
    for (const std::string name : {"plain", "secure"}) {
        const std::string base = origin(name);
        SCOPED_TRACE(base);
        const auto alice = restarter_core::check_status(base, "alice", 5, 10);
        EXPECT_EQ(alice["ok"], true);
        EXPECT_EQ(alice["stalled"], false);
        const auto bob = restarter_core::check_status(base, "bob", 5, 10);
        EXPECT_EQ(bob["stalled"], true);
        // An unknown member is a 404 with a record, read like any other answer.
        const auto nobody = restarter_core::check_status(base, "nobody", 5, 10);
        EXPECT_EQ(nobody["ok"], false);
        EXPECT_EQ(nobody["error"], "Unknown username");
    }
}

TEST_F(WindowsNetwork, TheVersionCheckFindsTheLaterManifestOverHttpAndHttps) {
    for (const std::string name : {"plain", "secure"}) {
        SCOPED_TRACE(origin(name));
        const auto manifest = restarter_core::check_for_update(origin(name), 5);
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ((*manifest)["version"], "99.0.0");
    }
    // Behind a certificate the store does not trust there is no manifest, only silence.
    EXPECT_FALSE(restarter_core::check_for_update(origin("untrusted"), 5).has_value());
}

TEST_F(WindowsNetwork, ADownloadWritesEveryByteWithOrWithoutALength) {
    const std::string artefact = read_file(services_dir() / "downloads" / "artefact.bin");
    const restarter_test::TempDir dir;
    for (const std::string name : {"plain", "secure"}) {
        for (const std::string query : {"", "?no_length=1"}) {
            const std::string url = origin(name) + "/downloads/artefact.bin" + query;
            SCOPED_TRACE(url);
            const fs::path file = dir / "artefact.bin";
            restarter_core::download_file(url, file, 5);
            EXPECT_TRUE(read_file(file) == artefact) << fs::file_size(file) << " bytes";
        }
    }
    // Cut off after 1000 bytes: a failure, never a download that looks complete.
    const std::string cut = origin("plain") + "/downloads/artefact.bin?truncate=1000";
    EXPECT_THROW(restarter_core::download_file(cut, dir / "cut.bin", 5), Error);
}

TEST_F(WindowsNetwork, StreamsTheBodyInBoundedPiecesAfterTheHead) {
    const std::string artefact = read_file(services_dir() / "downloads" / "artefact.bin");
    std::vector<std::size_t> pieces;
    std::string body;
    int heads = 0;
    const restarter_core::HttpHead head = restarter_core::http_get_streamed(
        {origin("secure") + "/downloads/artefact.bin", "NetworkTest/1.0", 5},
        [&](const restarter_core::HttpHead& seen) {
            EXPECT_TRUE(pieces.empty()) << "data came before the head";
            EXPECT_EQ(seen.status, 200);
            ++heads;
        },
        [&](std::string_view piece) {
            pieces.push_back(piece.size());
            body.append(piece);
        });
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(head.content_length, std::to_string(artefact.size()));
    EXPECT_TRUE(body == artefact) << body.size() << " bytes";
    EXPECT_GT(pieces.size(), 1u);
    for (const std::size_t piece : pieces) {
        EXPECT_GT(piece, 0u);
        EXPECT_LE(piece, restarter_core::HTTP_STREAM_CHUNK_BYTES);
    }
}

// What the store refuses, directly and after a redirect: the failure names the request and the
// host whose certificate failed, and no answer of that host is read.
TEST_F(WindowsNetwork, ACertificateTheStoreRefusesEndsTheRequest) {
    const std::string mismatch = origin("mismatch") + "/api/restarter-version.php";
    restarter_test::RawServer redirecting([&](restarter_test::RawConnection& connection) {
        connection.send("HTTP/1.1 302 Found\r\nLocation: " + mismatch +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    const std::string untrusted = origin("untrusted") + "/api/restarter-version.php";
    const std::string redirected = redirecting.origin() + "/to-mismatch";
    const struct {
        std::string url;
        std::string host;
    } cases[] = {
        {untrusted, "localhost"},
        {mismatch, "127.0.0.2"},
        {redirected, "127.0.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            const auto response = restarter_core::http_get({c.url, "NetworkTest/1.0", 5});
            ADD_FAILURE() << "answered " << response.head.status << ": " << response.body;
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith("Could not reach " + c.url + ": "));
            EXPECT_THAT(error.what(), HasSubstr("certificate of " + c.host));
        }
    }
}

} // namespace
