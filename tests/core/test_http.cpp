/*
 * Exercises http_get and http_get_streamed end to end against httplib servers started inside the
 * test process. A typical test registers handlers on a TestServer, calls start(), builds its URLs
 * from origin() and compares the status, declared length and bytes it receives with what the
 * handler sent. Large bodies come from pattern(), so the serving side and the expectation compute
 * the same bytes independently from an offset. StreamLog records what a streamed transfer hands
 * on, keeping the order of head and data visible. Handlers run on server threads while the test
 * thread waits for the response, so state they change is locked or atomic.
 */
#include "http.hpp"

#include "https_server.hpp"
#include "platform/host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using restarter_core::Error;
using restarter_core::http_get;
using restarter_core::http_get_streamed;
using restarter_core::HTTP_MAX_BODY_BYTES;
using restarter_core::HTTP_STREAM_CHUNK_BYTES;
using restarter_core::HttpHead;
using restarter_core::HttpRequest;
using restarter_test::TestServer;
using restarter_test::Tls;
using ::testing::HasSubstr;

namespace {

constexpr const char* USER_AGENT = "HttpTest/3.4";

// Members are set by position, so reordering the first three members of HttpRequest changes what
// these values mean. The others keep their defaults, and a test that needs a different limit,
// time-out or keep_https sets it on the returned object.
HttpRequest get(const std::string& url) {
    return HttpRequest{url, USER_AGENT, 5};
}

// Deterministic bytes that cover every value, so a piece delivered twice, dropped or out of
// order changes the concatenation.
std::string pattern(std::size_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t at = offset + i;
        // The product alone repeats every 256 bytes; the shifted term adds one more for each 512
        // bytes passed. Byte 1 is 131, byte 2 is 262 & 0xFF = 6, and byte 512 is 1 where byte 0 is
        // 0. Moving by one served piece of 102400 bytes changes each value by 200, so swapped
        // neighbouring pieces cannot look alike.
        bytes[i] = static_cast<char>((at * 131 + (at >> 9)) & 0xFF);
    }
    return bytes;
}

// Upper bound for one write to the sink, so that a larger body leaves the server in several steps.
constexpr std::size_t SERVED_PIECE_BYTES = 100 * 1024;

// Serves `size` pattern bytes, with a Content-Length or chunked without one.
void serve_pattern(httplib::Response& res, std::size_t size, bool with_length) {
    if (with_length) {
        // httplib calls the provider again with the next offset and the length still to go until
        // `size` bytes are out. A body of 250000 bytes is written as 102400, 102400 and 45200.
        res.set_content_provider(
            size, "application/octet-stream",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::string bytes = pattern(offset, std::min(length, SERVED_PIECE_BYTES));
                return sink.write(bytes.data(), bytes.size());
            });
    } else {
        // `size` is captured by value because the provider runs after the handler, and this
        // function with it, has returned.
        res.set_chunked_content_provider(
            "application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
                // Without a declared length, nothing but done() tells httplib that the body is
                // complete. The offset counts the bytes already written, so it reaches `size`
                // exactly after the last piece.
                if (offset >= size) {
                    sink.done();
                    return true;
                }
                const std::string bytes =
                    pattern(offset, std::min(size - offset, SERVED_PIECE_BYTES));
                // A failed write, for instance because the client hung up at its body limit,
                // returns false and makes httplib give up on the response.
                return sink.write(bytes.data(), bytes.size());
            });
    }
}

// Request details a handler saw, read by the test thread after the response came back.
struct Seen {
    // Guards `values`, which add() extends on a server thread and all() reads on the test thread.
    std::mutex mutex;
    std::vector<std::string> values;

    void add(std::string value) {
        const std::lock_guard lock(mutex);
        values.push_back(std::move(value));
    }
    // Returns a copy, so the caller can examine it after the lock is released.
    std::vector<std::string> all() {
        const std::lock_guard lock(mutex);
        return values;
    }
};

class HttpTest : public ::testing::Test {
protected:
    // GoogleTest runs this once, ahead of the first test of the suite, so the tests share its
    // effect and must not depend on setting it up themselves.
    static void SetUpTestSuite() { restarter_test::trust_test_ca(); }
};

TEST_F(HttpTest, ReturnsBodyAndHeadForEveryStatusOverHttpsAndHttp) {
    for (const Tls tls : {Tls::Trusted, Tls::None}) {
        TestServer server(tls);
        server.server().Get(R"(/status/(\d+))",
                            [](const httplib::Request& req, httplib::Response& res) {
                                res.status = std::stoi(req.matches[1]);
                                res.set_content(std::string("status ") + req.matches[1].str() +
                                                    std::string("\0\xff", 2),
                                                "application/octet-stream");
                            });
        server.start();
        // Error statuses are ordinary results: http_get returns 404 and 500 with their bodies, and
        // keeps its exceptions for requests that could not be completed.
        for (const int status : {200, 404, 500}) {
            SCOPED_TRACE(server.origin() + " status " + std::to_string(status));
            const auto response =
                http_get(get(server.origin() + "/status/" + std::to_string(status)));
            // The explicit length 2 is needed because a string built from the literal alone would
            // stop at the NUL. For 404 the body is 10 characters of text plus these two bytes, so
            // the declared length must be "12"; a client that treats bodies as C strings would
            // lose the tail.
            const std::string expected =
                "status " + std::to_string(status) + std::string("\0\xff", 2);
            EXPECT_EQ(response.head.status, status);
            EXPECT_EQ(response.body, expected);
            EXPECT_EQ(response.head.content_length, std::to_string(expected.size()));
        }
    }
}

TEST_F(HttpTest, SendsTheUserAgentAndNeverDecodesContent) {
    Seen seen;
    // Bytes labelled gzip that are not gzip: a client that decodes would fail or alter them.
    const std::string labelled_gzip = "not gzip at all \x1f\x8b";
    TestServer server; // after what its handler uses, so that it stops serving first
    server.server().Get("/labelled", [&](const httplib::Request& req, httplib::Response& res) {
        // get_header_value gives an empty string for a header that was not sent, which is how the
        // expectations below show that no Accept-Encoding and no Cookie went out.
        seen.add("user-agent=" + req.get_header_value("User-Agent"));
        seen.add("accept-encoding=" + req.get_header_value("Accept-Encoding"));
        seen.add("cookie=" + req.get_header_value("Cookie"));
        seen.add("target=" + req.target);
        res.set_header("Content-Encoding", "gzip");
        res.set_content(labelled_gzip, "text/plain");
    });
    server.start();

    // The escapes must reach the server as written. Decoded on the way, %23 would turn into '#',
    // which starts a fragment and would cut the query short.
    const auto response = http_get(get(server.origin() + "/labelled?a=%20b&c=d%23"));

    EXPECT_EQ(response.body, labelled_gzip);
    EXPECT_THAT(seen.all(), ::testing::ElementsAre(
                                std::string("user-agent=") + USER_AGENT,
                                "accept-encoding=", "cookie=", "target=/labelled?a=%20b&c=d%23"));
}

TEST_F(HttpTest, FollowsRedirectsAndReportsTheFinalResponsesHead) {
    TestServer server;
    // Both redirects carry a body with a length of its own, so a client that let anything from an
    // earlier hop through would show it in the final head or body. Their targets are bare paths,
    // which the client has to resolve against the server's origin.
    server.server().Get("/first", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/second", 301);
        res.set_content("moved permanently, and this body has a length", "text/plain");
    });
    server.server().Get("/second", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/final", 302);
        res.set_content("moved", "text/plain");
    });
    // Chunked, so the final head has no Content-Length although both redirects had one.
    server.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
        serve_pattern(res, 1000, false);
    });
    server.start();

    const auto response = http_get(get(server.origin() + "/first"));

    EXPECT_EQ(response.head.status, 200);
    EXPECT_EQ(response.head.content_length, std::nullopt);
    EXPECT_EQ(response.body, pattern(0, 1000));
}

TEST_F(HttpTest, FollowsTenRedirectsButNotAnEleventh) {
    TestServer server;
    // /hop/N answers with a redirect to /hop/N-1 until it reaches 0, so the number in the address
    // is the number of redirects the client has to follow.
    server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        if (left == 0) {
            res.set_content("arrived", "text/plain");
        } else {
            res.set_redirect("/hop/" + std::to_string(left - 1));
        }
    });
    server.start();

    // Ten redirects mean eleven requests, from /hop/10 down to /hop/0, and still succeed.
    EXPECT_EQ(http_get(get(server.origin() + "/hop/10")).body, "arrived");
    try {
        http_get(get(server.origin() + "/hop/11"));
        ADD_FAILURE() << "an eleventh redirect was followed";
    } catch (const Error& error) {
        // The message names the address the caller asked for, not the hop at which the client gave
        // up.
        EXPECT_THAT(error.what(), HasSubstr(server.origin() + "/hop/11"));
        EXPECT_THAT(error.what(), HasSubstr("redirect"));
    }
}

// Refused schemes, certificates and other misbehaving servers: test_hostile_servers.cpp.

TEST_F(HttpTest, AClosedPortGivesAReadableFailure) {
    std::string origin;
    {
        // Started to obtain a real port, then destroyed at the end of the block, which leaves the
        // origin pointing at a port where this server no longer listens.
        TestServer gone(Tls::None);
        gone.start();
        origin = gone.origin();
    }
    try {
        http_get(get(origin + "/api"));
        ADD_FAILURE() << "a closed port answered";
    } catch (const Error& error) {
        // Just the beginning is compared, since the reason after the colon depends on the system
        // and the HTTP library.
        EXPECT_THAT(error.what(), ::testing::StartsWith("Could not reach " + origin + "/api: "));
    }
}

// What a streaming transfer handed to its callbacks, in order.
struct StreamLog {
    std::vector<HttpHead> heads;
    // Taken from the number of pieces logged when the head arrives. It also stays 0 if no head
    // comes at all, so it means something only together with a check of heads.size().
    std::size_t data_calls_before_head = 0;
    std::vector<std::size_t> piece_sizes;
    std::string data;

    // The returned callbacks hold `this`, so the log must outlive the transfer and stay where it
    // is while one runs.
    std::function<void(const HttpHead&)> on_head() {
        return [this](const HttpHead& head) {
            data_calls_before_head = piece_sizes.size();
            heads.push_back(head);
        };
    }
    std::function<void(std::string_view)> on_data() {
        return [this](std::string_view piece) {
            // Sizes are kept separately because `data` joins the pieces and loses their
            // boundaries. Appending copies the bytes, so the log does not rely on how long the
            // view stays valid.
            piece_sizes.push_back(piece.size());
            data.append(piece);
        };
    }
};

// Kept or streamed, a body ends at the request's limit. A declared length above the limit is
// refused before the head is handed on, so a download never creates its file; without a length,
// the body is handed on up to the limit, and the transfer ends at the first byte beyond it.
TEST_F(HttpTest, TheBodyIsHeldToTheLimitWhetherKeptOrStreamed) {
    TestServer server;
    server.server().Get(
        R"(/(length|chunked)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            serve_pattern(res, std::stoul(req.matches[2]), req.matches[1] == "length");
        });
    server.start();

    struct Case {
        std::size_t limit;
        std::string description;
    };
    // The three limits also pin the wording of the message: a whole number of MiB or KiB is given
    // in that unit, and 1000, which is neither, in bytes.
    const Case cases[] = {
        {HTTP_MAX_BODY_BYTES, "Response body too large (over 8 MiB)"},
        {64 * 1024, "Response body too large (over 64 KiB)"},
        {1000, "Response body too large (over 1000 bytes)"},
    };
    for (const auto& c : cases) {
        for (const std::string framing : {"length", "chunked"}) {
            SCOPED_TRACE(framing + " within " + std::to_string(c.limit));
            // The limit travels with the request, so the same server serves all cases. The
            // references it captures are used within this round of the loop and not beyond it.
            const auto url = [&](std::size_t size) {
                HttpRequest request =
                    get(server.origin() + "/" + framing + "/" + std::to_string(size));
                request.max_body_bytes = c.limit;
                return request;
            };
            // The limit is inclusive: a body of exactly that many bytes is complete and correct,
            // kept or streamed.
            const auto at_cap = http_get(url(c.limit));
            EXPECT_EQ(at_cap.body.size(), c.limit);
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data
            // on a mismatch.
            EXPECT_TRUE(at_cap.body == pattern(0, c.limit));
            StreamLog streamed_at_cap;
            http_get_streamed(url(c.limit), streamed_at_cap.on_head(), streamed_at_cap.on_data());
            EXPECT_TRUE(streamed_at_cap.data == pattern(0, c.limit));

            // One byte too many and an eighth too many: for the limit of 1000 these are 1001 and
            // 1125 bytes.
            for (const std::size_t size : {c.limit + 1, c.limit + c.limit / 8}) {
                try {
                    http_get(url(size));
                    ADD_FAILURE() << size << " bytes were accepted";
                } catch (const Error& error) {
                    EXPECT_EQ(error.what(), c.description);
                }
                StreamLog over;
                try {
                    http_get_streamed(url(size), over.on_head(), over.on_data());
                    ADD_FAILURE() << size << " bytes were streamed";
                } catch (const Error& error) {
                    EXPECT_EQ(error.what(), c.description);
                }
                if (framing == "length") {
                    EXPECT_TRUE(over.heads.empty()) << "the head of a body declared too large";
                    EXPECT_TRUE(over.data.empty());
                } else {
                    // The size is unknown until the limit is passed, so the head has already been
                    // handed on. Of 1125 chunked bytes with a limit of 1000, the callback gets
                    // exactly the first 1000 before the Error; whoever stores them must be ready
                    // to discard a partial body.
                    EXPECT_EQ(over.heads.size(), 1u);
                    EXPECT_TRUE(over.data == pattern(0, c.limit)) << over.data.size() << " bytes";
                }
            }
        }
    }
}

// An https request kept on https follows redirects to https addresses only; a redirect to
// plain HTTP fails before anything is asked of the plain server. Without the rule, or for a
// request that is not https in the first place, redirects go where they lead.
TEST_F(HttpTest, ARequestKeptOnHttpsIsNeverRedirectedToPlainHttp) {
    // Atomic because the handler counts on a server thread, and declared before the server so that
    // it outlives the handler's reference to it.
    std::atomic<int> plain_requests = 0;
    TestServer plain(Tls::None);
    plain.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        ++plain_requests;
        res.set_content("plain", "text/plain");
    });
    plain.start();
    TestServer secure;
    const std::string plain_file = plain.origin() + "/file";
    secure.server().Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain_file);
    });
    secure.server().Get("/to-secure", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/file");
    });
    secure.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    secure.start();
    const std::string to_plain = secure.origin() + "/to-plain";
    // Spelled out in full so that both the address asked for and the refused target have to appear
    // in the message, the same for kept and streamed requests.
    const std::string refused = "Request to " + to_plain + " failed: it redirects to " +
                                plain_file + ", which is not an https address";

    HttpRequest kept = get(to_plain);
    kept.keep_https = true;
    try {
        http_get(kept);
        ADD_FAILURE() << "the redirect to plain HTTP was followed";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), refused);
    }
    StreamLog streamed;
    try {
        http_get_streamed(kept, streamed.on_head(), streamed.on_data());
        ADD_FAILURE() << "the streamed redirect to plain HTTP was followed";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), refused);
    }
    // The redirect's own head is not passed to the caller either; on_head stays silent when the
    // redirect is refused.
    EXPECT_TRUE(streamed.heads.empty());
    // Has to stand before the cases below, two of which really do fetch the plain file and raise
    // the counter.
    EXPECT_EQ(plain_requests, 0);

    // One case for each way past the rule: a redirect that stays on https, an https request
    // without keep_https, and a request with keep_https whose own address is plain HTTP.
    const struct {
        std::string url;
        bool keep_https;
        const char* body;
    } followed[] = {
        {secure.origin() + "/to-secure", true, "secure"},
        {to_plain, false, "plain"},
        {plain_file, true, "plain"},
    };
    for (const auto& c : followed) {
        HttpRequest request = get(c.url);
        request.keep_https = c.keep_https;
        EXPECT_EQ(http_get(request).body, c.body) << c.url << " keep_https " << c.keep_https;
    }
}

TEST_F(HttpTest, StreamsTheBodyInBoundedPiecesAfterTheHead) {
    TestServer server;
    // 3158073 bytes, deliberately no multiple of the served piece: 30 full writes and a last one
    // of 86073 bytes.
    const std::size_t size = 3 * 1024 * 1024 + 12345;
    server.server().Get("/artefact", [&](const httplib::Request&, httplib::Response& res) {
        serve_pattern(res, size, true);
    });
    // Sets a status and no content, for which httplib sends a Content-Length of 0.
    server.server().Get("/empty",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();

    StreamLog log;
    // The same head is available twice, through on_head before the data and as the return value
    // after the transfer.
    const HttpHead head =
        http_get_streamed(get(server.origin() + "/artefact"), log.on_head(), log.on_data());

    ASSERT_EQ(log.heads.size(), 1u);
    EXPECT_EQ(log.data_calls_before_head, 0u);
    EXPECT_EQ(log.heads[0].status, 200);
    EXPECT_EQ(log.heads[0].content_length, std::to_string(size));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.content_length, std::to_string(size));
    EXPECT_TRUE(log.data == pattern(0, size)) << "streamed " << log.data.size() << " bytes";
    // More than one piece shows that the body was passed on as it came instead of being collected
    // first. The loop below then holds each piece to the chunk size, however much the server wrote
    // at once, and rules out empty pieces.
    EXPECT_GT(log.piece_sizes.size(), 1u);
    for (const std::size_t piece : log.piece_sizes) {
        EXPECT_GT(piece, 0u);
        EXPECT_LE(piece, HTTP_STREAM_CHUNK_BYTES);
    }

    // No body at all: the head still arrives, once, after the transfer.
    StreamLog empty;
    http_get_streamed(get(server.origin() + "/empty"), empty.on_head(), empty.on_data());
    ASSERT_EQ(empty.heads.size(), 1u);
    EXPECT_EQ(empty.heads[0].status, 404);
    EXPECT_EQ(empty.heads[0].content_length, "0");
    EXPECT_TRUE(empty.piece_sizes.empty());
}

TEST_F(HttpTest, ACallbacksExceptionAbortsTheStreamAndReachesTheCaller) {
    // Derives from neither Error nor std::exception, so catching it below proves that the
    // callback's exception reaches the caller with its type and value intact, not translated into
    // an Error.
    struct Abandoned {
        long status;
    };
    TestServer server;
    server.server().Get(R"(/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        serve_pattern(res, 2 * 1024 * 1024, true);
    });
    server.start();

    // Refusing an error status in on_head: not one byte of its body is handed on.
    std::size_t data_calls = 0;
    try {
        http_get_streamed(
            get(server.origin() + "/404"),
            [](const HttpHead& head) {
                if (head.status != 200) {
                    throw Abandoned{head.status};
                }
            },
            [&](std::string_view) { ++data_calls; });
        ADD_FAILURE() << "the exception from on_head was lost";
    } catch (const Abandoned& abandoned) {
        EXPECT_EQ(abandoned.status, 404);
    }
    EXPECT_EQ(data_calls, 0u);

    // A sink that fails (a full disk, say) stops the transfer at that piece.
    data_calls = 0;
    // The 2 MiB body takes 21 writes on the server, yet the counter, reset just before, must end
    // at 1: after a throw the callback is not called again.
    EXPECT_THROW(http_get_streamed(
                     get(server.origin() + "/200"), [](const HttpHead&) {},
                     [&](std::string_view) {
                         ++data_calls;
                         throw Error("No space left on device");
                     }),
                 Error);
    EXPECT_EQ(data_calls, 1u);
}

TEST_F(HttpTest, AConnectionClosedRightAfterTheHeadersStillDeliversTheHead) {
    TestServer server;
    server.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        // Declares 100 bytes and delivers none, so the client receives a complete head and then
        // the end of the connection.
        res.set_content_provider(100, "application/octet-stream",
                                 [](std::size_t, std::size_t, httplib::DataSink&) {
                                     return false; // closes the connection before any byte
                                 });
    });
    server.start();

    StreamLog log;
    try {
        http_get_streamed(get(server.origin() + "/cut"), log.on_head(), log.on_data());
        ADD_FAILURE() << "a body cut off before its first byte was complete";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), HasSubstr(server.origin() + "/cut"));
    }
    // The head was handed on although the transfer then failed. A call of on_head therefore says
    // nothing about whether the body will be complete; only a normal return does.
    ASSERT_EQ(log.heads.size(), 1u);
    EXPECT_EQ(log.heads[0].status, 200);
    EXPECT_EQ(log.heads[0].content_length, "100");
    EXPECT_TRUE(log.piece_sizes.empty());
}

// The time-out is about silence: a slow trickle goes on for as long as it lasts, and only a
// pause as long as the time-out ends the request.
TEST_F(HttpTest, OnlyASilenceAsLongAsTheTimeOutEndsATransfer) {
    using namespace std::chrono_literals;
    TestServer server;
    // /trickle/{bytes}/{final pause in ms}: a byte every 1.5 s, under a byte per second on
    // average but never silent for 4 s, then the pause, then the end.
    server.server().Get(
        R"(/trickle/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // Both values are copied out of the request here and into the provider below, because
            // the provider is still running after the handler has returned.
            const std::size_t bytes = std::stoul(req.matches[1]);
            const auto final_pause = std::chrono::milliseconds(std::stoi(req.matches[2]));
            res.set_chunked_content_provider(
                "text/plain", [bytes, final_pause](std::size_t offset, httplib::DataSink& sink) {
                    // The offset equals the number of bytes sent, one per call. The final pause
                    // comes after the last byte and before the end of the body, so the client sees
                    // it as silence in an unfinished transfer.
                    if (offset == bytes) {
                        std::this_thread::sleep_for(final_pause);
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(1500ms);
                    return sink.write("x", 1);
                });
        });
    server.start();

    // The gaps stay seconds away from the time-out either way, so that a loaded machine that
    // wakes a thread late cannot turn one outcome into the other.
    HttpRequest trickle = get(server.origin() + "/trickle/3/0");
    // Three bytes take 4.5 s in all, longer than the time-out of 4 s, but the longest silence is
    // 1.5 s. A limit on the total time would fail here.
    trickle.timeout_seconds = 4;
    EXPECT_EQ(http_get(trickle).body, "xxx");

    // One byte after 1.5 s, then 7 s of nothing: the time-out of 4 s counts from that byte and
    // runs out well before the server ends the body.
    HttpRequest stalls = get(server.origin() + "/trickle/1/7000");
    stalls.timeout_seconds = 4;
    try {
        http_get(stalls);
        ADD_FAILURE() << "a transfer silent for longer than its time-out went on";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), "Timed out after 4 s without data from " + stalls.url);
    }
}

TEST_F(HttpTest, ServesManyThreadsAtOnce) {
    TestServer server;
    server.server().Get(R"(/echo/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("echo " + req.matches[1].str(), "text/plain");
    });
    server.start();

    constexpr int threads = 6;
    constexpr int requests_each = 4;
    // Sized before the first thread starts, so the outer vector never moves. Each worker appends
    // to its own bodies[t], which is why no lock is needed.
    std::vector<std::vector<std::string>> bodies(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is copied because the loop goes on changing it while the worker runs; the rest is
        // captured by reference and stays alive until the joins below.
        workers.emplace_back([&, t] {
            for (int r = 0; r < requests_each; ++r) {
                // Gives each request a number of its own from 0 to 23, for example 2 * 4 + 3 = 11,
                // so a response delivered to the wrong thread shows up as a wrong body.
                const int n = t * requests_each + r;
                // An exception leaving a thread function would end the whole test program. Storing
                // its text instead also fills the slot, so the indexing below stays valid and the
                // mismatch prints the reason.
                try {
                    bodies[t].push_back(
                        http_get(get(server.origin() + "/echo/" + std::to_string(n))).body);
                } catch (const Error& error) {
                    bodies[t].push_back(error.what());
                }
            }
        });
    }
    // All workers must be finished before the test thread reads what they stored.
    for (auto& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        for (int r = 0; r < requests_each; ++r) {
            EXPECT_EQ(bodies[t][r], "echo " + std::to_string(t * requests_each + r));
        }
    }
}

} // namespace
