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

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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
    TempDir temp;
    fs::path manifest_file = temp / "manifest.json";
    fs::path downloads = temp / "downloads";
    fs::path request_log = temp / "requests.log";
    std::unique_ptr<DevServiceProcess> service;

    UpdateServiceTest() {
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
    void publish(const std::string& manifest_text) { write_file(manifest_file, manifest_text); }

    struct LoggedRequest {
        std::string target;
        std::string user_agent;
    };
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

    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->dump(), R"({"version":"1.3.0"})");
    const auto logged = requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "/api/restarter-version.php");
    EXPECT_EQ(logged[0].user_agent, "BrenvikRestarter/1.2.0");
}

TEST_F(UpdateServiceTest, EveryFailureIsTheSameAsNothingNewer) {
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

    EXPECT_FALSE(check_for_update("https://127.0.0.1:9").has_value()) << "nothing listening";
    EXPECT_FALSE(check_for_update("https://no-such-host.invalid").has_value()) << "no such host";
    EXPECT_FALSE(check_for_update("not a url").has_value()) << "unusable address";
}

TEST(UpdateCheck, AnErrorStatusIsNothingEvenWithANewerManifest) {
    restarter_test::trust_test_ca();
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
    const std::string payload = random_bytes(3 * 1024 * 1024 + 5);
    write_file(downloads / "setup.exe", payload);
    write_file(downloads / "empty.bin", "");
    const fs::path dest = temp / "out" / "file";
    fs::create_directories(dest.parent_path());

    const struct {
        const char* query;
        const char* file;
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
        const std::string error = error_of([&] {
            download_file(download_url("setup.exe?truncate=" + std::to_string(sent)), dest);
        });

        EXPECT_EQ(error,
                  "Download incomplete: got " + std::to_string(sent) + " bytes, expected 3145733");
        ASSERT_TRUE(fs::exists(dest));
        EXPECT_TRUE(read_file(dest) == payload.substr(0, sent));
    }
}

TEST_F(UpdateServiceTest, AChunkedBodyCutShortIsAFailureToo) {
    write_file(downloads / "setup.exe", random_bytes(1024 * 1024));
    const fs::path dest = temp / "setup.exe";

    const std::string error =
        error_of([&] { download_file(download_url("setup.exe?no_length=1&truncate=1000"), dest); });

    EXPECT_THAT(error, Not(StartsWith("Download incomplete")));
    EXPECT_NE(error, "(no error)");
}

TEST_F(UpdateServiceTest, AnErrorStatusFailsBeforeAnyFileIsCreated) {
    const fs::path dest = temp / "setup.exe";
    EXPECT_THAT(error_of([&] { download_file(download_url("missing.exe"), dest); }),
                HasSubstr("HTTP 404"));
    EXPECT_FALSE(fs::exists(dest));

    write_file(dest, "kept");
    EXPECT_THAT(error_of([&] { download_file(download_url("../outside"), dest); }),
                HasSubstr("HTTP 40"));
    EXPECT_EQ(read_file(dest), "kept");
}

TEST_F(UpdateServiceTest, AFileThatCannotBeCreatedIsAFailure) {
    write_file(downloads / "setup.exe", "MZ");

    EXPECT_THAT(error_of([&] { download_file(download_url("setup.exe"), temp / "no/such/dir/f"); }),
                HasSubstr("Could not create"));
}

TEST_F(UpdateServiceTest, DownloadsThePlatformsArtefactIntoTheFolder) {
    write_file(downloads / "win/setup-1.3.0.exe", "windows installer");
    write_file(downloads / "mac/update.zip", "mac archive");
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

        const fs::path downloaded = download_update(manifest, folder, host);

        EXPECT_EQ(downloaded, folder / c.file);
        EXPECT_EQ(read_file(downloaded), c.content);
    }
    for (const auto& request : requests()) {
        EXPECT_EQ(request.user_agent, "BrenvikRestarter/1.2.0");
    }
}

TEST_F(UpdateServiceTest, AManifestWithoutTheAddressFailsBeforeAnyRequest) {
    const std::string address = download_url("setup.exe");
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
        EXPECT_THAT(error_of([&] { download_update(c.manifest, temp.path(), host); }),
                    HasSubstr(c.names))
            << c.manifest.dump();
    }
    EXPECT_EQ(download_requests(), 0u);
    EXPECT_TRUE(fs::is_empty(downloads));
}

TEST_F(UpdateServiceTest, OtherPlatformsDownloadNothing) {
    const ordered_json manifest = {{"downloads", {{"windows", download_url("a")}}}};
    for (const char* system : {"Linux", "FreeBSD", ""}) {
        FakeHost host(system);
        EXPECT_EQ(error_of([&] { download_update(manifest, temp.path(), host); }),
                  "Self-update isn't supported on this platform/run mode.");
    }
    EXPECT_EQ(download_requests(), 0u);
}

// --- Where self-update is possible ----------------------------------------------------------

TEST(SelfUpdate, PossibleOnWindowsAndFromAMacBundleOnly) {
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
        if (*c.icon != '\0') {
            write_file(root / c.icon, "png");
        }
        const bool expected_possible = c.bundle != nullptr;

        EXPECT_EQ(can_self_update(host, "CN=Brenvik AS"), expected_possible);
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
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
        std::string description = std::to_string(mode);
        if (entry.is_regular_file()) {
            description += " " + read_file(entry.path());
        }
        files[fs::relative(entry.path(), root).string()] = description;
    }
    return files;
}

constexpr const char* TEAM = "TEAM123456";

// A macOS installation on real folders: an installed bundle under another name, a downloaded
// archive, and a fake Host that answers xattr and codesign and notes what the disk looked like
// at each command and at each program it starts.
class MacInstallTest : public ::testing::Test {
protected:
    TempDir temp;
    FakeHost host{"Darwin"};
    fs::path installed = temp / "Applications" / "BrenvikRestarter 2.app";
    fs::path tmp_dir = temp / "update";
    fs::path archive = tmp_dir / "brenvik-restarter-macos.zip";
    fs::path new_bundle = tmp_dir / "extracted" / "BrenvikRestarter.app";

    // What codesign reports.
    std::string installed_team = TEAM;
    std::string new_team = TEAM;
    restarter_core::CommandOutput verify_result{0, ""};
    restarter_core::CommandOutput display_installed_failure{0, ""};

    // One line per command or started program: what ran, and which version the installed
    // bundle was at that moment.
    std::vector<std::string> events;
    // The installed bundle and the extracted one, as they were when `open` started.
    std::map<std::string, std::string> installed_at_open;
    bool new_bundle_left_at_open = false;

    MacInstallTest() {
        write_file(installed / "Contents/MacOS/BrenvikRestarter", "old binary");
        write_file(installed / "Contents/Resources/icon.png", "png");
        write_file(installed / "Contents/Resources/old-only.txt", "old");
        host.executable = installed / "Contents/MacOS/BrenvikRestarter";
        fs::create_directories(tmp_dir);
        write_zip(
            archive,
            {
                {"BrenvikRestarter.app/", "", 040755},
                {"BrenvikRestarter.app/Contents/MacOS/BrenvikRestarter", "new binary", 0100755},
                {"BrenvikRestarter.app/Contents/Resources/icon.png", "new png", 0100644},
                {"BrenvikRestarter.app/Contents/Resources/new-only.txt", "new", 0100600},
            });
        host.command_handler = [this](const std::vector<std::string>& argv) {
            return answer(argv);
        };
        host.start_handler = [this](const fs::path& program, const std::vector<std::string>& args) {
            events.push_back("start " + program.string() + " " +
                             (args.empty() ? "" : target_of(args.back())) + installed_state());
            if (program == "/usr/bin/open") {
                installed_at_open = snapshot(installed);
                new_bundle_left_at_open = fs::exists(new_bundle);
            }
        };
    }

    std::string installed_state() const {
        const fs::path binary = installed / "Contents/MacOS/BrenvikRestarter";
        const std::string content = fs::exists(binary) ? read_file(binary) : "";
        return content == "old binary"   ? " (installed: old)"
               : content == "new binary" ? " (installed: new)"
                                         : " (installed: missing)";
    }

    std::string target_of(const std::string& argument) const {
        return argument == installed.string()    ? "installed"
               : argument == new_bundle.string() ? "new"
                                                 : argument;
    }

    restarter_core::CommandOutput answer(const std::vector<std::string>& argv) {
        const std::string state = installed_state();
        const std::string target = target_of(argv.back());
        if (argv[0] == "xattr") {
            events.push_back("xattr " + argv[1] + " " + target + state);
            return {1, "xattr: some attribute could not be removed"}; // ignored
        }
        if (argv[0] == "/usr/bin/codesign" && argv[1] == "--display") {
            events.push_back("codesign --display " + target + state);
            if (target == "installed" && display_installed_failure.status != 0) {
                return display_installed_failure;
            }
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

TEST_F(MacInstallTest, ChecksThenReplacesTheBundleUnderItsOwnNameAndOpensIt) {
    apply_update(archive, tmp_dir, host);

    // Checked while the old version is still in place; opened only once the new one has
    // taken its place whole.
    EXPECT_THAT(events, ElementsAre("xattr -cr new (installed: old)",
                                    "codesign --display installed (installed: old)",
                                    "codesign --verify new (installed: old)",
                                    "codesign --display new (installed: old)",
                                    "start /usr/bin/open installed (installed: new)"));
    const auto started = host.started();
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back().program, "/usr/bin/open");
    EXPECT_EQ(started.back().args, std::vector<std::string>{installed.string()});
    EXPECT_EQ(installed_at_open, snapshot(installed)) << "open started before the move finished";
    EXPECT_FALSE(new_bundle_left_at_open);
    // The verification holds the new bundle to Apple's chain and the running team.
    const auto& verify = started[2];
    EXPECT_EQ(verify.args,
              (std::vector<std::string>{
                  "--verify", "--deep", "--strict", "-R",
                  "=anchor apple generic and certificate leaf[subject.OU] = \"TEAM123456\"",
                  new_bundle.string()}));

    // Replaced whole, under the installed bundle's own name, with the archive's modes.
    EXPECT_EQ(read_file(installed / "Contents/MacOS/BrenvikRestarter"), "new binary");
    EXPECT_EQ(fs::status(installed / "Contents/MacOS/BrenvikRestarter").permissions(),
              static_cast<fs::perms>(0755));
    EXPECT_EQ(read_file(installed / "Contents/Resources/new-only.txt"), "new");
    EXPECT_FALSE(fs::exists(installed / "Contents/Resources/old-only.txt"));
    EXPECT_FALSE(fs::exists(installed.parent_path() / "BrenvikRestarter.app"));
    EXPECT_FALSE(fs::exists(new_bundle));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1)
        << "the previous version is removed once the new one runs";
}

TEST_F(MacInstallTest, AVersionThatFailsItsCheckLeavesTheInstalledBundleUntouched) {
    const auto before = snapshot(installed);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* description;
    };
    const Case cases[] = {
        {"invalid signature",
         [this] {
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
        {"xattr cannot start", [this] { host.refuse_to_start.insert("xattr"); },
         "Could not start xattr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        verify_result = {0, ""};
        installed_team = new_team = TEAM;
        display_installed_failure = {0, ""};
        host.refuse_to_start.clear();
        c.arrange();
        const fs::path folder = temp / (std::string("update-") + c.what);
        fs::create_directories(folder);
        fs::copy_file(archive, folder / "update.zip");

        EXPECT_THAT(error_of([&] { apply_update(folder / "update.zip", folder, host); }),
                    HasSubstr(c.description));

        EXPECT_EQ(snapshot(installed), before);
    }
    for (const std::string& program : programs_started()) {
        EXPECT_NE(program, "/usr/bin/open");
    }
}

// The installed bundle is put aside, the new one moved in and opened, and only then is the old
// one removed. A failure at any step puts the installed version back as it was, with nothing
// left beside it; only when that is impossible too does the failure say so, and where the
// previous version is.
TEST_F(MacInstallTest, AFailureAtAnyStepOfTheSwapPutsTheInstalledVersionBack) {
    const auto before = snapshot(installed);
    const fs::path aside = installed.parent_path() / ".BrenvikRestarter 2.app.previous";
    struct Case {
        const char* step;
        std::function<void()> arrange;
        const char* description;
        bool restored;
    };
    const Case cases[] = {
        {"moving the installed version aside",
         [&] { host.failing_renames[installed] = std::errc::permission_denied; },
         "Could not move the installed version aside: Permission denied", true},
        {"moving the new version in",
         [&] { host.failing_renames[new_bundle] = std::errc::io_error; },
         "Could not move the new version to", true},
        {"copying the new version in from another volume",
         [&] {
             host.failing_renames[new_bundle] = std::errc::cross_device_link;
             // A named pipe is no file to copy: the copy fails part-way through.
             ASSERT_EQ(mkfifo((new_bundle / "Contents/Resources/pipe").c_str(), 0600), 0);
         },
         "Could not move the new version to", true},
        {"starting the new version", [&] { host.refuse_to_start.insert("/usr/bin/open"); },
         "Could not start /usr/bin/open", true},
        {"putting the installed version back",
         [&] {
             host.failing_renames[new_bundle] = std::errc::io_error;
             host.failing_renames[aside] = std::errc::io_error;
         },
         "The previous version could not be put back", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(installed);
        fs::remove_all(aside);
        write_file(installed / "Contents/MacOS/BrenvikRestarter", "old binary");
        write_file(installed / "Contents/Resources/icon.png", "png");
        write_file(installed / "Contents/Resources/old-only.txt", "old");
        host.failing_renames.clear();
        host.refuse_to_start.clear();
        fs::remove_all(tmp_dir / "extracted");
        events.clear();
        // The archive is extracted before the swap; the case may then spoil what it extracted.
        host.command_handler = [&](const std::vector<std::string>& argv) {
            if (argv[0] == "xattr") {
                c.arrange();
            }
            return answer(argv);
        };

        bool not_restored = false;
        std::string description;
        try {
            apply_update(archive, tmp_dir, host);
        } catch (const restarter_core::PreviousVersionNotRestored& failure) {
            not_restored = true;
            description = failure.what();
        } catch (const Error& failure) {
            description = failure.what();
        }

        EXPECT_THAT(description, HasSubstr(c.description));
        EXPECT_EQ(not_restored, !c.restored);
        if (c.restored) {
            EXPECT_EQ(snapshot(installed), before);
            EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
        } else {
            EXPECT_THAT(description, HasSubstr("it is at " + aside.string()));
            EXPECT_EQ(snapshot(aside), before) << "the previous version is kept whole";
        }
    }
}

TEST_F(MacInstallTest, AnArchiveWithoutTheBundleAtItsTopLevelIsRefused) {
    const auto before = snapshot(installed);
    const std::vector<std::vector<ZipEntry>> archives = {
        {{"dist/BrenvikRestarter.app/Contents/MacOS/BrenvikRestarter", "new", 0100755}},
        {{"BrenvikRestarter.app", "a file, not a folder", 0100644}},
        {{"Other.app/Contents/MacOS/Other", "new", 0100755}},
    };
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
    EXPECT_FALSE(fs::exists(tmp_dir / "extracted"));
    EXPECT_TRUE(host.attempted().empty());
}

TEST_F(MacInstallTest, TheNewBundleIsMovedAcrossVolumes) {
    // /dev/shm is a memory file system of its own on Linux: a rename from there fails.
    struct stat shm {};
    struct stat here {};
    if (stat("/dev/shm", &shm) != 0 || stat(temp.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || access("/dev/shm", W_OK) != 0) {
        RESTARTER_CANNOT_RUN("no second file system to move across (a writable /dev/shm)");
    }
    std::string pattern = "/dev/shm/restarter-update-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path other_volume = pattern;
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{other_volume};
    fs::copy_file(archive, other_volume / "update.zip");

    apply_update(other_volume / "update.zip", other_volume, host);

    EXPECT_EQ(read_file(installed / "Contents/MacOS/BrenvikRestarter"), "new binary");
    EXPECT_EQ(fs::status(installed / "Contents/MacOS/BrenvikRestarter").permissions(),
              static_cast<fs::perms>(0755));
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

    const std::string error =
        error_of([&] { apply_update(temp / "BrenvikRestarterSetup.exe", temp.path(), host); });

    EXPECT_THAT(error, StartsWith("The downloaded installer was not started"));
    EXPECT_TRUE(host.attempted().empty());
}

TEST(OtherPlatformsInstall, NothingIsSupported) {
    TempDir temp;
    for (const char* system : {"Linux", "FreeBSD"}) {
        FakeHost host(system);
        EXPECT_EQ(error_of([&] { apply_update(temp / "x", temp.path(), host); }),
                  "Self-update isn't supported on this platform/run mode.");
        EXPECT_TRUE(host.attempted().empty());
    }
}

} // namespace
