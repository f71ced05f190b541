/*
 * Checks the two ways in which a run's records reach a log server: jlog records posted one by one
 * during the run, and the batch that shipToVictoriaLogs posts afterwards. Both work on the same
 * LiveShipped, by which the batch leaves out what has already arrived. A loopback server takes the
 * requests, and the tests judge by their count and bodies. drain() has to come before the server's
 * status is changed or its requests are counted, as a live post may still be under way when jlog
 * returns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "engine/records/CardSession.hpp"
#include "engine/upload/RunLogShipping.hpp"
#include "platform/LogShipping.hpp"
#include "foundation/UnicodeText.hpp"
#include "platform/CurlPoster.hpp"
#include "support/FixedClock.hpp"
#include "support/LoopbackHTTPServer.hpp"
#include "support/TempFolder.hpp"
#include "support/EngineSetup.hpp"
#include "support/TestSession.hpp"

using namespace ferrow;
using ferrow::test::LoopbackHTTPServer;

namespace {

EngineSettings settingsIn(const test::TempFolder& tmp) {
    return test::engineSettings({.staging = tmp / "staging", .support = tmp.path()});
}

// Writes straight to the file, without the session. There is no O_CREAT, so the log must already
// exist; a failed ASSERT leaves only this helper, and the calling test goes on.
void appendRaw(const std::filesystem::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

std::vector<JSONObject> records(const std::string& body) {
    std::vector<JSONObject> out;
    EXPECT_TRUE(body.ends_with("\n"));
    for (const auto& line : UnicodeText::splitLines(body)) out.push_back(parseJSONObject(line).value());
    return out;
}

class RunLogShipping : public ::testing::Test {
protected:
    test::TempFolder tmp;
    // Built from tmp, so it must be declared after it: members are set up in this order and
    // destroyed in reverse, which ends the session before its folder.
    std::shared_ptr<CardSession> session =
        test::TestSession{.mount = tmp / "Volumes/SD_AVA", .logDir = tmp / "Logs", .settings = settingsIn(tmp), .role = "fpv"}
            .open();
    std::shared_ptr<HTTPPosting> http = std::make_shared<CurlPoster>();
    std::shared_ptr<LiveShipped> live = std::make_shared<LiveShipped>();
    std::map<std::string, std::string> headers{{"Authorization", "Bearer secret"}, {"Content-Type", "text/plain"}};
};

TEST_F(RunLogShipping, LiveRecordsAreNotSentAgainButMissedOnesAndTheHumanLogAre) {
    LoopbackHTTPServer server(200, "");
    const std::optional<std::string> base = server.url("");
    LogShipping::startLiveShipping(*session, base, headers, http, live);

    session->jlog("session_start", {{"volume", "SD_AVA"}});
    live->drain();
    server.setStatus(500);  // this one fails live
    session->jlog("pass1_start", {{"folder", "DCIM"}});
    live->drain();
    // Only after the drain, so that pass1_start and no other record meets the 500.
    server.setStatus(200);
    session->log("PASS 1 ▶ copying");
    session->setCard("SD_AVA_2", "test");  // logs and records the rename
    live->drain();
    appendRaw(session->logFile(), "   \n\t\r\n");  // blank lines are left out

    const auto liveRequests = server.requests();
    // One request for each record: session_start, pass1_start, which counts although it was
    // answered with 500, and the rename from setCard. The plain log() line adds none.
    ASSERT_EQ(liveRequests.size(), 3u);
    for (const auto& r : liveRequests) {
        EXPECT_EQ(r.target, "/insert/jsonline?_stream_fields=job,lane,host");
        // The content type handed in was text/plain: shipping puts its own in its place, while the
        // authorization goes through unchanged.
        EXPECT_EQ(r.headers.at("content-type"), "application/stream+json");
        EXPECT_EQ(r.headers.at("authorization"), "Bearer secret");
    }
    const auto first = records(liveRequests[0].body);
    ASSERT_EQ(first.size(), 1u);
    // The order of the keys counts too: the record's own "volume" follows the common fields, and
    // "shipped_via" closes the record.
    EXPECT_EQ(first[0].keys(), (std::vector<std::string>{"_time", "_msg", "job", "event", "card", "pilot_id", "lane",
                                                         "host", "app_version", "session", "volume", "shipped_via"}));

    LogShipping::shipToVictoriaLogs(*session, base, headers, http, *live);
    const auto all = server.requests();
    ASSERT_EQ(all.size(), 4u);
    const auto batch = records(all[3].body);
    ASSERT_EQ(batch.size(), 3u);  // the failed record, then the two human lines
    EXPECT_EQ(batch[0].getString("event"), "pass1_start");
    EXPECT_EQ(batch[0].getString("shipped_via"), "app-direct");
    // Human lines carry no "event" or "session". The card is the one set when the batch is sent:
    // the PASS 1 line was logged before the rename and still says SD_AVA_2.
    for (std::size_t i : {1u, 2u}) {
        const auto& h = batch[i];
        EXPECT_EQ(h.keys(), (std::vector<std::string>{"_time", "_msg", "job", "card", "pilot_id", "lane", "host",
                                                      "app_version", "shipped_via"}));
        EXPECT_EQ(h.getString("job"), "ferrow-log");
        EXPECT_EQ(h.getString("card"), "SD_AVA_2");
        EXPECT_EQ(h.getString("pilot_id"), "pilot-7");
        EXPECT_EQ(h.getString("lane"), "fpv");
        EXPECT_EQ(h.getString("host"), "mac-1");
        EXPECT_EQ(h.getString("app_version"), "16.11.3");
        // Twenty characters fit a UTC time in whole seconds, such as 2024-05-01T10:20:30Z.
        EXPECT_EQ(h.getString("_time")->size(), 20u);
        EXPECT_TRUE(h.getString("_time")->ends_with("Z"));
        EXPECT_EQ(h.getString("_time"), batch[1].getString("_time"));
    }
    EXPECT_TRUE(batch[1].getString("_msg")->ends_with("] PASS 1 ▶ copying"));
}

TEST_F(RunLogShipping, ServerAnsweringErrorsLosesNoRecord) {
    LoopbackHTTPServer server(500, "down");
    const std::optional<std::string> base = server.url("");
    LogShipping::startLiveShipping(*session, base, {}, http, live);
    for (int i = 0; i < 5; ++i) session->jlog("progress", {{"n", i}});
    live->drain();
    EXPECT_EQ(server.requests().size(), 3u);  // paused after three failures

    // The batch holds both the records that were refused (0 to 2) and those not tried during the
    // pause (3 and 4), in the order logged.
    LogShipping::shipToVictoriaLogs(*session, base, {}, http, *live);
    const auto batch = records(server.requests().back().body);
    ASSERT_EQ(batch.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(batch[i].getInt("n"), i);
}

TEST_F(RunLogShipping, WithoutABaseNothingIsShipped) {
    LoopbackHTTPServer server(200, "");
    LogShipping::startLiveShipping(*session, std::nullopt, {}, http, live);
    session->jlog("session_start");
    session->log("a line");
    LogShipping::shipToVictoriaLogs(*session, std::nullopt, {}, http, *live);
    // Drained before the count, so that a live post still waiting would show up.
    live->drain();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunLogShipping, NothingToSendSendsNothingAndMissingLogsAreLeftOut) {
    LoopbackHTTPServer server(200, "");
    const std::optional<std::string> base = server.url("");
    LogShipping::shipToVictoriaLogs(*session, base, {}, http, *live);
    EXPECT_TRUE(server.requests().empty()) << "no log files yet";

    session->jlog("session_start");
    // Only the human log goes. Live shipping was not started here, so nothing is marked as sent
    // and the one JSON record still makes up a batch.
    std::filesystem::remove(session->logFile());
    LogShipping::shipToVictoriaLogs(*session, base, {}, http, *live);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(records(server.requests()[0].body).size(), 1u);
}

}  // namespace
