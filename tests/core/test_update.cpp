/*
 * Follows a self-update through its stages: the version check, the streamed download, the choice
 * of the platform's artefact and the installation. UpdateServiceTest talks to a dev service in a
 * process of its own, changes what it serves by rewriting files, and reads its request log to see
 * what was asked for. MacInstallTest swaps real folders while a fake host answers the system
 * commands and notes the state of the disk at each one. Failures are mostly compared as text,
 * which error_of takes from the thrown error, or "(no error)" when none came.
 */
#include "test_helpers.hpp"
#include "update/update.hpp"

#include "cannot_run.hpp"
#include "dev_service_process.hpp"
#include "fake_host.hpp"
#include "https_server.hpp"
#include "temp_dir.hpp"
#include "zip_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using restarter_core::apply_update;
using restarter_core::can_self_update;
using restarter_core::check_for_update;
using restarter_core::download_file;
using restarter_core::download_update;
using restarter_core::Error;
using restarter_core::VersionSequence;
using restarter_test::DevServiceProcess;
using restarter_test::FakeHost;
using restarter_test::read_file;
using restarter_test::TempDir;
using restarter_test::write_file;
using restarter_test::write_zip;
using restarter_test::ZipEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using restarter_test::error_of;

namespace {

// Bytes that no compression or coincidence turns into a passing comparison.
std::string random_bytes(std::size_t size) {
    // The seed is fixed, so every run compares the same bytes and a failure can be repeated.
    std::mt19937 generator(12345);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// The dev service with a manifest file the test rewrites, a downloads folder and a request log.
class UpdateServiceTest : public ::testing::Test {
protected:
    // The order of these members matters. The paths are built from temp, so it comes first, and
    // the service comes last, so that it is destroyed before the folder it reads from and logs to.
    TempDir temp;
    fs::path manifest_file = temp / "manifest.json";
    fs::path downloads = temp / "downloads";
    fs::path request_log = temp / "requests.log";
    std::unique_ptr<DevServiceProcess> service;

    UpdateServiceTest() {
        // The test's certificate authority is set up and the downloads folder made before the
        // service starts. No manifest is written yet; a test that needs one calls publish.
        restarter_test::trust_test_ca();
        fs::create_directories(downloads);
        service = std::make_unique<DevServiceProcess>(
            std::vector<std::string>{"--manifest-file", manifest_file.string(), "--downloads",
                                     downloads.string(), "--request-log", request_log.string()});
    }

    std::string origin() const { return service->origin(); }
    std::string download_url(const std::string& name) const {
        return origin() + "/downloads/" + name;
    }
    // One service runs for the whole test, and tests publish several manifests in a row, so they
    // count on the file being read anew for each request.
    void publish(const std::string& manifest_text) { write_file(manifest_file, manifest_text); }

    struct LoggedRequest {
        std::string target;
        std::string user_agent;
    };
    // Each log line holds the method, the target and the user agent, separated by tabs. The last
    // field is read to the end of the line, so a tab inside it would be kept. A log that cannot be
    // opened gives an empty list, the same as no requests.
    std::vector<LoggedRequest> requests() const {
        std::vector<LoggedRequest> logged;
        std::ifstream in(request_log);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string method;
            LoggedRequest request;
            std::getline(fields, method, '\t');
            std::getline(fields, request.target, '\t');
            std::getline(fields, request.user_agent);
            logged.push_back(request);
        }
        return logged;
    }
    // Counts requests for artefacts alone, so that a test can show a download was refused before
    // anything was asked for.
    std::size_t download_requests() const {
        std::size_t count = 0;
        for (const auto& request : requests()) {
            count += request.target.starts_with("/downloads/") ? 1 : 0;
        }
        return count;
    }
};

// --- The version check --------------------------------------------------------------------

TEST(VersionTuple, ReadsEachDottedPieceAsAWholeNumberOrZero) {
    // The value's text is split at the dots and spaces around a piece are ignored. One sign is
    // allowed, and a piece that is not a whole number from end to end counts as 0. So 1..2. gives
    // 1, 0, 2, 0 and 1.2.1rc gives 1, 2, 0. A JSON number is read through its text, 1.5 as 1 and
    // 5, while true, null, arrays and objects give a single 0.
    const struct {
        ordered_json value;
        VersionSequence sequence;
    } cases[] = {
        {"1.2.0", {1, 2, 0}},
        {"01.02.00", {1, 2, 0}},
        {"1.3.0-beta", {1, 3, 0}},
        {"1.2.1rc", {1, 2, 0}},
        {"x2.0", {0, 0}},
        {"", {0}},
        {"1..2.", {1, 0, 2, 0}},
        {" 7 .+8.\t-9\n", {7, 8, -9}},
        {"1 2.+-3.0x1F.1e3", {0, 0, 0, 0}},
        {2, {2}},
        {1.5, {1, 5}},
        {1.2, {1, 2}},
        {true, {0}},
        {nullptr, {0}},
        {ordered_json::array({2, 0}), {0}},
        {ordered_json::object({{"major", 2}}), {0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restarter_core::_version_tuple(c.value), c.sequence) << c.value.dump();
    }
}

TEST(VersionTuple, ComparesWholeNumbersOfAnySize) {
    // Pieces compare as numbers, so 1.10 is above 1.9, and a longer sequence wins when the shorter
    // one is its beginning. The long cases do not fit 64 bits: 9223372036854775807 is the largest
    // signed value there, and a version above it must neither wrap nor be cut off.
    const auto tuple = [](const char* text) { return restarter_core::_version_tuple(text); };
    EXPECT_GT(tuple("1.10"), tuple("1.9"));
    EXPECT_GT(tuple("1.2.0.1"), tuple("1.2.0"));
    EXPECT_GT(tuple("123456789012345678901234567890"), tuple("123456789012345678901234567889"));
    EXPECT_GT(tuple("99999999999999999999"), tuple("9223372036854775807"));
    EXPECT_LT(tuple("-99999999999999999999"), tuple("-5"));
    EXPECT_EQ(tuple("-0"), tuple("0"));
}

TEST_F(UpdateServiceTest, OffersTheWholeManifestOnlyForANewerVersion) {
    const struct {
        const char* version; // as JSON
        bool newer;
    } cases[] = {
        {R"("1.2.0")", false},
        {R"("01.02.00")", false},
        {R"("1.2.0.0")", true},
        {R"("1.2")", false},
        {R"("1.3.0-beta")", true},
        {R"("1.2.1rc")", false},
        {R"("x2.0")", false},
        {"2", true},
        {"1.2", false},
        {"true", false},
        {"null", false},
        {R"(["2.0"])", false},
        {R"("1.10.0")", true},
        {R"("1.2.-1")", false},
        {R"(" 1 . 3 ")", true},
    };
    for (const auto& c : cases) {
        // The version goes in as raw JSON, so numbers, null and arrays can be tried as well as
        // strings. The other members include one nested value, and "a" stands after "extra", which
        // would show if members were sorted.
        const std::string text = std::string(R"({"version": )") + c.version +
                                 R"(, "notes": "n", "extra": {"kept": [1, "two"]}, "a": 1})";
        publish(text);

        const auto manifest = check_for_update(origin());

        EXPECT_EQ(manifest.has_value(), c.newer) << c.version;
        if (manifest) {
            // Handed on whole, members in their order.
            EXPECT_EQ(manifest->dump(), ordered_json::parse(text).dump());
        }
    }
}

TEST_F(UpdateServiceTest, ANewerManifestWithNothingButItsVersionIsReturned) {
    publish(R"({"version": "1.3.0"})");

    const auto manifest = check_for_update(origin());

    // Stops the test here when nothing came back, because the next line reads the optional's
    // value.
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->dump(), R"({"version":"1.3.0"})");
    const auto logged = requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "/api/restarter-version.php");
    EXPECT_EQ(logged[0].user_agent, "BrenvikRestarter/1.2.0");
}

TEST_F(UpdateServiceTest, EveryFailureIsTheSameAsNothingNewer) {
    // Most of these bodies carry version 9.0 and would count as newer if they were accepted. An
    // empty result therefore shows that the body was rejected, not that its version was too old.
    const struct {
        const char* what;
        std::string body;
    } bodies[] = {
        {"empty body", ""},
        {"JSON array", R"([{"version": "9.0"}])"},
        {"no version", R"({"info_url": "https://x", "downloads": {}})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": \"9.0\"}"},
        {"not UTF-8", "{\"version\": \"9.0\", \"notes\": \"\xFF\"}"},
        {"not JSON", "<html>9.0</html>"},
        {"truncated JSON", R"({"version": "9.0")"},
    };
    for (const auto& c : bodies) {
        publish(c.body);
        EXPECT_FALSE(check_for_update(origin()).has_value()) << c.what;
    }

    fs::remove(manifest_file); // the service answers 404
    EXPECT_FALSE(check_for_update(origin()).has_value()) << "404";

    // The loopback port is one where nothing is expected to listen, and names ending in .invalid
    // are reserved so that they do not resolve. Neither case needs a network outside the machine
    // to fail.
    EXPECT_FALSE(check_for_update("https://127.0.0.1:9").has_value()) << "nothing listening";
    EXPECT_FALSE(check_for_update("https://no-such-host.invalid").has_value()) << "no such host";
    EXPECT_FALSE(check_for_update("not a url").has_value()) << "unusable address";
}

TEST(UpdateCheck, AnErrorStatusIsNothingEvenWithANewerManifest) {
    restarter_test::trust_test_ca();
    // Each status gets a server of its own with the same newer manifest, so the status alone makes
    // the result empty. 302 is sent without a Location, so there is nowhere to follow it to.
    for (const int status : {404, 500, 302}) {
        restarter_test::TestServer server;
        server.server().Get("/api/restarter-version.php",
                            [status](const httplib::Request&, httplib::Response& response) {
                                response.status = status;
                                response.set_content(R"({"version": "9.0"})", "application/json");
                            });
        server.start();
        EXPECT_FALSE(check_for_update(server.origin()).has_value()) << status;
    }
    // An untrusted certificate is a failure too.
    restarter_test::TestServer untrusted(restarter_test::Tls::Untrusted);
    untrusted.server().Get("/api/restarter-version.php",
                           [](const httplib::Request&, httplib::Response& response) {
                               response.set_content(R"({"version": "9.0"})", "application/json");
                           });
    untrusted.start();
    EXPECT_FALSE(check_for_update(untrusted.origin()).has_value());
}

// --- Streamed downloads ---------------------------------------------------------------------

TEST_F(UpdateServiceTest, DownloadsWithAndWithoutALength) {
    // 3 MiB and 5 bytes, 3145733 in all. The odd remainder keeps the length from being a round
    // multiple of a buffer size.
    const std::string payload = random_bytes(3 * 1024 * 1024 + 5);
    write_file(downloads / "setup.exe", payload);
    write_file(downloads / "empty.bin", "");
    const fs::path dest = temp / "out" / "file";
    fs::create_directories(dest.parent_path());

    const struct {
        const char* query;
        const char* file;
        // A reference avoids copying the large payload for each row. Where the row gives "", the
        // temporary string made from it lives as long as the array, because brace initialisation
        // of an aggregate extends it.
        const std::string& expected;
    } cases[] = {
        {"", "setup.exe", payload},
        {"?no_length=1", "setup.exe", payload},
        {"", "empty.bin", ""},
        {"?no_length=1", "empty.bin", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.query);
        // A longer file already there is emptied first.
        write_file(dest, std::string(4 * 1024 * 1024, 'z'));

        EXPECT_EQ(download_file(download_url(c.file) + c.query, dest), dest);

        // The strings are compared inside EXPECT_TRUE so that a mismatch prints a size and not
        // megabytes of random bytes.
        EXPECT_TRUE(read_file(dest) == c.expected) << "size " << fs::file_size(dest);
    }
    for (const auto& request : requests()) {
        EXPECT_EQ(request.user_agent, "BrenvikRestarter/1.2.0");
    }
}

TEST_F(UpdateServiceTest, AConnectionThatClosesEarlyFailsTheSizeTestAndKeepsThePart) {
    const std::string payload = random_bytes(3 * 1024 * 1024 + 5);
    write_file(downloads / "setup.exe", payload);
    const fs::path dest = temp / "setup.exe";

    // Cut off part-way, and right after the headers, before the first byte.
    for (const std::size_t sent : {std::size_t{1000000}, std::size_t{0}}) {
        SCOPED_TRACE(sent);
        // The service announces the full length and then stops after the given number of bytes.
        // The shortfall shows when the bytes received are held against that length, and both
        // numbers appear in the message.
        const std::string error = error_of([&] {
            download_file(download_url("setup.exe?truncate=" + std::to_string(sent)), dest);
        });

        EXPECT_EQ(error,
                  "Download incomplete: got " + std::to_string(sent) + " bytes, expected 3145733");
        ASSERT_TRUE(fs::exists(dest));
        // The part received stays on disk. The second round starts with the 1000000 bytes of the
        // first still in place and must end with an empty file, so the file is emptied even when
        // no byte arrives.
        EXPECT_TRUE(read_file(dest) == payload.substr(0, sent));
    }
}

TEST_F(UpdateServiceTest, AChunkedBodyCutShortIsAFailureToo) {
    write_file(downloads / "setup.exe", random_bytes(1024 * 1024));
    const fs::path dest = temp / "setup.exe";

    // Without a length there is no total to compare with; the missing end of the chunked body is
    // what gives the cut away. Any failure will do here, as long as it is not the message about
    // sizes.
    const std::string error =
        error_of([&] { download_file(download_url("setup.exe?no_length=1&truncate=1000"), dest); });

    EXPECT_THAT(error, Not(StartsWith("Download incomplete")));
    EXPECT_NE(error, "(no error)");
}

TEST_F(UpdateServiceTest, AnErrorStatusFailsBeforeAnyFileIsCreated) {
    const fs::path dest = temp / "setup.exe";
    // The status is looked at before the file is opened, so a refused download neither creates a
    // file nor empties one that is already there.
    EXPECT_THAT(error_of([&] { download_file(download_url("missing.exe"), dest); }),
                HasSubstr("HTTP 404"));
    EXPECT_FALSE(fs::exists(dest));

    write_file(dest, "kept");
    // The fragment fits both 400 and 404, so it does not matter which of them the service gives
    // for a path that leads out of its folder.
    EXPECT_THAT(error_of([&] { download_file(download_url("../outside"), dest); }),
                HasSubstr("HTTP 40"));
    EXPECT_EQ(read_file(dest), "kept");
}

TEST_F(UpdateServiceTest, AFileThatCannotBeCreatedIsAFailure) {
    write_file(downloads / "setup.exe", "MZ");

    // The artefact exists and can be served; the folder for it does not. download_file does not
    // create missing folders, so its callers must do that first.
    EXPECT_THAT(error_of([&] { download_file(download_url("setup.exe"), temp / "no/such/dir/f"); }),
                HasSubstr("Could not create"));
}

TEST_F(UpdateServiceTest, DownloadsThePlatformsArtefactIntoTheFolder) {
    write_file(downloads / "win/setup-1.3.0.exe", "windows installer");
    write_file(downloads / "mac/update.zip", "mac archive");
    // The manifest's members are called windows and macos, while the fake host calls the second
    // system Darwin.
    const ordered_json manifest = {{"version", "1.3.0"},
                                   {"downloads",
                                    {{"windows", download_url("win/setup-1.3.0.exe")},
                                     {"macos", download_url("mac/update.zip")}}}};

    const struct {
        const char* system;
        const char* file;
        const char* content;
    } cases[] = {
        {"Windows", "BrenvikRestarterSetup.exe", "windows installer"},
        {"Darwin", "brenvik-restarter-macos.zip", "mac archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        FakeHost host(c.system); // a development run: macOS needs no bundle to download
        const fs::path folder = temp / c.system;
        fs::create_directories(folder);

        const fs::path downloaded = download_update(manifest, folder, origin(), host);

        // The name on disk is fixed for each platform and does not come from the address:
        // win/setup-1.3.0.exe is saved as BrenvikRestarterSetup.exe.
        EXPECT_EQ(downloaded, folder / c.file);
        EXPECT_EQ(read_file(downloaded), c.content);
    }
    for (const auto& request : requests()) {
        EXPECT_EQ(request.user_agent, "BrenvikRestarter/1.2.0");
    }
}

TEST_F(UpdateServiceTest, AManifestWithoutTheAddressFailsBeforeAnyRequest) {
    const std::string address = download_url("setup.exe");
    // Each row spoils one step on the way to the address: the downloads member is absent or not an
    // object, or the platform's member is absent or not a string. Each has a message of its own
    // that names the member at fault.
    const struct {
        const char* system;
        ordered_json manifest;
        const char* names;
    } cases[] = {
        {"Windows", {{"version", "1.3.0"}}, "no \"downloads\" member"},
        {"Darwin", {{"version", "1.3.0"}}, "no \"downloads\" member"},
        {"Windows", {{"downloads", ordered_json::object()}}, "has no \"windows\" member"},
        {"Darwin", {{"downloads", {{"windows", address}}}}, "has no \"macos\" member"},
        {"Windows", {{"downloads", "everywhere"}}, "\"downloads\" member is not an object"},
        {"Windows", {{"downloads", {{"windows", 5}}}}, "\"windows\" member is not an address"},
    };
    for (const auto& c : cases) {
        FakeHost host(c.system);
        EXPECT_THAT(error_of([&] { download_update(c.manifest, temp.path(), origin(), host); }),
                    HasSubstr(c.names))
            << c.manifest.dump();
    }
    // The failure has to come from reading the manifest alone. One of the rows even holds a
    // working address, though for the other platform.
    EXPECT_EQ(download_requests(), 0u);
    EXPECT_TRUE(fs::is_empty(downloads));
}

TEST_F(UpdateServiceTest, OtherPlatformsDownloadNothing) {
    const ordered_json manifest = {{"downloads", {{"windows", download_url("a")}}}};
    // The manifest names an address for Windows, yet it makes no difference here: these systems,
    // the empty name among them, are turned away with one fixed message and no request.
    for (const char* system : {"Linux", "FreeBSD", ""}) {
        FakeHost host(system);
        EXPECT_EQ(error_of([&] { download_update(manifest, temp.path(), origin(), host); }),
                  "Self-update isn't supported on this platform/run mode.");
    }
    EXPECT_EQ(download_requests(), 0u);
}

// A manifest that came over https names an https artefact, and the artefact stays on https
// however it is redirected: plain HTTP would let anyone on the way swap the artefact for
// another signed one, an older release say. A manifest that came over plain HTTP may name a
// plain address.
TEST_F(UpdateServiceTest, AManifestThatCameOverHttpsTakesItsArtefactOverHttpsOnly) {
    // Atomic because the handler counts on the server's side while the test body reads the number.
    std::atomic<int> plain_requests = 0;
    restarter_test::TestServer plain(restarter_test::Tls::None);
    plain.server().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
        ++plain_requests;
        res.set_content("MZ over plain HTTP", "application/octet-stream");
    });
    plain.start();
    // Speaks https itself but sends the client on to the plain server, so the address in the
    // manifest looks right and the change of scheme shows up in the redirect.
    restarter_test::TestServer redirecting;
    redirecting.server().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.origin() + "/setup.exe");
    });
    redirecting.start();
    const std::string plain_address = plain.origin() + "/setup.exe";
    const std::string redirected_address = redirecting.origin() + "/setup.exe";
    FakeHost host("Windows");
    const auto manifest_naming = [](const std::string& address) {
        return ordered_json{{"version", "1.3.0"}, {"downloads", {{"windows", address}}}};
    };

    // The first row fails on the manifest's address, the other two on the redirect. The third
    // shows that an https address stays bound to https even when the manifest itself came over
    // plain HTTP.
    const struct {
        const char* what;
        std::string manifest_origin;
        std::string address;
        std::string error;
    } refused[] = {
        {"a plain address", origin(), plain_address,
         "The update's download address " + plain_address +
             " is not an https address, although the update manifest came over https."},
        {"an https address that redirects to plain HTTP", origin(), redirected_address,
         "Request to " + redirected_address + " failed: it redirects to " + plain_address +
             ", which is not an https address"},
        {"the same, whatever the manifest came over", plain.origin(), redirected_address,
         "Request to " + redirected_address + " failed: it redirects to " + plain_address +
             ", which is not an https address"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // A folder for each row, named after it, so that the check for an empty folder is not
        // disturbed by another row.
        const fs::path folder = temp / c.what;
        fs::create_directories(folder);

        EXPECT_EQ(error_of([&] {
                      download_update(manifest_naming(c.address), folder, c.manifest_origin, host);
                  }),
                  c.error);

        EXPECT_TRUE(fs::is_empty(folder)) << "no file is created";
    }
    // None of the three refusals got as far as asking the plain server. Checking the file alone
    // would miss a request whose answer was thrown away.
    EXPECT_EQ(plain_requests, 0);

    // The one combination that is allowed: a plain address from a manifest that came over plain
    // HTTP. It also shows that the plain server works, so the count of 0 above means something.
    const fs::path folder = temp / "plain";
    fs::create_directories(folder);
    EXPECT_EQ(
        read_file(download_update(manifest_naming(plain_address), folder, plain.origin(), host)),
        "MZ over plain HTTP");
    EXPECT_EQ(plain_requests, 1);
}

// --- Where self-update is possible ----------------------------------------------------------

TEST(SelfUpdate, PossibleOnWindowsAndFromAMacBundleOnly) {
    // The bundle column carries two answers. nullptr means that self-update is not possible, an
    // empty string that it is possible without a bundle, as on Windows, and a path that it is
    // possible from that bundle.
    const struct {
        const char* system;
        const char* executable;
        const char* icon; // makes the run a packaged one; empty for a development run
        const char* bundle;
    } cases[] = {
        {"Windows", "build/gui/BrenvikRestarter.exe", "", ""},
        {"Windows", "app/BrenvikRestarter.exe", "app/resources/icon.png", ""},
        {"Linux", "usr/bin/BrenvikRestarter", "usr/share/brenvik-restarter/icon.png", nullptr},
        {"FreeBSD", "usr/bin/BrenvikRestarter", "usr/share/brenvik-restarter/icon.png", nullptr},
        {"Darwin", "build/gui/BrenvikRestarter", "", nullptr},
        {"Darwin", "BrenvikRestarter 2.app/Contents/MacOS/BrenvikRestarter",
         "BrenvikRestarter 2.app/Contents/Resources/icon.png", "BrenvikRestarter 2.app"},
        {"Darwin", "BrenvikRestarter 2.app/Contents/MacOS/BrenvikRestarter", "", nullptr},
        {"Darwin", "opt/Contents/MacOS/BrenvikRestarter", "opt/Contents/Resources/icon.png",
         nullptr},
        {"Darwin", "Upper.APP/Contents/MacOS/BrenvikRestarter",
         "Upper.APP/Contents/Resources/icon.png", nullptr},
        {"Darwin", "Deep.app/a/b/c/BrenvikRestarter", "Deep.app/a/b/Resources/icon.png",
         "Deep.app"},
        {"Darwin", "Deeper.app/a/b/c/d/BrenvikRestarter", "Deeper.app/a/b/c/Resources/icon.png",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.executable + " " + c.icon);
        TempDir root;
        FakeHost host(c.system);
        host.executable = root / c.executable;
        write_file(host.executable, "exe");
        // On macOS the icon is looked for in the Resources folder beside the executable's own
        // folder. Without it the run counts as a development run, and then even an executable
        // inside a .app folder yields no bundle.
        if (*c.icon != '\0') {
            write_file(root / c.icon, "png");
        }
        const bool expected_possible = c.bundle != nullptr;

        EXPECT_EQ(can_self_update(host, "CN=Brenvik AS"), expected_possible);
        // The bundle is searched for in the folders above the executable. In Deep.app/a/b/c it is
        // the fourth one up and is found; in Deeper.app/a/b/c/d it would be the fifth and is not.
        // The ending must be .app in small letters, so Upper.APP does not count.
        const auto bundle = restarter_core::_macos_app_bundle_path(host);
        if (c.bundle != nullptr && *c.bundle != '\0') {
            EXPECT_EQ(bundle, root / c.bundle);
        } else {
            EXPECT_EQ(bundle, std::nullopt);
        }
    }
}

// A Windows build without a publisher refuses every installer, so it cannot update itself;
// the publisher has no say on macOS, where the bundle's signature is held to the running one's.
TEST(SelfUpdate, AWindowsBuildWithoutAPublisherCannotUpdateItself) {
    // One tree holds both a Windows layout and a macOS bundle, and each row points the host at an
    // executable in it. The row under build/gui has no files and so stands for a development run,
    // which an empty publisher blocks as well.
    TempDir root;
    write_file(root / "app/BrenvikRestarter.exe", "exe");
    write_file(root / "app/resources/icon.png", "png");
    write_file(root / "A.app/Contents/MacOS/BrenvikRestarter", "exe");
    write_file(root / "A.app/Contents/Resources/icon.png", "png");
    const struct {
        const char* system;
        const char* executable;
        const char* publisher;
        bool possible;
    } cases[] = {
        {"Windows", "app/BrenvikRestarter.exe", "", false},
        {"Windows", "build/gui/BrenvikRestarter.exe", "", false},
        {"Windows", "app/BrenvikRestarter.exe", "CN=Brenvik AS", true},
        {"Darwin", "A.app/Contents/MacOS/BrenvikRestarter", "", true},
    };
    for (const auto& c : cases) {
        FakeHost host(c.system);
        host.executable = root / c.executable;
        EXPECT_EQ(can_self_update(host, c.publisher), c.possible)
            << c.system << " " << c.executable << " \"" << c.publisher << "\"";
    }
}

// --- Installation ---------------------------------------------------------------------------

// A file tree as text: each path with its permission bits and content, to compare before/after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A missing root gives an empty map; the iterator below would throw on it.
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
        // The mode is written in decimal, so 0755 appears as 493. That is enough for comparing,
        // and a changed permission bit shows up just as changed content does.
        std::string description = std::to_string(mode);
        if (entry.is_regular_file()) {
            description += " " + read_file(entry.path());
        }
        // Paths are kept relative to the root, so a bundle can be compared with its own snapshot
        // after it has moved to another place.
        files[fs::relative(entry.path(), root).string()] = description;
    }
    return files;
}

// The developer team the fake codesign reports for both versions, unless a case puts another in
// its place.
constexpr const char* TEAM = "TEAM123456";

// An Info.plist as the release script writes it, with `version` as its
// CFBundleShortVersionString (none at all when empty).
std::string info_plist(const std::string& version) {
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleExecutable</key>
    <string>BrenvikRestarter</string>
)";
    // An empty version leaves out the key together with its value, so the result is still a
    // well-formed property list that merely names no version.
    if (!version.empty()) {
        text += "    <key>CFBundleShortVersionString</key>\n    <string>" + version + "</string>\n";
    }
    return text + "    <key>NSHighResolutionCapable</key>\n    <true/>\n</dict>\n</plist>\n";
}

// An update archive whose bundle carries `plist` as its Info.plist (none when empty).
void write_update_archive(const fs::path& archive, const std::string& plist) {
    // new-only.txt is absent from the installed bundle, and its mode of 0600 is an unusual one. It
    // shows both that the bundle was replaced and that the archive's modes came along.
    std::vector<ZipEntry> entries = {
        {"BrenvikRestarter.app/", "", 040755},
        {"BrenvikRestarter.app/Contents/MacOS/BrenvikRestarter", "new binary", 0100755},
        {"BrenvikRestarter.app/Contents/Resources/icon.png", "new png", 0100644},
        {"BrenvikRestarter.app/Contents/Resources/new-only.txt", "new", 0100600},
    };
    // An empty plist leaves the file out altogether, which is a different case from
    // info_plist(""), where the file is there without a version.
    if (!plist.empty()) {
        entries.push_back({"BrenvikRestarter.app/Contents/Info.plist", plist, 0100644});
    }
    write_zip(archive, entries);
}

// A macOS installation on real folders: an installed bundle under another name, a downloaded
// archive of a newer version, and a fake Host that answers xattr, codesign, spctl and open and
// notes what the disk looked like at each command. The one-copy guard is a callback that notes
// when it is given up.
class MacInstallTest : public ::testing::Test {
protected:
    TempDir temp;
    FakeHost host{"Darwin"};
    // The installed name differs from the one in the archive, BrenvikRestarter.app. This shows
    // that the new bundle takes over the name in use, and the space in it tries the handling of
    // such paths.
    fs::path installed = temp / "Applications" / "BrenvikRestarter 2.app";
    // Where the previous version waits during the swap: beside the installed bundle, so that
    // moving it there stays on one volume.
    fs::path aside = temp / "Applications" / ".BrenvikRestarter 2.app.previous";
    fs::path tmp_dir = temp / "update";
    fs::path archive = tmp_dir / "brenvik-restarter-macos.zip";
    fs::path new_bundle = tmp_dir / "extracted" / "BrenvikRestarter.app";

    // What codesign, spctl and open report.
    std::string installed_team = TEAM;
    std::string new_team = TEAM;
    // Status 0 stands for success in each of these. The output matters when the status is not 0,
    // since it is quoted in the failure.
    restarter_core::CommandOutput verify_result{0, ""};
    restarter_core::CommandOutput display_installed_failure{0, ""};
    restarter_core::CommandOutput assess_result{0, "accepted\nsource=Notarized Developer ID\n"};
    int open_status = 0;

    // One line per command, and for the guard: what ran, and which version the installed
    // bundle was at that moment.
    std::vector<std::string> events;
    const std::function<void()> release_guard = [this] {
        // The guard leaves its line in the same list as the commands, so its place among them can
        // be checked.
        events.push_back("guard released" + installed_state());
    };
    // The installed bundle as it was when `open` ran, and whether the new bundle was still in
    // the extraction folder and the previous version still kept aside then.
    std::map<std::string, std::string> installed_at_open;
    bool new_bundle_left_at_open = false;
    bool previous_kept_at_open = false;

    MacInstallTest() {
        // The default state is one that updates: an old bundle in place, the host running from
        // inside it and an archive with version 99.0.0. A test changes just what it needs to make
        // this fail.
        write_installed("old binary");
        host.executable = installed / "Contents/MacOS/BrenvikRestarter";
        fs::create_directories(tmp_dir);
        write_update_archive(archive, info_plist("99.0.0"));
        // The host asks answer for each command, so the members above can be changed after
        // construction and still take effect.
        host.command_handler = [this](const std::vector<std::string>& argv) {
            return answer(argv);
        };
    }

    void write_installed(const std::string& binary) {
        // The content "old binary" is what installed_state recognises. The installed bundle has no
        // Info.plist, so the running version these tests compare with is APP_VERSION.
        write_file(installed / "Contents/MacOS/BrenvikRestarter", binary);
        write_file(installed / "Contents/Resources/icon.png", "png");
        write_file(installed / "Contents/Resources/old-only.txt", "old");
    }

    std::string installed_state() const {
        // Tells the versions apart by what the binary holds. "missing" is the gap in the middle of
        // the swap, when the old bundle is aside and the new one not yet in; no command may run
        // then.
        const fs::path binary = installed / "Contents/MacOS/BrenvikRestarter";
        const std::string content = fs::exists(binary) ? read_file(binary) : "";
        return content == "old binary"   ? " (installed: old)"
               : content == "new binary" ? " (installed: new)"
                                         : " (installed: missing)";
    }

    std::string target_of(const std::string& argument) const {
        // Replaces the two temporary paths with short words, so that the expected events can be
        // written as fixed strings.
        return argument == installed.string()    ? "installed"
               : argument == new_bundle.string() ? "new"
                                                 : argument;
    }

    restarter_core::CommandOutput answer(const std::vector<std::string>& argv) {
        // Taken before the answer is chosen, so that each event records the disk as the command
        // found it.
        const std::string state = installed_state();
        const std::string target = target_of(argv.back());
        if (argv[0] == "xattr") {
            events.push_back("xattr " + argv[1] + " " + target + state);
            return {1, "xattr: some attribute could not be removed"}; // ignored
        }
        if (argv[0] == "/usr/bin/codesign" && argv[1] == "--display") {
            events.push_back("codesign --display " + target + state);
            // This failure is for the installed bundle alone; the new one still shows its team.
            if (target == "installed" && display_installed_failure.status != 0) {
                return display_installed_failure;
            }
            // The team stands in two lines of the reply, as part of the authority's name and as
            // TeamIdentifier. The cases that set it to "not set" use the value codesign prints for
            // a signature without a team.
            const std::string& team = target == "installed" ? installed_team : new_team;
            return {0, "Executable=" + argv.back() +
                           "/Contents/MacOS/BrenvikRestarter\nIdentifier=com.brenvik.restarter\n"
                           "Authority=Developer ID Application: Brenvik AS (" +
                           team + ")\nTeamIdentifier=" + team + "\n"};
        }
        if (argv[0] == "/usr/bin/codesign" && argv[1] == "--verify") {
            events.push_back("codesign --verify " + target + state);
            return verify_result;
        }
        if (argv[0] == "/usr/sbin/spctl") {
            events.push_back("spctl " + target + state);
            return assess_result;
        }
        if (argv[0] == "/usr/bin/open") {
            events.push_back("open " + target + state);
            // These are recorded while open is being answered, because the previous version is
            // removed afterwards and the final state of the disk could not show that it was still
            // there.
            installed_at_open = snapshot(installed);
            new_bundle_left_at_open = fs::exists(new_bundle);
            previous_kept_at_open = fs::exists(aside);
            return {open_status, ""};
        }
        // A command not foreseen here succeeds but leaves an event of its own, so a test that
        // compares the whole list of events fails on it.
        events.push_back("unexpected " + argv[0]);
        return {0, ""};
    }

    std::vector<std::string> programs_started() const {
        std::vector<std::string> programs;
        for (const auto& started : host.started()) {
            programs.push_back(started.program);
        }
        return programs;
    }
};

TEST_F(MacInstallTest, ChecksThenReplacesTheBundleGivesUpTheGuardAndWaitsForOpen) {
    apply_update(archive, tmp_dir, host, release_guard);

    // Checked while the old version is still in place; the guard goes, and `open` runs, only
    // once the new one has taken its place whole; the previous version is kept until `open`
    // has reported the start.
    EXPECT_THAT(events,
                ElementsAre("xattr -cr new (installed: old)",
                            "codesign --display installed (installed: old)",
                            "codesign --verify new (installed: old)",
                            "codesign --display new (installed: old)", "spctl new (installed: old)",
                            "guard released (installed: new)", "open installed (installed: new)"));
    // The two snapshots are the same only if every file was in place, with its permission bits,
    // before open ran.
    EXPECT_EQ(installed_at_open, snapshot(installed)) << "open started before the move finished";
    EXPECT_FALSE(new_bundle_left_at_open);
    EXPECT_TRUE(previous_kept_at_open);
    // The full argument lists are compared, as the events leave out the options. The requirement
    // given to -R contains the team read from the installed bundle, which is why that bundle is
    // displayed before the new one is verified.
    EXPECT_EQ(restarter_test::command_lines(host.started()),
              (std::vector<std::vector<std::string>>{
                  {"xattr", "-cr", new_bundle.string()},
                  {"/usr/bin/codesign", "--display", "--verbose=2", installed.string()},
                  // A Developer ID signature of the running version's team: Apple's chain, the
                  // markers of the Developer ID authority and of its application certificates.
                  {"/usr/bin/codesign", "--verify", "--deep", "--strict", "-R",
                   "=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] "
                   "exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and "
                   "certificate leaf[subject.OU] = \"TEAM123456\"",
                   new_bundle.string()},
                  {"/usr/bin/codesign", "--display", "--verbose=2", new_bundle.string()},
                  {"/usr/sbin/spctl", "--assess", "--type", "execute", "--verbose=2",
                   new_bundle.string()},
                  {"/usr/bin/open", installed.string()},
              }));

    // Replaced whole, under the installed bundle's own name, with the archive's modes.
    EXPECT_EQ(read_file(installed / "Contents/MacOS/BrenvikRestarter"), "new binary");
    EXPECT_EQ(fs::status(installed / "Contents/MacOS/BrenvikRestarter").permissions(),
              static_cast<fs::perms>(0755));
    EXPECT_EQ(read_file(installed / "Contents/Resources/new-only.txt"), "new");
    EXPECT_FALSE(fs::exists(installed / "Contents/Resources/old-only.txt"));
    // The archive's own bundle name must not show up beside the installed one, or there would be
    // two copies.
    EXPECT_FALSE(fs::exists(installed.parent_path() / "BrenvikRestarter.app"));
    EXPECT_FALSE(fs::exists(new_bundle));
    // Counting what is left in the folder also covers the hidden .previous bundle: a single item
    // remains, the new version under the old name.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1)
        << "the previous version is removed once the new one runs";
}

TEST_F(MacInstallTest, AVersionThatFailsItsCheckLeavesTheInstalledBundleUntouched) {
    const auto before = snapshot(installed);
    const std::string running = restarter_core::APP_VERSION;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string description;
        // Version 99.0.0 unless a row gives another, so a row that arranges a bad signature or a
        // rejection cannot fail for its version instead.
        std::string plist = info_plist("99.0.0");
    };
    const Case cases[] = {
        {"invalid signature",
         [this] {
             // The first line of output is quoted after the reason, so codesign's own words reach
             // the user.
             verify_result = {1, "BrenvikRestarter.app: a sealed resource is missing or invalid\n"};
         },
         "code signature is not valid: BrenvikRestarter.app: a sealed resource is missing or "
         "invalid"},
        {"other team", [this] { new_team = "OTHER98765"; },
         "signed by team OTHER98765, not by team TEAM123456"},
        {"new version without team", [this] { new_team = "not set"; },
         "signed by no developer team"},
        {"running version without team", [this] { installed_team = "not set"; },
         "names no developer team"},
        {"running version unsigned",
         [this] {
             display_installed_failure = {1, "code object is not signed at all\n"};
         },
         "code object is not signed at all"},
        {"rejected by Gatekeeper",
         [this] {
             // Output of several lines is joined with "; " in the message: the rejection and its
             // source become one sentence.
             assess_result = {3,
                              "BrenvikRestarter.app: rejected\nsource=Unnotarized Developer ID\n"};
         },
         "Gatekeeper rejected the downloaded version: BrenvikRestarter.app: rejected; "
         "source=Unnotarized Developer ID"},
        {"xattr cannot start", [this] { host.refuse_to_start.insert("xattr"); },
         "Could not start xattr"},
        {"an older version", [] {},
         "The downloaded version was not installed: it is version 0.9.9, which is not newer "
         "than the running version " +
             running + ".",
         info_plist("0.9.9")},
        {"the running version", [] {},
         "The downloaded version was not installed: it is version " + running +
             ", which is not newer than the running version " + running + ".",
         info_plist(running)},
        {"a bundle without a version", [] {},
         "The downloaded version was not installed: its Info.plist names no version "
         "(CFBundleShortVersionString).",
         info_plist("")},
        {"a bundle without an Info.plist", [] {},
         "The downloaded version was not installed: its Info.plist names no version "
         "(CFBundleShortVersionString).",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a state that would pass, since the row before it has changed these
        // members. The row's own change must come after the reset.
        verify_result = {0, ""};
        assess_result = {0, "accepted\n"};
        installed_team = new_team = TEAM;
        display_installed_failure = {0, ""};
        host.refuse_to_start.clear();
        events.clear();
        c.arrange();
        // A folder for each row, so that one extraction does not run into what the row before it
        // left behind.
        const fs::path folder = temp / (std::string("update-") + c.what);
        fs::create_directories(folder);
        write_update_archive(folder / "update.zip", c.plist);

        EXPECT_THAT(
            error_of([&] { apply_update(folder / "update.zip", folder, host, release_guard); }),
            HasSubstr(c.description));

        // The snapshot covers paths, modes and contents, so neither a moved bundle nor a single
        // altered file would pass.
        EXPECT_EQ(snapshot(installed), before);
        // The guard must still be held after a failed check, because the running copy carries on.
        EXPECT_THAT(events, Not(::testing::Contains(StartsWith("guard released"))));
    }
    // The host's list has grown over all the rows, so this one loop shows that none of them opened
    // a bundle.
    for (const std::string& program : programs_started()) {
        EXPECT_NE(program, "/usr/bin/open");
    }
}

// The installed bundle is put aside, the new one moved in and opened, and only once `open` has
// reported the start is the old one removed. A failure at any step puts the installed version
// back as it was, with nothing left beside it, and says so; only when that is impossible too
// does the failure say that, and where the previous version is.
TEST_F(MacInstallTest, AFailureAtAnyStepOfTheSwapPutsTheInstalledVersionBack) {
    const auto before = snapshot(installed);
    // restored says whether the installed version is back in place at the end. moved tells the
    // first row apart, where it never left and the message therefore must not claim that it was
    // put back.
    struct Case {
        const char* step;
        std::function<void()> arrange;
        const char* description;
        bool restored;
        // Whether the installed version had been moved, so that it was put back.
        bool moved = true;
    };
    const Case cases[] = {
        {"moving the installed version aside",
         [&] { host.failing_renames[installed] = std::errc::permission_denied; },
         "Could not move the installed version aside: Permission denied", true, false},
        {"moving the new version in",
         [&] { host.failing_renames[new_bundle] = std::errc::io_error; },
         "Could not move the new version to", true},
        {"copying the new version in from another volume",
         [&] {
             // The error says that the two places lie on different volumes, which makes the
             // installer copy instead of rename. The pipe then spoils the copy, so what was copied
             // so far has to be cleared away before the old version goes back.
             host.failing_renames[new_bundle] = std::errc::cross_device_link;
             // A named pipe is no file to copy: the copy fails part-way through.
             ASSERT_EQ(mkfifo((new_bundle / "Contents/Resources/pipe").c_str(), 0600), 0);
         },
         "Could not move the new version to", true},
        {"starting open", [&] { host.refuse_to_start.insert("/usr/bin/open"); },
         "Could not start /usr/bin/open", true},
        {"open reporting a failure", [&] { open_status = 1; },
         "The new version could not be started: open ended with status 1. The previous "
         "version was put back in place.",
         true},
        {"putting the installed version back",
         [&] {
             // Two failures together: the new bundle does not go in and the old one does not come
             // back. This is the one row that must end in PreviousVersionNotRestored.
             host.failing_renames[new_bundle] = std::errc::io_error;
             host.failing_renames[aside] = std::errc::io_error;
         },
         "The previous version could not be put back", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Both places are cleared, because a row may leave the old version in either: the last one
        // leaves it aside. Without this a later row would find a bundle in the way.
        fs::remove_all(installed);
        fs::remove_all(aside);
        write_installed("old binary");
        host.failing_renames.clear();
        host.refuse_to_start.clear();
        open_status = 0;
        fs::remove_all(tmp_dir / "extracted");
        events.clear();
        // The archive is extracted before the swap; the case may then spoil what it extracted.
        host.command_handler = [&](const std::vector<std::string>& argv) {
            // xattr is the first command after the extraction. By then the new bundle is on disk
            // and can be given a pipe, and the swap has not begun.
            if (argv[0] == "xattr") {
                c.arrange();
            }
            return answer(argv);
        };

        bool not_restored = false;
        std::string description;
        try {
            apply_update(archive, tmp_dir, host, release_guard);
        } catch (const restarter_core::PreviousVersionNotRestored& failure) {
            // Caught ahead of Error so that this failure can be told apart from one after which
            // the old version is back.
            not_restored = true;
            description = failure.what();
        } catch (const Error& failure) {
            description = failure.what();
        }

        EXPECT_THAT(description, HasSubstr(c.description));
        EXPECT_EQ(not_restored, !c.restored);
        if (c.restored) {
            // The sentence must be there when the installed version had been moved and absent when
            // it had not, so the message says what happened.
            EXPECT_EQ(description.ends_with(" The previous version was put back in place."),
                      c.moved);
            EXPECT_EQ(snapshot(installed), before);
            // Asking for the link status means that even a dangling link left under this name
            // would be noticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
        } else {
            // The message has to give the place, since the user then needs to put the previous
            // version back by hand.
            EXPECT_THAT(description, HasSubstr("it is at " + aside.string()));
            EXPECT_EQ(snapshot(aside), before) << "the previous version is kept whole";
        }
    }
}

TEST(BundleVersion, IsTheShortVersionStringOfTheInfoPlistsTopLevelDictionary) {
    // Wraps the given entries in the outermost dictionary, so a row shows just what it is about.
    const auto plist = [](const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
               entries + "\n</dict>\n</plist>\n";
    };
    // A key counts when it stands directly in the outermost dictionary: one in a nested
    // dictionary, an array's string or a comment is passed over and the search goes on. The value
    // must be a closed string that is not empty, and entities in it are resolved, so 1.3&amp;2
    // reads as 1.3&2. Anything else, a binary property list included, gives no version and not an
    // error.
    const struct {
        const char* what;
        std::string text;
        std::optional<std::string> version;
    } cases[] = {
        {"as the release writes it", info_plist("1.3.0"), "1.3.0"},
        {"after a nested dictionary holding the same key",
         plist("<key>Nested</key><dict><key>CFBundleShortVersionString</key><string>9.9"
               "</string></dict>\n<key>CFBundleShortVersionString</key><string>1.4</string>"),
         "1.4"},
        {"only in a nested dictionary",
         plist("<key>Nested</key><dict><key>CFBundleShortVersionString</key><string>9.9"
               "</string></dict>"),
         std::nullopt},
        {"after an array and a comment",
         plist("<key>A</key><array><string>CFBundleShortVersionString</string></array>\n"
               "<!-- <key>CFBundleShortVersionString</key><string>9.9</string> -->\n"
               "<key>CFBundleShortVersionString</key>\n  <string>2.0.1</string>"),
         "2.0.1"},
        {"a value that is no string",
         plist("<key>CFBundleShortVersionString</key><integer>2</integer>"), std::nullopt},
        {"an empty string", plist("<key>CFBundleShortVersionString</key><string/>"), std::nullopt},
        {"entities in the value",
         plist("<key>CFBundleShortVersionString</key><string>1.3&amp;2</string>"), "1.3&2"},
        {"only the bundle version", plist("<key>CFBundleVersion</key><string>7</string>"),
         std::nullopt},
        {"a binary property list", std::string("bplist00\xd1\x01\x02", 11), std::nullopt},
        {"a value left open", plist("<key>CFBundleShortVersionString</key><string>1.3"),
         std::nullopt},
        {"no Info.plist", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir bundle;
        // An empty text stands for a bundle without the file, so the folder stays empty.
        if (!c.text.empty()) {
            write_file(bundle / "Contents/Info.plist", c.text);
        }
        EXPECT_EQ(restarter_core::_bundle_short_version(bundle.path()), c.version);
    }
}

// An update artefact carries its own version, and only a newer one than the running program
// passes: an older release is signed as well as the newest.
TEST(ArtefactVersion, OnlyANewerVersionThanTheRunningOnePasses) {
    // The expected texts are built from APP_VERSION, so this table does not change with a new
    // release unless the release reaches 99.0.
    const std::string running = restarter_core::APP_VERSION;
    const std::string refusal = "The downloaded thing was not used";
    const struct {
        std::optional<std::string> version;
        std::string error;
    } cases[] = {
        {running + ".1", "(no error)"},
        {"99.0", "(no error)"},
        {running, refusal + ": it is version " + running +
                      ", which is not newer than the running version " + running + "."},
        {"0.9.9", refusal +
                      ": it is version 0.9.9, which is not newer than the running "
                      "version " +
                      running + "."},
        {"latest", refusal +
                       ": it is version latest, which is not newer than the running "
                       "version " +
                       running + "."},
        {std::nullopt, refusal + ": it carries none."},
    };
    for (const auto& c : cases) {
        // The refusal opens each message and is followed by a colon. The last argument is used
        // when there is no version at all, so each caller can say in its own words where the
        // version was expected.
        EXPECT_EQ(error_of([&] {
                      restarter_core::require_newer_than_running(c.version, refusal,
                                                                 "it carries none.");
                  }),
                  c.error)
            << c.version.value_or("(none)");
    }
}

TEST_F(MacInstallTest, AnArchiveWithoutTheBundleAtItsTopLevelIsRefused) {
    const auto before = snapshot(installed);
    // The bundle is one folder too deep, is a file and not a folder, or has another name. The
    // search looks at the top level alone and for the one exact name.
    const std::vector<std::vector<ZipEntry>> archives = {
        {{"dist/BrenvikRestarter.app/Contents/MacOS/BrenvikRestarter", "new", 0100755}},
        {{"BrenvikRestarter.app", "a file, not a folder", 0100644}},
        {{"Other.app/Contents/MacOS/Other", "new", 0100755}},
    };
    // Runs one step past the list on purpose: the index equal to its size, 3, stands for an
    // archive with no entries.
    for (std::size_t i = 0; i <= archives.size(); ++i) {
        const fs::path folder = temp / ("case-" + std::to_string(i));
        fs::create_directories(folder);
        if (i < archives.size()) {
            write_zip(folder / "update.zip", archives[i]);
        } else {
            restarter_test::write_empty_zip(folder / "update.zip");
        }

        EXPECT_EQ(error_of([&] { apply_update(folder / "update.zip", folder, host); }),
                  "Downloaded archive didn't contain BrenvikRestarter.app.")
            << i;
    }
    EXPECT_TRUE(host.attempted().empty()) << "nothing runs before the bundle is found";
    EXPECT_EQ(snapshot(installed), before);
}

TEST_F(MacInstallTest, WithoutAnInstalledBundleNothingIsTouched) {
    const struct {
        // Neither path lies in a .app folder. The second gets an icon below, which makes it a
        // packaged run, so being packaged is not enough on macOS.
        const char* what;
        fs::path executable;
    } cases[] = {
        {"development run", temp / "build/gui/BrenvikRestarter"},
        {"packaged outside a bundle", temp / "opt/Contents/MacOS/BrenvikRestarter"},
    };
    write_file(temp / "opt/Contents/Resources/icon.png", "png");
    for (const auto& c : cases) {
        host.executable = c.executable;
        EXPECT_EQ(error_of([&] { apply_update(archive, tmp_dir, host); }),
                  "Not running from an installed .app bundle.")
            << c.what;
    }
    // The check for an installed bundle comes first: nothing is unpacked and no command is tried,
    // although the archive itself is good.
    EXPECT_FALSE(fs::exists(tmp_dir / "extracted"));
    EXPECT_TRUE(host.attempted().empty());
}

TEST_F(MacInstallTest, TheNewBundleIsMovedAcrossVolumes) {
    // /dev/shm is a memory file system of its own on Linux: a rename from there fails.
    struct stat shm {};
    struct stat here {};
    // Goes on only if both places can be examined, lie on different devices and the second can be
    // written to. On a single device a rename would succeed and the copy would not be tried.
    if (stat("/dev/shm", &shm) != 0 || stat(temp.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || access("/dev/shm", W_OK) != 0) {
        RESTARTER_CANNOT_RUN("no second file system to move across (a writable /dev/shm)");
    }
    // mkdtemp replaces the X characters in place, so it needs a string it may write to. Afterwards
    // the same string holds the folder's name.
    std::string pattern = "/dev/shm/restarter-update-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path other_volume = pattern;
    // The folder lies outside temp and is not removed with it. The destructor does that, even when
    // an exception or a failed assertion leaves the test early.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{other_volume};
    fs::copy_file(archive, other_volume / "update.zip");

    // The host has no failing rename set here; the real file system refuses the move. The result
    // must look the same as after a rename, with modes kept and nothing left at the old place.
    apply_update(other_volume / "update.zip", other_volume, host);

    EXPECT_EQ(read_file(installed / "Contents/MacOS/BrenvikRestarter"), "new binary");
    EXPECT_EQ(fs::status(installed / "Contents/MacOS/BrenvikRestarter").permissions(),
              static_cast<fs::perms>(0755));
    // A mode of 0600 is not what a newly created file usually gets, so finding it here shows that
    // the copy took the modes along.
    EXPECT_EQ(fs::status(installed / "Contents/Resources/new-only.txt").permissions(),
              static_cast<fs::perms>(0600));
    EXPECT_FALSE(fs::exists(installed / "Contents/Resources/old-only.txt"));
    EXPECT_FALSE(fs::exists(other_volume / "extracted" / "BrenvikRestarter.app"));
    EXPECT_EQ(programs_started().back(), "/usr/bin/open");
}

TEST(WindowsInstall, ThisBuildStartsNoInstallerItCannotCheck) {
    TempDir temp;
    FakeHost host("Windows");
    write_file(temp / "BrenvikRestarterSetup.exe", "MZ unsigned");

    // The file is not a signed installer and the host merely claims to be Windows. The refusal
    // must come before any process is tried, which the empty list of attempts confirms.
    const std::string error =
        error_of([&] { apply_update(temp / "BrenvikRestarterSetup.exe", temp.path(), host); });

    EXPECT_THAT(error, StartsWith("The downloaded installer was not started"));
    EXPECT_TRUE(host.attempted().empty());
}

TEST(OtherPlatformsInstall, NothingIsSupported) {
    TempDir temp;
    for (const char* system : {"Linux", "FreeBSD"}) {
        FakeHost host(system);
        // The file passed in does not exist and the message is still the one about the platform,
        // so the system is looked at before the artefact.
        EXPECT_EQ(error_of([&] { apply_update(temp / "x", temp.path(), host); }),
                  "Self-update isn't supported on this platform/run mode.");
        EXPECT_TRUE(host.attempted().empty());
    }
}

} // namespace
