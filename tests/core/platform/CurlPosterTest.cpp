/*
 * Posts to small HTTP servers on the loopback interface and checks what the poster returns against
 * what the server recorded. A 2xx status gives a reply with its body, and other outcomes give an
 * error with a message. Each server is set up with a fixed status and body, so the expected
 * results can be written out in full.
 */
#include "platform/CurlPoster.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/LoopbackHTTPServer.hpp"

namespace ferrow {
namespace {

using test::LoopbackHTTPServer;

TEST(CurlPoster, A2xxReplyIsDeliveredWithItsBody) {
    LoopbackHTTPServer noContent(204, "");
    LoopbackHTTPServer ok(200, "{\"accepted\":2}");
    CurlPoster poster;
    // The NUL is appended as a char because a literal converted to std::string would end at it and
    // lose the tail.
    const std::string body = std::string("{\"_msg\":\"a\"}\n{\"_msg\":\"b\"}\n") + '\0' + "tail";
    auto r = poster.post(ok.url("/insert/jsonline?_stream_fields=session"),
                         {{"Content-Type", "application/stream+json"}, {"AccountID", "0"}}, body, 5);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, (HTTPReply{200, "{\"accepted\":2}"}));
    ASSERT_EQ(ok.requests().size(), 1u);
    const auto req = ok.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/insert/jsonline?_stream_fields=session");
    EXPECT_EQ(req.headers.at("content-type"), "application/stream+json");
    EXPECT_EQ(req.headers.at("accountid"), "0");
    EXPECT_EQ(req.body, body);  // bytes unchanged, the NUL included

    auto empty = poster.post(noContent.url(), {}, "x", 5);
    EXPECT_EQ(empty, Result<HTTPReply>(HTTPReply{204, ""}));
}

TEST(CurlPoster, AnyOtherStatusIsAFailureThatQuotesTheReply) {
    LoopbackHTTPServer server(500, "ingestion broken");
    LoopbackHTTPServer silent(503, "");
    CurlPoster poster;
    // The status appears only in the message, as the error's code stays 0; with an empty body the
    // colon is left out too.
    EXPECT_EQ(poster.post(server.url(), {}, "{}", 5), Result<HTTPReply>(Error{0, "HTTP status 500: ingestion broken"}));
    EXPECT_EQ(poster.post(silent.url(), {}, "{}", 5), Result<HTTPReply>(Error{0, "HTTP status 503"}));
}

TEST(CurlPoster, AServerThatNeverAnswersIsCutOffAtTheTimeout) {
    LoopbackHTTPServer server(200, "late", LoopbackHTTPServer::Mode::hang);
    CurlPoster poster;
    const auto start = std::chrono::steady_clock::now();
    auto r = poster.post(server.url(), {}, "{}", 5);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().message.empty());
    // The lower bound rules out an early failure of another kind; the upper one allows 2 s beyond
    // the 5 s limit.
    EXPECT_GE(elapsed, 4.5);
    EXPECT_LT(elapsed, 7.0);
}

TEST(CurlPoster, BadRequestsFailWithoutReachingTheServer) {
    LoopbackHTTPServer server(200, "ok");
    CurlPoster poster;
    struct Case {
        std::string url;
        std::map<std::string, std::string> headers;
    };
    // The last two carry line breaks in a header's value or name, which would otherwise start a
    // header line of their own.
    const Case cases[] = {
        {"not a url", {}},
        {"", {}},
        {"file:///etc/passwd", {}},
        {server.url(), {{"X-Tag", "a\r\nX-Injected: 1"}}},
        {server.url(), {{"Bad\nName", "v"}}},
    };
    for (const auto& c : cases) {
        auto r = poster.post(c.url, c.headers, "{}", 2);
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_FALSE(r.error().message.empty()) << c.url;
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace ferrow
