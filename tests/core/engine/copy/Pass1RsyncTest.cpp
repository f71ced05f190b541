#include "engine/copy/Pass1Rsync.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "support/CardOnDisk.hpp"
#include "engine/records/EngineEvent.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::CardOnDisk;

std::vector<std::string> split(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    RsyncLineSplitter splitter([&](const std::string& line) { lines.push_back(line); });
    for (const std::string& chunk : chunks) splitter.feed(chunk);
    return lines;
}

TEST(RsyncLineSplitter, CutsAtEveryLineEndAndKeepsPartialLinesForTheNextChunk) {
    EXPECT_EQ(split({"  1,024  10%  1.00MB/s  0:00:09\r  2,048  20%"}), (std::vector<std::string>{"1,024  10%  1.00MB/s  0:00:09"}));
    EXPECT_EQ(split({"sending incre", "mental file list\r\nDCIM/\n"}),
              (std::vector<std::string>{"sending incremental file list", "DCIM/"}));
    // Invalid UTF-8 is still a line, with replacement characters.
    EXPECT_EQ(split({"rsync: bad \xff name\n"}), (std::vector<std::string>{"rsync: bad \xEF\xBF\xBD name"}));
    // The last line without an end is never handled.
    EXPECT_TRUE(split({"   \r\n\t\n", "no end"}).empty());
}

class HandleRsyncLine : public ::testing::Test {
protected:
    CardOnDisk card;
    std::shared_ptr<CardSession> session = card.session();
    double now = 100;
    Pass1Rsync rsync{*session, [this] { return now; }};
};

TEST_F(HandleRsyncLine, AProgressLineGivesPercentSpeedAndFilesDone) {
    rsync.handleRsyncLine("1,234,567  45%   12.34MB/s    0:01:23 (xfr#12, to-chk=88/100)");
    rsync.handleRsyncLine("1,234,567  45%   12.34MB/s    0:01:23");
    // Once the smoother has a rate, its text replaces rsync's.
    now = 110;
    rsync.handleRsyncLine("11,234,567  50%   9.99MB/s    0:01:00 (xfr#13, ir-chk=10/20)");

    std::vector<EngineEvent> events;
    for (const EngineEvent& e : card.events())
        if (!e.is<EngineEvent::Log>()) events.push_back(e);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], EngineEvent(EngineEvent::FilePct{45, "12.34MB/s", "calculating…"}));
    EXPECT_EQ(events[1], EngineEvent(EngineEvent::Overall{12, 100}));
    EXPECT_EQ(events[2], EngineEvent(EngineEvent::FilePct{45, "12.34MB/s", "calculating…"}));
    ASSERT_TRUE(events[3].is<EngineEvent::FilePct>());
    EXPECT_EQ(events[3].as<EngineEvent::FilePct>()->speed, "1.0MB/s");
}

TEST_F(HandleRsyncLine, ErrorAndWarningLinesAreLoggedAsFailuresAndOthersIgnored) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"rsync: [sender] send_files failed to open \"/Volumes/X/DCIM/a.MP4\": Input/output error (5)", true},
        {"rsync error: some files/attrs were not transferred (code 23) at main.c(1338)", true},
        {"ERROR: out of space", true},
        {"WARNING: file vanished", true},
        {"Error: mixed case is not rsync's", false},
        {"warning: lower case", false},
        {"sending incremental file list", false},
        {"DCIM/100MEDIA/DJI_0001.MP4", false},
    };
    for (const auto& [line, logged] : cases) {
        card.clearEvents();
        rsync.handleRsyncLine(line);
        const auto events = card.events();
        if (logged) {
            ASSERT_EQ(events.size(), 1u) << line;
            const auto* log = events[0].as<EngineEvent::Log>();
            ASSERT_NE(log, nullptr);
            EXPECT_EQ(log->tag, "fail");
            EXPECT_EQ(log->text.substr(11), "  " + line);
        } else {
            EXPECT_TRUE(events.empty()) << line;
        }
    }
}

TEST(Pass1Rsync, CopiesWithProgressAndReportsFailure) {
    CardOnDisk card;
    card.writeSized("100MEDIA/DJI_0001.MP4", 3 * 1024 * 1024);
    card.write("100MEDIA/DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:01,000\n");
    auto session = card.session();
    Pass1Rsync rsync(*session);
    fs::create_directories(card.root() / "out");
    ASSERT_TRUE(rsync.runRsyncStreaming({"--info=progress2"}, card.dcim().string(), (card.root() / "out").string() + "/"));
    EXPECT_TRUE(test::sameTree(card.dcim(), card.root() / "out" / "DCIM"));
    bool sawPct = false;
    for (const EngineEvent& e : card.events()) sawPct = sawPct || e.is<EngineEvent::FilePct>();
    EXPECT_TRUE(sawPct);

    card.clearEvents();
    EXPECT_FALSE(rsync.runRsyncStreaming({}, (card.root() / "no-such-card").string(), (card.root() / "out").string() + "/"));
    EXPECT_TRUE(card.logged(*session, "  rsync: "));
    EXPECT_TRUE(card.logged(*session, "  rsync error: "));
}

// rsync counts the card's folders among its entries; the files done are
// told of the card's files: never more than them, and all of them at the
// end.
TEST(Pass1Rsync, FilesDoneAreTheCardsFilesNotRsyncsEntries) {
    CardOnDisk card;
    card.writeSized("100MEDIA/DJI_0001.MP4", 256 * 1024);
    card.write("100MEDIA/DJI_0001.SRT", "1\n");
    card.write("101MEDIA/DJI_0002.JPG", "still");
    card.write("PANORAMA/001_0001/DJI_0003.JPG", "part");
    auto session = card.session();
    Pass1Rsync rsync(*session);
    rsync.cardFiles = 4;
    fs::create_directories(card.root() / "out");
    ASSERT_TRUE(rsync.runRsyncStreaming({"--info=progress2"}, card.dcim().string(), (card.root() / "out").string() + "/"));
    std::vector<EngineEvent::Overall> overall;
    for (const EngineEvent& e : card.events())
        if (const auto* o = e.as<EngineEvent::Overall>()) overall.push_back(*o);
    ASSERT_FALSE(overall.empty());
    for (const auto& o : overall) {
        EXPECT_EQ(o.total, 4);
        EXPECT_LE(o.done, o.total);
        EXPECT_GE(o.done, 0);
    }
    EXPECT_EQ(overall.back(), (EngineEvent::Overall{4, 4}));
}

TEST(Pass1Rsync, CancellingTheSessionStopsTheCopy) {
    CardOnDisk card;
    const fs::path big = card.dcim() / "BIG.MP4";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 8LL << 30), 0);
    ::close(fd);
    auto session = card.session();
    std::atomic<bool> cancelled{false};
    session->setPost([&](const EngineEvent& e) {
        if (e.is<EngineEvent::FilePct>() && !cancelled.exchange(true)) session->cancel();
    });
    Pass1Rsync rsync(*session);
    fs::create_directories(card.root() / "out");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rsync.runRsyncStreaming({"--info=progress2"}, card.dcim().string(), (card.root() / "out").string() + "/"));
    EXPECT_TRUE(cancelled.load());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
}

}  // namespace
}  // namespace ferrow
