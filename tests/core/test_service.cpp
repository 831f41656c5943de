/*
 * Checks how user names are written into the service's addresses, then how check_status sends its
 * request and reads the reply of a local test server. The fixture's handler picks a canned answer
 * by the user name it receives, so a test chooses a reply by choosing a name. What the handler saw
 * of the request is kept in two strings under a mutex, since the handler and the test body may run
 * on different threads.
 */
#include "service.hpp"

#include "https_server.hpp"
#include "platform/host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

using restarter_core::check_status;
using restarter_core::encode_username;
using restarter_core::Error;
using restarter_core::status_url;
using restarter_core::surf_url;
using restarter_test::TestServer;
using ::testing::HasSubstr;

namespace {

// Escaping works on bytes, not characters: the euro sign's three bytes E2 82 AC become %E2%82%AC.
// The slash stays as it is, and a percent sign in the name is escaped like any other byte, to %25.
TEST(EncodeUsername, KeepsUnreservedCharactersAndEscapesEveryOtherByte) {
    const struct {
        std::string username;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09_.-~/", "AZaz09_.-~/"},
        {"john doe#x\xC3\xA9", "john%20doe%23x%C3%A9"},
        {"a+b&c=d?e%f", "a%2Bb%26c%3Dd%3Fe%25f"},
        {"\x7F\x01\xFF", "%7F%01%FF"},
        {"\xE2\x82\xAC", "%E2%82%AC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_username(c.username), c.encoded) << c.username;
    }
}

TEST(ServiceUrls, EncodeTheStatusQueryButNotTheSurfLink) {
    EXPECT_EQ(status_url("https://svc.example", "john doe"),
              "https://svc.example/api/surf-status.php?username=john%20doe");
    // The surf link keeps the raw space, where the status query has %20.
    EXPECT_EQ(surf_url("https://svc.example", "john doe"), "https://svc.example/surf/john doe");
}

class CheckStatus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { restarter_test::trust_test_ca(); }

    void SetUp() override {
        server_.server().Get("/api/surf-status.php",
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 {
                                     // The inner block releases the lock before the answer is
                                     // made; it guards just the two recorded strings.
                                     const std::lock_guard lock(seen_mutex_);
                                     seen_user_agent_ = req.get_header_value("User-Agent");
                                     seen_target_ = req.target;
                                 }
                                 answer(req.get_param_value("username"), res);
                             });
        server_.start();
    }

    // A name not listed here, such as the escaped one in the first test, gets the ordinary status.
    void answer(const std::string& username, httplib::Response& res) {
        if (username == "ghost") {
            res.status = 404;
            res.set_content(R"({"ok": false, "error": "Unknown user ghost"})", "application/json");
        } else if (username == "broken") {
            res.status = 500;
            res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
        } else if (username == "list") {
            res.set_content("[1, 2]", "application/json");
        } else {
            res.set_content(R"({"ok": true, "stalled": false, "seconds_since_activity": 12})",
                            "application/json");
        }
    }

    std::string origin() const { return server_.origin(); }

    std::mutex seen_mutex_;
    std::string seen_user_agent_;
    std::string seen_target_;
    TestServer server_; // last, so it stops before the members its handler uses go away
};

TEST_F(CheckStatus, SendsTheEncodedUsernameAndItsOwnUserAgent) {
    const auto status = check_status(origin(), "john doe#x\xC3\xA9");

    EXPECT_EQ(status.dump(), R"({"ok":true,"stalled":false,"seconds_since_activity":12})");
    const std::lock_guard lock(seen_mutex_);
    EXPECT_EQ(seen_user_agent_, "BrenvikRestarter/1.0");
    EXPECT_EQ(seen_target_, "/api/surf-status.php?username=john%20doe%23x%C3%A9");
}

TEST_F(CheckStatus, ReadsJsonOfAnyKindAndStatusButNothingElse) {
    struct Case {
        std::string username;
        std::optional<std::string> json;    // the value returned, as compact JSON
        std::vector<std::string> fragments; // or pieces of the failure's description
    };
    const Case cases[] = {
        {"ghost", R"({"ok":false,"error":"Unknown user ghost"})", {}},
        {"list", "[1,2]", {}},
        {"broken", std::nullopt, {"HTTP 500", "Not valid JSON", "line 1, column 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username);
        try {
            // The ghost reply has status 404 and is still returned, because its body parses as
            // JSON. The broken reply is HTML, so its failure must name both the status and the
            // parse error.
            const auto status = check_status(origin(), c.username);
            EXPECT_EQ(std::optional(status.dump()), c.json);
        } catch (const Error& error) {
            // A failure is right only for a case without json; its listed fragments must then
            // occur in the message.
            EXPECT_FALSE(c.json) << error.what();
            for (const auto& fragment : c.fragments) {
                EXPECT_THAT(error.what(), HasSubstr(fragment));
            }
        }
    }
}

// Bodies that are not UTF-8 JSON, silences and trickles: test_hostile_servers.cpp.

} // namespace
