/*
 * Checks how log shipping chooses where records go, how it shapes a request, and how live posting
 * behaves when the server answers well or badly. The resolve tests are plain calls over preference
 * text, while the LiveShipped tests send real HTTP posts through CurlPoster to a loopback server.
 * Those tests keep one order: configure(), ship(), then drain(), and only then look at the
 * server's requests or at lines(). Where a pause matters, a hand-driven clock replaces waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/LiveShipped.hpp"
#include "platform/LogShipping.hpp"
#include "platform/CurlPoster.hpp"
#include "support/LoopbackHTTPServer.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using ferrow::test::LoopbackHTTPServer;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const LogShipping::Endpoint kMaker{"https://logs.example.net", kToken};

// value() is taken without a check, so the text passed in must be a valid JSON object.
JSONObject prefs(const std::string& text) { return parseJSONObject(text).value(); }

TEST(LogShippingResolve, SwitchOwnServerAndMakerEndpoint) {
    const LogShipping::Target maker{kMaker.url, {{"Authorization", "Bearer " + kToken}}, true};
    struct Case {
        std::string prefs;
        std::optional<LogShipping::Target> target;
    };
    const std::vector<Case> cases{
        {"{}", maker},
        {R"({"send_logs_to_bw": true, "victorialogs_url": "http://own:9428"})", maker},
        {R"({"send_logs_to_bw": "false", "victorialogs_url": "http://own:9428"})", maker},
        {R"({"send_logs_to_bw": 0})", maker},
        {R"({"send_logs_to_bw": false})", std::nullopt},
        {R"({"send_logs_to_bw": false, "victorialogs_url": " \t\r\n"})", std::nullopt},
        {R"({"send_logs_to_bw": false, "victorialogs_url": "ftp://own"})", std::nullopt},
        {R"({"send_logs_to_bw": false, "victorialogs_url": 9428})", std::nullopt},
        {R"({"send_logs_to_bw": false, "victorialogs_url": " HTTP://Logs.Local:9428\n"})",
         LogShipping::Target{"HTTP://Logs.Local:9428", {}, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(LogShipping::resolve(prefs(c.prefs), kMaker), c.target) << c.prefs;

    // Without a configured maker endpoint the default ships nowhere; the
    // pilot's own server still works.
    EXPECT_EQ(LogShipping::resolve(prefs("{}"), std::nullopt), std::nullopt);
    EXPECT_EQ(LogShipping::resolve(prefs(R"({"send_logs_to_bw": false, "victorialogs_url": "http://own"})"),
                                   std::nullopt),
              (LogShipping::Target{"http://own", {}, false}));
}

TEST(LogShippingResolve, MakerEndpointComesFromSettingsOnly) {
    test::TempFolder tmp;
    const auto file = tmp / "log-shipping.json";
    EXPECT_FALSE(LogShipping::brantwellEndpoint(prefs("{}"), file)) << "nothing built in";

    test::writeFile(file, R"({"url": "https://ingest.example.net", "token": ")" + kToken + "\"}");
    auto e = LogShipping::brantwellEndpoint(prefs("{}"), file);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->url, "https://ingest.example.net");
    EXPECT_EQ(e->token, kToken);

    // The file still holds a valid endpoint here, so the changed URL can only come from the
    // preferences.
    e = LogShipping::brantwellEndpoint(prefs(R"({"bw_log_url": "https://p.example.net", "bw_log_token": ")" + kToken +
                                             "\"}"),
                                       file);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->url, "https://p.example.net") << "the preferences come first";

    // Each entry breaks one rule: no https, a token of 5 characters, a token of the right length
    // (48) but made of capital A, and a line break inside the URL. The settings file named below
    // does not exist, so it cannot supply an endpoint in place of the refused one.
    for (const std::string& bad : std::vector<std::string>{
             R"({"bw_log_url": "http://plain.example.net", "bw_log_token": ")" + kToken + "\"}",
             std::string(R"({"bw_log_url": "https://p.example.net", "bw_log_token": "short"})"),
             R"({"bw_log_url": "https://p.example.net", "bw_log_token": ")" + std::string(48, 'A') + "\"}",
             R"({"bw_log_url": "https://p.example.net\r\nX-Evil: 1", "bw_log_token": ")" + kToken + "\"}",
         })
        EXPECT_FALSE(LogShipping::brantwellEndpoint(prefs(bad), tmp / "none.json")) << bad;
}

TEST(LogShippingRequest, UrlHeadersAndShippedLines) {
    EXPECT_EQ(LogShipping::ingestURL("http://h:9428"), "http://h:9428/insert/jsonline?_stream_fields=job,lane,host");
    // The caller's content type is replaced although its name is in lower case; comparing names by
    // exact case would leave two such headers in the map.
    EXPECT_EQ(LogShipping::requestHeaders({{"content-type", "text/plain"}, {"Authorization", "Bearer x"}}),
              (std::map<std::string, std::string>{{"Authorization", "Bearer x"},
                                                  {"Content-Type", "application/stream+json"}}));
    // The record is parsed and written anew, which is why spaces appear and é turns into an
    // escape. The marker goes last.
    EXPECT_EQ(LogShipping::shippedLine(R"({"_time":"t","_msg":"é","n":1})"),
              R"({"_time": "t", "_msg": "\u00e9", "n": 1, "shipped_via": "app-direct"})");
    // A marker already in the record is overwritten where it stands, not added a second time.
    EXPECT_EQ(LogShipping::shippedLine(R"({"shipped_via":"x","a":[1,2]})"),
              R"({"shipped_via": "app-direct", "a": [1, 2]})");
    // Valid JSON is not enough: a record must be an object to carry the marker.
    EXPECT_FALSE(LogShipping::shippedLine("[1]"));
    EXPECT_FALSE(LogShipping::shippedLine("{broken"));
}

// A clock the test moves by hand. The function from source() captures the shared pointer and not
// the number, so adding to s later also moves the time seen by a LiveShipped that was built
// earlier.
struct ManualNow {
    std::shared_ptr<std::atomic<long long>> s = std::make_shared<std::atomic<long long>>(1'700'000'000);
    LiveShipped::Now source() const {
        return [s = s] { return LiveShipped::TimePoint(std::chrono::seconds(s->load())); };
    }
};

TEST(LiveShippedPosts, DeliveredRecordsAreRemembered) {
    LoopbackHTTPServer server(204, "");
    LiveShipped live;
    live.configure(LogShipping::ingestURL(server.url("")), LogShipping::requestHeaders({{"Authorization", "Bearer t"}}),
                   std::make_shared<CurlPoster>());
    live.ship(R"({"event":"a"})");
    live.ship("not json");
    live.ship(R"({"event":"b"})");
    live.drain();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/insert/jsonline?_stream_fields=job,lane,host");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/stream+json");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer t");
    EXPECT_EQ(requests[0].body, "{\"event\": \"a\", \"shipped_via\": \"app-direct\"}\n");
    EXPECT_EQ(requests[1].body, "{\"event\": \"b\", \"shipped_via\": \"app-direct\"}\n");
    // The remembered text is what ship() was given, without the marker and the new spacing that
    // went to the server.
    EXPECT_EQ(live.lines(), (std::set<std::string>{R"({"event":"a"})", R"({"event":"b"})"}));
}

TEST(LiveShippedPosts, ThreeFailuresPauseLivePostingForAMinute) {
    LoopbackHTTPServer server(500, "broken");
    ManualNow now;
    LiveShipped live(now.source());
    live.configure(LogShipping::ingestURL(server.url("")), {}, std::make_shared<CurlPoster>());
    // Records 0, 1 and 2 each get status 500; the third failure starts the pause, so 3 and 4 never
    // reach the server.
    for (int i = 0; i < 5; ++i) live.ship("{\"n\":" + std::to_string(i) + "}");
    live.drain();
    EXPECT_EQ(server.requests().size(), 3u) << "two records dropped while paused";
    EXPECT_TRUE(live.lines().empty()) << "an error status is no delivery";

    *now.s += 59;
    // 59 seconds on, the pause still holds and the request count stays at 3.
    live.ship(R"({"n":5})");
    live.drain();
    EXPECT_EQ(server.requests().size(), 3u);

    *now.s += 2;  // the pause is over: the next record is tried
    server.setStatus(200);
    live.ship(R"({"n":6})");
    live.drain();
    ASSERT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(live.lines(), std::set<std::string>{R"({"n":6})"});
}

TEST(LiveShippedPosts, SuccessResetsTheFailureCount) {
    LoopbackHTTPServer server(500, "");
    LiveShipped live;
    live.configure(LogShipping::ingestURL(server.url("")), {}, std::make_shared<CurlPoster>());
    // Draining after each record ties it to the server status set just before it; otherwise a
    // later setStatus() could change the answer to an earlier record.
    auto shipAndWait = [&](int n) {
        live.ship("{\"n\":" + std::to_string(n) + "}");
        live.drain();
    };
    shipAndWait(1);
    shipAndWait(2);
    server.setStatus(200);
    shipAndWait(3);
    server.setStatus(500);
    shipAndWait(4);
    shipAndWait(5);
    shipAndWait(6);  // third failure in a row: paused after it
    shipAndWait(7);
    // Records 1 to 6 are posted and 7 is dropped. If the success of 3 did not reset the count, 4
    // would be the third failure and only four requests would arrive.
    EXPECT_EQ(server.requests().size(), 6u);
}

}  // namespace
