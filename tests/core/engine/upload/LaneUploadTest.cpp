// Lane uploads with the real rclone: whole folders and lane by lane, to a
// local folder and to a loopback S3 bucket; rclone's output lines.

#include <gtest/gtest.h>

#include "engine/shared/CardFiles.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "engine/upload/ProvenUploads.hpp"
#include "foundation/ContentHash.hpp"
#include "support/S3TestServer.hpp"
#include "core/engine/UploadRig.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/EngineEvent.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// Makes one statistics record in the JSON form the line handler reads. The speed is fixed, which
// is why 2500000.0 comes back as "2.5MB/s" below. No newline is added, so that a caller decides
// where a line ends.
std::string statsLine(double bytes, double total, int transfers, int totalTransfers) {
    JSONObject stats{{"bytes", bytes},
                     {"totalBytes", total},
                     {"speed", 2500000.0},
                     {"transfers", transfers},
                     {"totalTransfers", totalTransfers}};
    JSONObject line{{"level", "info"}, {"msg", "stats"}, {"stats", stats}};
    return line.dumps();
}

}  // namespace

TEST(LaneUploadTest, LinesBecomeProgressEventsAndErrorLines) {
    UploadRig rig;
    rig.open();
    double now = 0;
    // The clock is passed in and moves on one second at every reading, so the events do not depend
    // on how fast the test runs.
    LaneUpload::LineHandler progress(*rig.session, true, [&] { return now += 1; });
    // Split across chunks, a stats record with no total, one past its total,
    // an error record, and a last line without a newline.
    const std::string text = statsLine(0, 0, 0, 0) + "\n" + statsLine(300, 200, 1, 2) + "\n" +
                             R"({"level":"error","msg":"Failed to copy: boom"})" + "\n" +
                             R"({"level":"notice","msg":"done"})";
    // The cut at 17 bytes falls inside the first JSON record. The handler has to keep the
    // unfinished piece and join it to the next chunk, or the first statistics record would be
    // lost.
    progress.feed(text.substr(0, 17));
    progress.feed(text.substr(17));
    EXPECT_EQ(rig.eventsOf<EngineEvent::FilePct>().size(), 2u);
    // The last line has no newline, so it waits until finish(), which takes it in and ends it with
    // one. It carries no statistics, so the count of FilePct events stays at two.
    progress.finish();

    const auto pct = rig.eventsOf<EngineEvent::FilePct>();
    ASSERT_EQ(pct.size(), 2u);
    // 0 of 0 bytes gives 0 percent rather than a division by zero, and 300 of 200 bytes, which
    // would be 150, is held to 100.
    EXPECT_EQ(pct[0].pct, 0);
    EXPECT_EQ(pct[1].pct, 100);
    EXPECT_EQ(pct[0].speed, "2.5MB/s");  // rclone's own speed until the smoother has one
    EXPECT_EQ(pct[0].eta, "calculating…");
    const auto overall = rig.eventsOf<EngineEvent::Overall>();
    ASSERT_EQ(overall.size(), 1u);  // only with at least one transfer in total
    EXPECT_EQ(overall[0], (EngineEvent::Overall{1, 2}));
    EXPECT_TRUE(contains(rig.logText(), "]   Failed to copy: boom\n"));
    EXPECT_TRUE(contains(progress.output(), R"({"level":"notice","msg":"done"})" "\n"));

    // Progress off: statistics are not read, errors still logged.
    UploadRig quiet;
    quiet.open();
    LaneUpload::LineHandler check(*quiet.session, false);
    // Critical records are logged like error records. The lone byte 0xFF is neither JSON nor
    // UTF-8: it is kept in the output as U+FFFD, whose UTF-8 bytes are EF BF BD, and stops
    // nothing.
    check.feed(statsLine(5, 10, 1, 1) + "\n" + R"({"level":"critical","msg":"bad"})" + "\n\xff\n");
    check.finish();
    EXPECT_TRUE(quiet.eventsOf<EngineEvent::FilePct>().empty());
    EXPECT_TRUE(contains(quiet.logText(), "]   bad\n"));
    EXPECT_TRUE(contains(check.output(), "\xEF\xBF\xBD\n"));  // invalid bytes replaced
}

TEST(LaneUploadTest, FileListsHoldEveryNameInRclonesFormAndRefuseWhatItCannotCarry) {
    // Names that begin with # or ; look like comments, and outer spaces like padding, in rclone's
    // plain list form, so they must pass through unchanged and be read raw. The tab alone is
    // rewritten, as the visible symbol U+2409.
    const std::vector<std::string> names = {"DCIM/#hash.MP4", "DCIM/;semi.MP4", "DCIM/ lead space.MP4",
                                            "DCIM/trail space.MP4 ", "DCIM/-dash.MP4", "DCIM/tab\there.MP4"};
    EXPECT_EQ(LaneUpload::filesFromText(names, RcloneNames::Destination::localFolder),
              "DCIM/#hash.MP4\nDCIM/;semi.MP4\nDCIM/ lead space.MP4\nDCIM/trail space.MP4 \nDCIM/-dash.MP4\n"
              "DCIM/tab\u2409here.MP4\n");
    struct Case {
        std::string bad;
        RcloneNames::Destination dest;
        std::string why;
    };
    // A line break inside a name would read as two entries of the list, so such a name is refused
    // and not escaped. One bad name refuses the whole list, the good name before it included, and
    // the refusal tells which path and why.
    for (const Case& c : std::vector<Case>{
             {"DCIM/two\nlines.MP4", RcloneNames::Destination::localFolder, "holds a line break"},
             {"DCIM/cr\r.MP4", RcloneNames::Destination::remote, "holds a line break"},
             {"DCIM/bad\xff.MP4", RcloneNames::Destination::remote,
              "holds bytes that are not UTF-8, which the destination cannot store as a name"}}) {
        LaneUpload::ListRefusal refused;
        EXPECT_FALSE(LaneUpload::filesFromText({"DCIM/ok.MP4", c.bad}, c.dest, &refused));
        EXPECT_EQ(refused.path, c.bad);
        EXPECT_EQ(refused.why, c.why);
    }
}

TEST(LaneUploadTest, WholeFolderToTheCardsOwnLane) {
    UploadRig rig;
    // The lane map below lists the clip but not its subtitle. Both land, because a whole upload
    // sends the folder and not the list.
    rig.cardFile("DCIM/100MEDIA/DJI_0001.MP4", std::string(5000, 'v'));
    rig.cardFile("DCIM/100MEDIA/DJI_0001.SRT", "subtitles");
    rig.open("fpv");
    const auto st = rig.stage();
    const std::string dest = DestinationCheck::destination(*rig.session, st.src);
    std::set<std::string> proven;
    // One lane equal to the role: uploaded whole, without a list.
    ASSERT_TRUE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, {}, "DCIM", dest,
                                            {{"fpv", {"DCIM/100MEDIA/DJI_0001.MP4"}}}, true, &proven));
    const fs::path landed = rig.destRoot / "FPV/pilot-7/CARD/20240501/DCIM/100MEDIA";
    EXPECT_EQ(readFile(landed / "DJI_0001.MP4"), std::string(5000, 'v'));
    EXPECT_EQ(readFile(landed / "DJI_0001.SRT"), "subtitles");
    // Proven paths are relative to the DCIM folder, while lane lists name files with DCIM/ in
    // front. Code that compares the two has to take that prefix off.
    EXPECT_EQ(proven, (std::set<std::string>{"100MEDIA/DJI_0001.MP4", "100MEDIA/DJI_0001.SRT"}));
    const auto log = rig.logText();
    EXPECT_TRUE(contains(log, "PASS 3 ▶ Upload to Test Library  (DCIM/ → " + dest + ")"));
    EXPECT_TRUE(contains(log, "         src  : " + st.localDCIM.string()));
    EXPECT_EQ(rig.eventsOf<EngineEvent::Pass3Start>(),
              (std::vector<EngineEvent::Pass3Start>{{st.localDCIM.string(), dest}}));
    EXPECT_TRUE(rig.records("pass3_lane").empty());
}

TEST(LaneUploadTest, LaneByLaneWithAwkwardNamesAndAFailingLane) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/#1 fpv.MP4", "fpv one");
    rig.cardFile("DCIM/100MEDIA/;2 fpv.MP4", "fpv two");
    rig.cardFile("DCIM/100MEDIA/-pilot.MP4", "pilot one");
    rig.cardFile("DCIM/100MEDIA/ pilot lead.JPG", "pilot two");
    rig.cardFile("DCIM/100MEDIA/left out.LRF", "never listed");
    rig.open("photographer");
    const auto st = rig.stage();
    const std::string dest = DestinationCheck::destination(*rig.session, st.src);
    // The map has no photographer lane. It is added for the one file that no list names, under the
    // role the rig was opened with, and the lanes then run in name order: fpv, photographer,
    // pilot.
    const LaneUpload::LaneMap lanes = {
        {"pilot", {"DCIM/100MEDIA/-pilot.MP4", "DCIM/100MEDIA/ pilot lead.JPG"}},
        {"fpv", {"DCIM/100MEDIA/#1 fpv.MP4", "DCIM/100MEDIA/;2 fpv.MP4"}}};
    std::set<std::string> proven;
    ASSERT_TRUE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, {}, "DCIM", dest, lanes, false, &proven));

    // The destination passed in was worked out for the photographer role, yet these files land
    // under FPV and Pilots: each lane gets a path of its own.
    EXPECT_EQ(readFile(rig.destRoot / "FPV/pilot-7/CARD/20240501/DCIM/100MEDIA/#1 fpv.MP4"), "fpv one");
    EXPECT_EQ(readFile(rig.destRoot / "FPV/pilot-7/CARD/20240501/DCIM/100MEDIA/;2 fpv.MP4"), "fpv two");
    EXPECT_EQ(readFile(rig.destRoot / "Pilots/pilot-7/CARD/20240501/DCIM/100MEDIA/-pilot.MP4"), "pilot one");
    EXPECT_EQ(readFile(rig.destRoot / "Pilots/pilot-7/CARD/20240501/DCIM/100MEDIA/ pilot lead.JPG"), "pilot two");
    // A file of the card that no lane names goes up with the card's own lane.
    EXPECT_EQ(readFile(rig.destRoot / "Photographs/pilot-7/CARD/20240501/DCIM/100MEDIA/left out.LRF"), "never listed");
    EXPECT_EQ(proven.size(), 5u);
    EXPECT_TRUE(proven.count("100MEDIA/left out.LRF"));
    EXPECT_TRUE(
        contains(rig.logText(), "PASS 3 ▶ Upload to Test Library  (DCIM/ → 3 lanes: fpv, photographer, pilot)"));
    const auto lanesDone = rig.records("pass3_lane");
    ASSERT_EQ(lanesDone.size(), 3u);
    EXPECT_EQ(lanesDone[0].getString("lane"), "fpv");
    EXPECT_EQ(lanesDone[0].getInt("files"), 2);
    EXPECT_EQ(lanesDone[1].getString("lane"), "photographer");
    EXPECT_EQ(lanesDone[1].getInt("files"), 1);
    EXPECT_EQ(lanesDone[2].getString("outcome"), "ok");

    // A lane whose list cannot be written fails; the next lane still goes up.
    UploadRig again;
    // Linux allows a newline in a file name, but a list holds one name per line, so the fpv lane
    // fails before its file can go up.
    again.cardFile("DCIM/A/bad\nname.MP4", "x");
    again.cardFile("DCIM/A/good.MP4", "y");
    again.open("photographer");
    const auto st2 = again.stage();
    std::set<std::string> proven2;
    // One failed lane makes the whole call return false. The proven set is still filled for the
    // lane that passed, so a caller must read it as well as the result to know which files are up.
    EXPECT_FALSE(LaneUpload::rcloneUploadAll(*again.session, st2.src, st2.localDCIM, {}, "DCIM",
                                             DestinationCheck::destination(*again.session, st2.src),
                                             {{"fpv", {"DCIM/A/bad\nname.MP4"}}, {"pilot", {"DCIM/A/good.MP4"}}},
                                             false, &proven2));
    // The line break is written as \n in the log, so that a name cannot split a log line in two.
    EXPECT_TRUE(contains(again.logText(), "  lane fpv failed: the file name \"DCIM/A/bad\\nname.MP4\" holds a line break"));
    EXPECT_EQ(readFile(again.destRoot / "Pilots/pilot-7/CARD/20240501/DCIM/A/good.MP4"), "y");
    EXPECT_EQ(proven2, (std::set<std::string>{"A/good.MP4"}));
    const auto outcomes = again.records("pass3_lane");
    // Both files are named by a list, so nothing is left for the photographer lane and there are
    // two records, not three.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].getString("outcome"), "fail");
    EXPECT_EQ(outcomes[1].getString("outcome"), "ok");
}

TEST(LaneUploadTest, NothingToUploadAndTheCatalogLayout) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "a");
    rig.open("fpv");
    const auto st = rig.stage();
    const std::string dest = DestinationCheck::destination(*rig.session, st.src);
    // No lanes at all: the card's files still go up, with the card's own lane.
    EXPECT_TRUE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, {}, "DCIM", dest, {}, false));
    EXPECT_EQ(readFile(rig.destRoot / "FPV/pilot-7/CARD/20240501/DCIM/a.MP4"), "a");

    // Only the card's own files go up: a file of the staged copy that the
    // card's walk does not hold stays behind, in either form of upload.
    for (const bool whole : {true, false}) {
        UploadRig stray;
        stray.cardFile("DCIM/a.MP4", "a");
        stray.open("fpv");
        const auto st3 = stray.stage();
        // The card is walked before the stray file is written, and the walk reads the card's
        // folder, not the staged copy. Either one alone keeps the stray out of the findings.
        const FolderFindings walked{CardFiles::walk(st3.src)};
        test::writeFile(st3.localDCIM / ".a.MP4.Xy12Ab", "half a clip");
        std::set<std::string> sent;
        // In the lane form the stray is even named in the list, and it still stays behind: the
        // walk decides, not the list. Leaving it out is no failure, so the call returns true.
        EXPECT_TRUE(LaneUpload::rcloneUploadAll(
            *stray.session, st3.src, st3.localDCIM, walked, "DCIM", DestinationCheck::destination(*stray.session, st3.src),
            whole ? LaneUpload::LaneMap{} : LaneUpload::LaneMap{{"pilot", {"DCIM/a.MP4", "DCIM/.a.MP4.Xy12Ab"}}},
            whole, &sent));
        EXPECT_EQ(sent, (std::set<std::string>{"a.MP4"}));
        // A whole upload goes to the role's lane, FPV, and the lane form to Pilots, so the stray
        // is looked for where its neighbour a.MP4 went.
        EXPECT_FALSE(fs::exists(stray.destRoot / (whole ? "FPV" : "Pilots") / "pilot-7/CARD/20240501/DCIM/.a.MP4.Xy12Ab"));
    }

    // In the catalog layout the folder goes into the dated catalog, never
    // into the receiving layout's folders.
    UploadRig cat;
    cat.cardFile("DCIM/a.MP4", "a");
    auto s = cat.settings(cat.localTarget());
    s.layout = DestinationLayout::catalog;
    cat.open(std::move(s));
    const auto st2 = cat.stage();
    EXPECT_TRUE(LaneUpload::rcloneUploadAll(*cat.session, st2.src, st2.localDCIM, {}, "DCIM",
                                            DestinationCheck::destination(*cat.session, st2.src), {}, true));
    EXPECT_TRUE(contains(cat.logText(), "Catalog layout"));
    const auto top = test::folderNames(cat.destRoot);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_TRUE(top[0] == "Videos" || top[0] == "Photographs") << top[0];

    // No target at all: false, no line.
    UploadRig none;
    none.open(none.settings(std::nullopt));
    EXPECT_FALSE(LaneUpload::rcloneCopyAndCheck(*none.session, "/x", "y", std::nullopt, "DCIM"));
}

TEST(LaneUploadTest, ACheckAgainstADifferentCopyFailsNamingEachFile) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/a.MP4", "original");
    rig.cardFile("DCIM/100MEDIA/b.MP4", "original");
    rig.cardFile("DCIM/c.MP4", "original");
    rig.open("fpv");
    const auto st = rig.stage();
    const auto target = rig.localTarget();
    const std::string dst = target.path("check");
    ASSERT_TRUE(LaneUpload::rcloneCopyAndCheck(*rig.session, st.localDCIM.string(), dst, std::nullopt, "DCIM"));
    // The destination now holds other bytes of the same size, a shorter
    // file, and lacks one.
    test::writeFile(rig.destRoot / "check/100MEDIA/a.MP4", "changed!");
    // "original" and "changed!" both have eight bytes, so only the MD5 tells them apart; "short"
    // has five, so the size is enough.
    test::writeFile(rig.destRoot / "check/100MEDIA/b.MP4", "short");
    fs::remove(rig.destRoot / "check/c.MP4");
    // This runs rclone's check alone. rcloneCopyAndCheck would copy first and so put the
    // differences right before they could be found.
    const auto check =
        LaneUpload::rcloneStream(*rig.session, RcloneRunner::checkArgs(target, st.localDCIM.string(), dst), false, 60);
    EXPECT_FALSE(check.ok);
    const std::string log = rig.logText();
    EXPECT_TRUE(contains(log, "  100MEDIA/a.MP4: md5 differ\n")) << log;
    EXPECT_TRUE(contains(log, "  100MEDIA/b.MP4: sizes differ\n")) << log;
    EXPECT_TRUE(contains(log, "  c.MP4: file not in ")) << log;
}

// rclone takes names in their composed form, so of two names that differ
// only in normalization it copies one, exits 0 and checks clean: the folder
// fails all the same, and the file it left out is named.
TEST(LaneUploadTest, AFileRcloneLeavesOutAsADuplicateFailsTheUpload) {
    UploadRig rig;
    // The bytes C3 A9 are é as one code point; 65 CC 81 are e followed by a combining accent. They
    // read the same but are two different file names on the card.
    rig.cardFile("DCIM/100MEDIA/caf\xC3\xA9.MP4", "composed");
    rig.cardFile("DCIM/100MEDIA/cafe\xCC\x81.MP4", "decomposed");
    rig.open(rig.settings(rig.localTarget()), "fpv");
    const auto st = rig.stage();
    std::set<std::string> proven;
    EXPECT_FALSE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, {}, "DCIM",
                                             DestinationCheck::destination(*rig.session, st.src), {}, true, &proven));
    // Even the file that rclone did copy is not called proven, since the folder as a whole failed.
    EXPECT_TRUE(proven.empty());
    // The expected text stops after caf because either spelling may be the one left out.
    EXPECT_TRUE(contains(rig.logText(), "DCIM: rclone left out \"DCIM/100MEDIA/caf")) << rig.logText();
    EXPECT_TRUE(contains(rig.logText(), "\" as a duplicate of another name — it was not uploaded"));
}

TEST(LaneUploadTest, UploadsToALoopbackS3Bucket) {
    S3TestServer server({"footage"});
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/DJI_0001.MP4", std::string(70000, 'v'));
    rig.cardFile("DCIM/100MEDIA/deep/er/#odd name.JPG", "jpeg");
    rig.cardFile("DCIM/100MEDIA/DJI_0002.MP4", "pilot clip");
    S3Config config;
    config.endpoint = server.endpoint();
    config.bucket = "footage";
    config.prefix = "ingest";
    config.accessKey = S3TestServer::kAccessKey;
    auto target = RcloneRunner::s3Target(config, false, S3TestServer::kSecretKey, kRclone);
    ASSERT_TRUE(target);
    rig.open(rig.settings(target), "fpv");
    const auto st = rig.stage();
    const std::string dest = DestinationCheck::destination(*rig.session, st.src);
    // The prefix follows the bucket name, and after it comes the same order of lane folder, card
    // and date as in a local folder.
    EXPECT_EQ(dest, "frs3:footage/ingest/FPV/pilot-7/CARD/20240501/");

    // Per lane, with nested paths in the lists.
    const LaneUpload::LaneMap lanes = {
        {"fpv", {"DCIM/100MEDIA/DJI_0001.MP4", "DCIM/100MEDIA/deep/er/#odd name.JPG"}},
        {"pilot", {"DCIM/100MEDIA/DJI_0002.MP4"}}};
    std::set<std::string> proven;
    ASSERT_TRUE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, {}, "DCIM", dest, lanes, false, &proven))
        << rig.logText();
    EXPECT_EQ(proven.size(), 3u);
    const fs::path bucket = fs::path(server.dataDir()) / "footage";
    const auto listing = [&] {
        std::vector<std::string> keys;
        for (const auto& e : fs::recursive_directory_iterator(bucket))
            if (e.is_regular_file()) keys.push_back(fs::relative(e.path(), bucket).string());
        return keys;
    }();
    // A key counts as present when the path of some stored file starts with it, so anything the
    // server may add after the key does not matter. This shows where an object landed, not what it
    // holds.
    auto has = [&](const std::string& key) {
        for (const auto& k : listing)
            if (k.find(key) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has("ingest/FPV/pilot-7/CARD/20240501/DCIM/100MEDIA/DJI_0001.MP4"));
    EXPECT_TRUE(has("ingest/FPV/pilot-7/CARD/20240501/DCIM/100MEDIA/deep/er/#odd name.JPG"));
    EXPECT_TRUE(has("ingest/Pilots/pilot-7/CARD/20240501/DCIM/100MEDIA/DJI_0002.MP4"));

    // And whole, into the card's own lane.
    EXPECT_TRUE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, {}, "DCIM", dest, {}, true));
}

// The check says the MD5 it compared of each file it found matching, under
// the file's own name however awkward: what the destination holds, known
// without reading it back.
TEST(LaneUploadTest, TheCheckTellsTheMD5TheDestinationHoldsOfEachFile) {
    UploadRig rig;
    // Keys are paths below DCIM, the same form that proven, placed and checked use, so one key
    // finds a file in each of them. The set includes a file of no bytes, which has an MD5 like the
    // others.
    const std::map<std::string, std::string> files = {{"100MEDIA/#1 fpv.MP4", "fpv one"},
                                                      {"100MEDIA/ lead.JPG", "pilot two"},
                                                      {"100MEDIA/Ünïcode ✈.MP4", std::string(70000, 'u')},
                                                      {"100MEDIA/-dash.LRF", ""},
                                                      {"100MEDIA/bad\xFF\xFE.MP4", "not UTF-8"}};
    for (const auto& [rel, bytes] : files) rig.cardFile("DCIM/" + rel, bytes);
    rig.open("fpv");
    const auto st = rig.stage();
    std::set<std::string> proven;
    std::map<std::string, std::string> placed, checked;
    ASSERT_TRUE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, {}, "DCIM",
                                            DestinationCheck::destination(*rig.session, st.src),
                                            {{"fpv", {"DCIM/100MEDIA/#1 fpv.MP4"}}}, true, &proven, nullptr, "",
                                            &placed, &checked));
    ASSERT_EQ(proven.size(), files.size());
    std::set<std::string> places;
    for (const auto& [rel, at] : placed) places.insert(at);
    // This asks the destination itself for its MD5s, which gives a second source to hold the
    // check's values against; the hash of the file on disk below is the third.
    const auto held = ProvenUploads::md5sAt(*rig.session, places);
    for (const auto& [rel, bytes] : files) {
        // The destination asked for it holds the same.
        const auto asked = held.find(placed.at(rel));
        ASSERT_NE(asked, held.end()) << rel << " at " << placed.at(rel) << " of " << held.size();
        // A name that is no UTF-8 comes out of the check's JSON log changed.
        const auto md5 = checked.find(rel);
        // The changed name matches no file of the card, so this file has no entry in checked. It
        // is still proven and the destination still gives its MD5, so a caller must allow for a
        // missing entry.
        if (rel.find('\xFF') != std::string::npos) {
            EXPECT_EQ(md5, checked.end());
            continue;
        }
        ASSERT_NE(md5, checked.end()) << rel;
        EXPECT_EQ(md5->second, asked->second) << rel;
        const auto there = ContentHash::ofFile(rig.destRoot / placed.at(rel));
        ASSERT_TRUE(there) << rel;
        EXPECT_EQ(md5->second, there->md5) << rel;
    }
    // Only debug lines of the form the check writes count.
    EXPECT_EQ(LaneUpload::checkedMD5s(
                  R"({"level":"debug","msg":"md5 = 0123456789abcdef0123456789abcdef OK","object":"D/a"})" "\n"
                  R"({"level":"error","msg":"md5 = 0123456789abcdef0123456789abcdef OK","object":"D/b"})" "\n"
                  R"({"level":"debug","msg":"md5 = 0123456789ABCDEF0123456789abcdef OK","object":"D/c"})" "\n"
                  R"({"level":"debug","msg":"md5 = 0123456789abcdef0123456789abcdef differ","object":"D/d"})" "\n"),
              (std::map<std::string, std::string>{{"D/a", "0123456789abcdef0123456789abcdef"}}));
}

// A check at debug level says several lines of every file; of them only
// what is read again stays in its output: the failure, its reason and
// every line the log keeps read the same from the sieved output as from
// the whole of it, and the MD5s come out the same.
TEST(LaneUploadTest, ACheckKeepsOnlyTheLinesItIsReadAgainFor) {
    for (const bool differs : {false, true}) {
        SCOPED_TRACE(differs ? "the destination differs" : "the destination matches");
        UploadRig rig;
        // The sizes run from 100 to 139 bytes, so F3 has 103. Forty files make enough output for
        // the quarter limit below to mean something.
        for (int i = 0; i < 40; ++i) rig.cardFile("DCIM/100MEDIA/F" + std::to_string(i) + ".MP4", std::string(100 + i, 'f'));
        rig.open("fpv");
        const auto st = rig.stage();
        const auto target = rig.localTarget();
        const std::string dst = target.path("sieve");
        ASSERT_TRUE(LaneUpload::rcloneCopyAndCheck(*rig.session, st.localDCIM.string(), dst, std::nullopt, "DCIM"));
        if (differs) {
            // F3 keeps its 103 bytes and differs only in content, and F7 is gone, so the failing
            // check has two kinds of difference to report.
            test::writeFile(rig.destRoot / "sieve/100MEDIA/F3.MP4", std::string(103, 'g'));
            fs::remove(rig.destRoot / "sieve/100MEDIA/F7.MP4");
        }
        std::string whole;
        const auto ran = LaneUpload::checkLane(
            target, st.localDCIM.string(), dst, std::nullopt, true, true,
            [&](const std::vector<std::string>& args, const LaneUpload::LineSieve& keep) {
                // checkLane builds the arguments and the sieve and leaves the running to the
                // caller. Each line is added to whole first and then given to keep, whose answer
                // decides whether it stays in the run's output.
                return LaneUpload::rcloneQuiet(*rig.session, args, {}, [&](const std::string& line) {
                    whole += line + "\n";
                    return keep(line);
                });
            });
        ASSERT_TRUE(ran);
        const std::string& kept = ran->run.output;
        EXPECT_EQ(ran->run.ok, !differs);
        EXPECT_LT(kept.size() * 4, whole.size()) << kept;
        EXPECT_EQ(RcloneRunner::loggableOutput(kept), RcloneRunner::loggableOutput(whole));
        EXPECT_EQ(RcloneRunner::failureText(kept, ran->run.status, false),
                  RcloneRunner::failureText(whole, ran->run.status, false));
        EXPECT_EQ(RcloneRunner::foundDifferences(kept), RcloneRunner::foundDifferences(whole));
        // With status 0 and no error line the text falls back to "rclone exited with status 0", so
        // any other text means that a failure was found.
        EXPECT_EQ(RcloneRunner::failureText(kept, ran->run.status, false) != "rclone exited with status 0", differs);
        EXPECT_EQ(RcloneRunner::checkWarnings(kept), RcloneRunner::checkWarnings(whole));
        if (differs) continue;
        EXPECT_EQ(ran->matched.size(), 40u);
        // A line that the sieve drops cannot be read later, so its MD5 has to be taken as it
        // passes. Comparing with the whole output shows that none was missed.
        EXPECT_EQ(ran->matchedMD5, LaneUpload::checkedMD5s(whole));
        EXPECT_EQ(ran->matchedMD5.size(), 40u);
    }
}
