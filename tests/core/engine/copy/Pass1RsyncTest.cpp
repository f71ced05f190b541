/*
 * Checks how rsync's output becomes progress events, logged failures and SHA-1 digests, first with
 * hand-written lines and then with real rsync runs over a card folder on disk. Text is cut into
 * lines by the splitter; progress and error lines go to one handler and digest lines to another,
 * while the streaming run drives the whole path from process output to result. Events are read
 * back from the card helper, so tests that feed several cases clear them in between. The expected
 * number of card files and the finished callback are set on the copier before the lines or the run
 * that depend on them.
 */
#include "engine/copy/Pass1Rsync.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/CardOnDisk.hpp"
#include "engine/records/EngineEvent.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::CardOnDisk;

// Feeds all chunks to one splitter, so text left over from one chunk is joined to the next.
// Nothing flushes the splitter at the end, which is why an unfinished last line is missing from
// the result.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    RsyncLineSplitter splitter([&](const std::string& line) { lines.push_back(line); });
    for (const std::string& chunk : chunks) splitter.feed(chunk);
    return lines;
}

TEST(RsyncLineSplitter, CutsAtEveryLineEndAndKeepsPartialLinesForTheNextChunk) {
    // A bare carriage return ends a line, as rsync redraws its progress with it. The leading
    // blanks are trimmed, and the 20% text is held back because no line end has followed it.
    EXPECT_EQ(split({"  1,024  10%  1.00MB/s  0:00:09\r  2,048  20%"}), (std::vector<std::string>{"1,024  10%  1.00MB/s  0:00:09"}));
    // The cut falls inside a word, and the joined line must come out whole. The pair \r\n must
    // yield one line, with no blank one after it.
    EXPECT_EQ(split({"sending incre", "mental file list\r\nDCIM/\n"}),
              (std::vector<std::string>{"sending incremental file list", "DCIM/"}));
    // Invalid UTF-8 is still a line, with replacement characters.
    EXPECT_EQ(split({"rsync: bad \xff name\n"}), (std::vector<std::string>{"rsync: bad \xEF\xBF\xBD name"}));
    // The last line without an end is never handled.
    EXPECT_TRUE(split({"   \r\n\t\n", "no end"}).empty());
}

// Member order matters here: the session comes from the card, and the copier takes both the
// session and a clock that reads now. The clock looks at now on each call, so a test moves time
// simply by assigning to it.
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
    // With cardFiles left unset, an ir-chk count yields no Overall event, as its total of 20 is
    // still growing.
    rsync.handleRsyncLine("11,234,567  50%   9.99MB/s    0:01:00 (xfr#13, ir-chk=10/20)");

    std::vector<EngineEvent> events;
    for (const EngineEvent& e : card.events())
        if (!e.is<EngineEvent::Log>()) events.push_back(e);
    // Two events come from the first line and one from each of the others: the second line has no
    // counts in brackets and the third has only ir-chk.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], EngineEvent(EngineEvent::FilePct{45, "12.34MB/s", "calculating…"}));
    EXPECT_EQ(events[1], EngineEvent(EngineEvent::Overall{12, 100}));
    EXPECT_EQ(events[2], EngineEvent(EngineEvent::FilePct{45, "12.34MB/s", "calculating…"}));
    ASSERT_TRUE(events[3].is<EngineEvent::FilePct>());
    // The rate is worked out from bytes and clock: 11,234,567 - 1,234,567 = 10,000,000 bytes in
    // 110 - 100 = 10 seconds, so 1.0MB/s and not the 9.99MB/s in the line.
    EXPECT_EQ(events[3].as<EngineEvent::FilePct>()->speed, "1.0MB/s");
}

// While rsync still lists a card of many folders its counts say "ir-chk",
// of the entries listed so far: the files done are then the files it has
// copied, of the card's, so that the count moves from the copy's start.
TEST_F(HandleRsyncLine, FilesDoneMoveWhileRsyncStillListsTheCard) {
    struct Case {
        const char* line;
        std::optional<EngineEvent::Overall> overall;
    };
    // In the first row 4011 - 3999 would give 12 entries, folders included, but one file is
    // copied, so 1 is expected. In the third, 20011 - 100 would give 19911, yet the answer is
    // 19900. The fourth has 20900 transfers and must be capped at the card's 20000. An unknown
    // counter name gives no Overall at all.
    const Case cases[] = {
        {"10,000   0%    0.00kB/s    0:00:00 (xfr#1, ir-chk=3999/4011)", EngineEvent::Overall{1, 20000}},
        {"99,950,000  83%   60.06MB/s    0:00:01 (xfr#9995, ir-chk=2005/12011)", EngineEvent::Overall{9995, 20000}},
        {"199,000,000  99%   60.06MB/s    0:00:01 (xfr#19900, to-chk=100/20011)", EngineEvent::Overall{19900, 20000}},
        {"209,000,000  99%   60.06MB/s    0:00:01 (xfr#20900, ir-chk=5/21011)", EngineEvent::Overall{20000, 20000}},
        {"10,000   0%    0.00kB/s    0:00:00 (xfr#1, xx-chk=3999/4011)", std::nullopt},
    };
    rsync.cardFiles = 20000;
    for (const Case& c : cases) {
        card.clearEvents();
        rsync.handleRsyncLine(c.line);
        // Stays empty when the line posts no Overall event, which is what the last row expects.
        std::optional<EngineEvent::Overall> overall;
        for (const EngineEvent& e : card.events())
            if (const auto* o = e.as<EngineEvent::Overall>()) overall = *o;
        EXPECT_EQ(overall, c.overall) << c.line;
    }
}

// The match depends on case: ERROR and WARNING count, while Error and warning do not.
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
            // Stops the test here on a wrong count, because the next line indexes the first event.
            ASSERT_EQ(events.size(), 1u) << line;
            const auto* log = events[0].as<EngineEvent::Log>();
            ASSERT_NE(log, nullptr);
            EXPECT_EQ(log->tag, "fail");
            // Skips the first 11 characters of the logged text; the rest must be two blanks and
            // the line unchanged.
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
    // The source path has no trailing slash, so rsync creates a DCIM folder inside the destination
    // instead of spilling its contents there. The tree comparison below relies on that.
    ASSERT_TRUE(rsync.runRsyncStreaming({"--info=progress2"}, card.dcim().string(), (card.root() / "out").string() + "/"));
    EXPECT_TRUE(test::sameTree(card.dcim(), card.root() / "out" / "DCIM"));
    bool sawPct = false;
    for (const EngineEvent& e : card.events()) sawPct = sawPct || e.is<EngineEvent::FilePct>();
    EXPECT_TRUE(sawPct);

    card.clearEvents();
    // A missing source makes rsync fail by itself. The run must return false, and both the message
    // naming the cause and rsync's closing error line must reach the log.
    EXPECT_FALSE(rsync.runRsyncStreaming({}, (card.root() / "no-such-card").string(), (card.root() / "out").string() + "/"));
    EXPECT_TRUE(card.logged(*session, "  rsync: "));
    EXPECT_TRUE(card.logged(*session, "  rsync error: "));
}

TEST_F(HandleRsyncLine, DigestLinesKeepOnlyWhatNamesOneFileForCertain) {
    const std::string a(40, 'a');
    const std::string b(40, 'b');
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::map<std::string, std::string> kept;
    };
    // A usable line is the marker, 40 hex digits, a blank, the escaped name and a closing //. The
    // closing mark shows that the line is complete and keeps a trailing blank in the name visible.
    // A folder's name ends in a slash of its own, hence three. Escapes are octal: \#012 is 10, a
    // newline, and \#134 is 92, a backslash, so \#134#3 decodes to \#3. In \#9z the 9 is no octal
    // digit, so the line is dropped. A name seen with two digests stays dropped even when the
    // first digest comes again.
    const Case cases[] = {
        {"a copied file", {"ferrow-copied " + a + " DCIM/100MEDIA/C0001.MP4//"}, {{"DCIM/100MEDIA/C0001.MP4", a}}},
        {"escaped bytes and a trailing blank",
         {"ferrow-copied " + a + " DCIM/two\\#012lines \\#134#3 .MP4 //"}, {{"DCIM/two\nlines \\#3 .MP4 ", a}}},
        {"a folder or a link has no digest",
         {"ferrow-copied " + std::string(40, ' ') + " DCIM/100MEDIA///", "ferrow-copied " + std::string(40, ' ') + " DCIM/l.MP4//"},
         {}},
        {"a line cut short", {"ferrow-copied " + a + " DCIM/100MEDIA/C00"}, {}},
        {"a malformed escape", {"ferrow-copied " + a + " DCIM/x\\#9z.MP4//"}, {}},
        {"not a digest", {"ferrow-copied " + std::string(39, 'a') + "G DCIM/x.MP4//"}, {}},
        {"one name, two digests",
         {"ferrow-copied " + a + " DCIM/x.MP4//", "ferrow-copied " + b + " DCIM/x.MP4//",
          "ferrow-copied " + a + " DCIM/x.MP4//"},
         {}},
        {"one name, the same digest twice",
         {"ferrow-copied " + a + " DCIM/x.MP4//", "ferrow-copied " + a + " DCIM/x.MP4//"}, {{"DCIM/x.MP4", a}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Digests gather up within one copier, so each case needs its own.
        Pass1Rsync fresh(*session);
        // True means the line was recognised as a digest line, even if nothing from it was kept.
        for (const std::string& line : c.lines) EXPECT_TRUE(fresh.handleDigestLine(line));
        EXPECT_EQ(fresh.copiedDigests(), c.kept);
    }
    // Lines without the marker at their very first character are turned down, so even one leading
    // blank is enough.
    EXPECT_FALSE(rsync.handleDigestLine("sending incremental file list"));
    EXPECT_FALSE(rsync.handleDigestLine(" ferrow-copied " + a + " DCIM/x.MP4//"));
}

// A file is told finished only once the line of the next one comes (rsync
// prints a file's line before it renames the file into place); the last one
// of a run is never told, and a run starts afresh.
TEST_F(HandleRsyncLine, AFileIsToldFinishedWhenTheNextOneIsCopied) {
    const std::string a(40, 'a');
    const std::string b(40, 'b');
    std::vector<std::string> told;
    rsync.onFinished = [&](const std::string& name, const std::string& digest) { told.push_back(name + " " + digest); };
    EXPECT_TRUE(rsync.handleDigestLine("ferrow-copied " + a + " DCIM/100MEDIA/C0001.MP4//"));
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(rsync.handleDigestLine("ferrow-copied " + std::string(40, ' ') + " DCIM/101MEDIA///"));
    EXPECT_TRUE(rsync.handleDigestLine("ferrow-copied " + b + " DCIM/101MEDIA/C0002.MP4//"));
    // The folder line is never told as a file, and C0002 is still waiting for the line of C0003.
    EXPECT_EQ(told, std::vector<std::string>{"DCIM/100MEDIA/C0001.MP4 " + a});
    EXPECT_TRUE(rsync.handleDigestLine("ferrow-copied " + a + " DCIM/101MEDIA/C0003.MP4//"));
    EXPECT_EQ(told, (std::vector<std::string>{"DCIM/100MEDIA/C0001.MP4 " + a, "DCIM/101MEDIA/C0002.MP4 " + b}));
}

// rsync's digest of each copied file is the SHA-1 of the card file's bytes,
// under the file's own name, whatever the name holds.
TEST(Pass1Rsync, TheDigestsAreThoseOfTheCopiedFiles) {
    CardOnDisk card;
    // These names test the escaping: a real newline, a literal \#012 that must not turn into one,
    // a trailing blank, and a byte that is invalid UTF-8 and must come back unchanged although the
    // splitter replaces such bytes in plain lines.
    const std::vector<std::string> names{"100MEDIA/DJI_0001.MP4", "100MEDIA/new\nline.MP4", "100MEDIA/back\\#012.MP4",
                                         "100MEDIA/trailing .MP4", "100MEDIA/bad\xff.MP4", "100MEDIA/empty.THM"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each sized file has its own length, 70000, 70013 and so on, so a digest stored under the
        // wrong name shows up. The empty file must have a digest too.
        if (names[i].ends_with(".THM")) card.write(names[i], "");
        else card.writeSized(names[i], 70000 + 13 * i);
    }
    // The link must appear neither among the finished files nor among the digests.
    fs::create_symlink("DJI_0001.MP4", card.dcim() / "100MEDIA/link.MP4");
    auto session = card.session();
    Pass1Rsync rsync(*session);
    fs::create_directories(card.root() / "out");
    std::vector<std::string> args{"--info=progress2"};
    for (const std::string& argument : Pass1Rsync::digestArguments()) args.push_back(argument);
    // A file told finished is told under its own name, with its card bytes'
    // digest. (rsync's receiver may still be closing it: whoever reads it
    // then checks what it finds.)
    std::map<std::string, std::string> finished;
    rsync.onFinished = [&](const std::string& name, const std::string& digest) {
        // With -z, sha1sum does not escape names. Otherwise a newline or backslash in the name
        // would put a backslash before the digest, and the first 40 characters would be wrong.
        const ProcessResult sum = ProcessRunner::run("/usr/bin/sha1sum", {"-z", (card.mount() / name).string()}, 30);
        finished[name] = sum.status == 0 && sum.stdoutText.substr(0, 40) == digest ? "the card's" : "other";
    };
    ASSERT_TRUE(rsync.runRsyncStreaming(args, card.dcim().string(), (card.root() / "out").string() + "/"));
    // Five of the six files are told, as no line follows the last one to release it.
    EXPECT_EQ(finished.size(), names.size() - 1);
    for (const auto& [name, state] : finished) EXPECT_EQ(state, "the card's") << name;
    rsync.onFinished = {};

    std::map<std::string, std::string> expected;
    for (const std::string& name : names) {
        const ProcessResult sum = ProcessRunner::run("/usr/bin/sha1sum", {"-z", (card.dcim() / name).string()}, 30);
        ASSERT_EQ(sum.status, 0);
        // The names in the list are relative to DCIM, while rsync reports them from the folder
        // above, so the prefix is added to the key.
        expected["DCIM/" + name] = sum.stdoutText.substr(0, 40);
    }
    EXPECT_EQ(rsync.copiedDigests(), expected);

    // Run again over the finished copy: nothing is copied, nothing has a digest.
    ASSERT_TRUE(rsync.runRsyncStreaming(args, card.dcim().string(), (card.root() / "out").string() + "/"));
    // An empty map also shows that a new run discards the digests of the run before.
    EXPECT_TRUE(rsync.copiedDigests().empty());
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
    // The card has four files, but rsync also lists DCIM and the four folders below it, nine
    // entries in all.
    rsync.cardFiles = 4;
    fs::create_directories(card.root() / "out");
    ASSERT_TRUE(rsync.runRsyncStreaming({"--info=progress2"}, card.dcim().string(), (card.root() / "out").string() + "/"));
    std::vector<EngineEvent::Overall> overall;
    for (const EngineEvent& e : card.events())
        if (const auto* o = e.as<EngineEvent::Overall>()) overall.push_back(*o);
    // Calling back() on an empty vector below would be undefined, so the test must stop here.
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
    // Makes a sparse file of 8 GiB, big enough for progress to arrive well before the copy could
    // end, without writing the source's data. The LL suffix is needed because the shift would
    // overflow an int.
    ASSERT_EQ(::ftruncate(fd, 8LL << 30), 0);
    ::close(fd);
    auto session = card.session();
    std::atomic<bool> cancelled{false};
    session->setPost([&](const EngineEvent& e) {
        // The exchange returns the old value, so only the first progress event cancels the
        // session. The cancel comes from inside the event callback, while the run is still going
        // on.
        if (e.is<EngineEvent::FilePct>() && !cancelled.exchange(true)) session->cancel();
    });
    Pass1Rsync rsync(*session);
    fs::create_directories(card.root() / "out");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rsync.runRsyncStreaming({"--info=progress2"}, card.dcim().string(), (card.root() / "out").string() + "/"));
    // Shows that the copy had really started, so that the false result above cannot come from
    // rsync failing at launch.
    EXPECT_TRUE(cancelled.load());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
}

}  // namespace
}  // namespace ferrow
