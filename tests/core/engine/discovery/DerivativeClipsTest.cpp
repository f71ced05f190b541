/*
 * Checks how derivative clips are picked out of card folders and how the answers given about them
 * act on a staged copy. The detection tests build empty files in a temporary folder, take clip
 * lengths from a table and compare the findings in order, while the media tests make real clips
 * and measure them. The question tests open a card session on a temporary folder and answer
 * through a callback. They then compare the returned card paths with the staged files, the JSON
 * records and the log.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "engine/discovery/DerivativeClips.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/JSONLines.hpp"
#include "support/TempFolder.hpp"
#include "support/FixedClock.hpp"
#include "support/EngineSetup.hpp"
#include "support/TestSession.hpp"

using namespace ferrow;

namespace ferrow {
// GoogleTest finds a printer by argument-dependent lookup, so this one has to stand in ferrow with
// the type and not in the unnamed namespace below.
void PrintTo(const DerivativeCandidate& c, std::ostream* os) {
    *os << c.path << " " << c.reason;
    for (const auto& [k, v] : c.evidence) *os << " " << k << "=" << v;
}
}  // namespace ferrow

namespace {

const std::string kStampA = "DJI_20240315142530_0007_D.MP4";

// One expected or actual result. Paths are kept relative because the temporary folder has another
// name on each run.
struct Finding {
    std::string rel;  // path below the root
    std::string reason;
    std::map<std::string, std::string> evidence;  // "matches" given relative too
};

// Builds the files (empty; lengths come from `lengths`), runs detect on the
// one root and returns the findings with paths made relative.
std::vector<Finding> detectIn(const std::vector<std::string>& files, const std::map<std::string, double>& lengths,
                              std::vector<std::string>* asked = nullptr) {
    test::TempFolder t;
    for (const auto& f : files) t.file(f);
    // The trailing slash belongs to the prefix, so that the cut leaves "a/x.mp4" and not
    // "/a/x.mp4".
    const std::string prefix = t.path().string() + "/";
    auto rel = [&](const std::string& p) { return p.starts_with(prefix) ? p.substr(prefix.size()) : p; };
    const auto found = DerivativeClips::detect({t.path()}, [&](const std::string& path) {
        // Noted before the lookup, so a file without an entry in the table also counts as asked
        // for.
        if (asked) asked->push_back(rel(path));
        const auto it = lengths.find(rel(path));
        // A file missing from the table gets length 0, the same value that the real measurement
        // gives for a clip it cannot read.
        return it == lengths.end() ? 0.0 : it->second;
    });
    std::vector<Finding> out;
    // Each candidate is copied because its evidence is rewritten. Only "matches" holds a path; the
    // other evidence values pass through as they are.
    for (auto c : found) {
        if (auto m = c.evidence.find("matches"); m != c.evidence.end()) m->second = rel(m->second);
        out.push_back({rel(c.path), c.reason, c.evidence});
    }
    return out;
}

// Comparing whole vectors of findings rests on this, so the order of the findings is tested along
// with their contents.
bool operator==(const Finding& a, const Finding& b) {
    return a.rel == b.rel && a.reason == b.reason && a.evidence == b.evidence;
}
void PrintTo(const Finding& f, std::ostream* os) {
    *os << f.rel << " " << f.reason;
    for (const auto& [k, v] : f.evidence) *os << " " << k << "=" << v;
}

const std::map<std::string, std::string> kNonDJI{{"folder_has_dji_files", "true"}};

TEST(DerivativeClipsNames, TakeStamp) {
    // The stamp is the 14 digits between the first two underscores. The prefix, the "_D" and the
    // suffix match in either case, and the number after the stamp may have 1, 4 or 5 digits, but
    // not none.
    EXPECT_EQ(DerivativeClips::takeStamp(kStampA), "20240315142530");
    EXPECT_EQ(DerivativeClips::takeStamp("dji_20240315142530_7_d.mov"), "20240315142530");
    EXPECT_FALSE(DerivativeClips::takeStamp("DJI_0007.MP4"));
    // The pattern covers the whole name: text added after "_D", a letter in front or a second
    // suffix each leave the name without a stamp.
    EXPECT_FALSE(DerivativeClips::takeStamp("DJI_20240315142530_0007_D_edit.MP4"));
    EXPECT_FALSE(DerivativeClips::takeStamp("DJI_2024031514253_0007_D.MP4"));  // 13 digits
    EXPECT_FALSE(DerivativeClips::takeStamp("xDJI_20240315142530_0007_D.MP4"));
    EXPECT_FALSE(DerivativeClips::takeStamp("DJI_20240315142530_0007_D.JPG"));
    EXPECT_FALSE(DerivativeClips::takeStamp("DJI_20240315142530__D.MP4"));  // no take number
    EXPECT_FALSE(DerivativeClips::takeStamp("DJI_20240315142530_0007_D.MP4.MP4"));
    EXPECT_FALSE(DerivativeClips::takeStamp("DJI_2024031514253x_0007_D.MP4"));
    EXPECT_EQ(DerivativeClips::takeStamp("Dji_20240315142530_12345_D.Mp4"), "20240315142530");
    // Lengths become evidence text with one decimal, so a whole 10 reads "10.0".
    EXPECT_EQ(DerivativeClips::secondsText(12.5), "12.5");
    EXPECT_EQ(DerivativeClips::secondsText(10), "10.0");
    EXPECT_EQ(DerivativeClips::secondsText(89.9), "89.9");
}

TEST(DerivativeClipsDetect, Rules) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::map<std::string, double> lengths;
        std::vector<Finding> expected;
    };
    // The first three names share a stamp and so form one take, although their numbers and
    // suffixes differ. The fourth has a stamp of its own.
    const std::string s1 = "DJI_20240315142530_0001_D.MP4", s2 = "DJI_20240315142530_0002_D.MP4",
                      s3 = "DJI_20240315142530_0003_D.MOV", other = "DJI_20240316090000_0004_D.MP4";
    // Lengths of 89.9 and 90 beside 100 fix the limit: a clip is reported below nine tenths of the
    // longest, not at it. In the case without an upper-case suffix, "A" sorts before "a" in byte
    // order, so A.mp4 is kept and a.Mp4 reported. In the last case Edit.mov goes as the collision,
    // while edit.MOV, which was kept there, is still reported for its foreign name.
    const std::vector<Case> cases{
        {"exported clip beside DJI clips", {"DCIM/100MEDIA/" + kStampA, "DCIM/100MEDIA/MyEdit.mp4"}, {},
         {{"DCIM/100MEDIA/MyEdit.mp4", "non_dji_filename", kNonDJI}}},
        {"no DJI names at all", {"a/MyEdit.mp4", "a/Holiday.mov"}, {}, {}},
        {"old DJI names do not match", {"a/DJI_0001.MP4", "a/DJI_0002.MP4"}, {}, {}},
        {"resource-fork file is a video with a foreign name", {"a/" + kStampA, "a/._" + kStampA}, {},
         {{"a/._" + kStampA, "non_dji_filename", kNonDJI}}},
        {"non-video files and other folders are left alone",
         {"a/" + kStampA, "a/notes.txt", "a/still.JPG", "b/MyEdit.mp4", "b/Other.mov"}, {}, {}},
        {"89.9 s beside 100 s", {"a/" + s1, "a/" + s2}, {{"a/" + s1, 100}, {"a/" + s2, 89.9}},
         {{"a/" + s2, "shorter_duration", {{"this_duration_s", "89.9"}, {"longest_duration_s", "100.0"}}}}},
        {"90 s beside 100 s", {"a/" + s1, "a/" + s2}, {{"a/" + s1, 100}, {"a/" + s2, 90}}, {}},
        {"unreadable length takes no part",
         {"a/" + s1, "a/" + s2, "a/" + s3},
         {{"a/" + s1, 0}, {"a/" + s2, 50}, {"a/" + s3, 100}},
         {{"a/" + s2, "shorter_duration", {{"this_duration_s", "50.0"}, {"longest_duration_s", "100.0"}}}}},
        {"one take across folders", {"a/" + s1, "b/" + s2}, {{"a/" + s1, 30}, {"b/" + s2, 100}},
         {{"a/" + s1, "shorter_duration", {{"this_duration_s", "30.0"}, {"longest_duration_s", "100.0"}}}}},
        {"different takes are not compared", {"a/" + s1, "a/" + other}, {{"a/" + s1, 10}, {"a/" + other, 100}}, {}},
        {"case collision keeps the upper-case suffix", {"a/clip.MP4", "a/clip.mp4"}, {},
         {{"a/clip.mp4", "case_collision", {{"matches", "a/clip.MP4"}}}}},
        {"case collision of .mov", {"a/clip.mov", "a/clip.MOV"}, {},
         {{"a/clip.mov", "case_collision", {{"matches", "a/clip.MOV"}}}}},
        {"without an upper-case suffix the first in path order is kept", {"a/a.Mp4", "a/A.mp4"}, {},
         {{"a/a.Mp4", "case_collision", {{"matches", "a/A.mp4"}}}}},
        {"first rule wins",
         {"a/" + s1, "a/DJI_20240315142530_0001_D.mp4"},
         {{"a/" + s1, 100}, {"a/DJI_20240315142530_0001_D.mp4", 10}},
         {{"a/DJI_20240315142530_0001_D.mp4", "case_collision", {{"matches", "a/" + s1}}}}},
        {"rule order: collisions, then names, then lengths",
         {"a/" + s1, "a/" + s2, "a/Edit.mov", "a/edit.MOV"},
         {{"a/" + s1, 100}, {"a/" + s2, 10}},
         {{"a/Edit.mov", "case_collision", {{"matches", "a/edit.MOV"}}},
          {"a/edit.MOV", "non_dji_filename", kNonDJI},
          {"a/" + s2, "shorter_duration", {{"this_duration_s", "10.0"}, {"longest_duration_s", "100.0"}}}}},
    };
    for (const auto& c : cases) {
        // Puts the case's description into each failure, since all cases fail at the same line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detectIn(c.files, c.lengths), c.expected);
    }
}

// Measuring a clip costs a run of ffprobe, so lengths are wanted only where two clips share a
// stamp.
TEST(DerivativeClipsDetect, LengthsAreAskedOnlyForSharedTakes) {
    std::vector<std::string> asked;
    detectIn({"a/" + kStampA}, {}, &asked);
    EXPECT_TRUE(asked.empty()) << "a root with a single video";
    detectIn({"a/DJI_20240315142530_0001_D.MP4", "a/DJI_20240316000000_0002_D.MP4", "a/x.mp4"}, {}, &asked);
    EXPECT_TRUE(asked.empty()) << "no shared take";
    // The same list serves all three calls and is not cleared, which works because the first two
    // leave it empty. Here two folders share a stamp, so both clips are measured and z.mp4 is not.
    detectIn({"a/DJI_20240315142530_0001_D.MP4", "b/DJI_20240315142530_0002_D.MP4", "a/z.mp4"}, {}, &asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"a/DJI_20240315142530_0001_D.MP4", "b/DJI_20240315142530_0002_D.MP4"}));
}

TEST(DerivativeClipsDetect, EachPathOnceAcrossRootsInRootOrder) {
    test::TempFolder t;
    t.file("one/" + kStampA);
    t.file("one/Edit.mp4");
    t.file("two/" + kStampA);
    t.file("two/Cut.mov");
    // "two" is given twice, yet its clip is reported once. The result follows the order of the
    // roots, so Cut.mov comes before Edit.mp4 although "one" sorts first. No length function is
    // passed, as both findings come from names.
    const auto found = DerivativeClips::detect({t / "two", t / "one", t / "two"}, {});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, t / "two/Cut.mov");
    EXPECT_EQ(found[1].path, t / "one/Edit.mp4");
}

// Real clips made by ffmpeg, measured by ffprobe.
class DerivativeClipsMedia : public ::testing::Test {
protected:
    // The file already exists, empty, once t.file has returned, so ffmpeg needs "-y" to overwrite
    // it. A failure is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::string clip(const std::string& rel, double seconds) {
        const std::string path = t.file(rel);
        const ProcessResult r = ProcessRunner::run(
            "/usr/bin/ffmpeg",
            {"-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc=duration=" + std::to_string(seconds) + ":size=64x48:rate=10", "-c:v", "mpeg4", "-f", "mp4",
             path},
            60);
        EXPECT_TRUE(r.ok()) << r.stderrText;
        return path;
    }
    test::TempFolder t;
    const std::string ffprobe = "/usr/bin/ffprobe";
};

TEST_F(DerivativeClipsMedia, FfprobeLengthAndItsFailures) {
    const std::string two = clip("a/two.mp4", 2);
    // At 10 frames a second one frame lasts 0.1 s, so the tolerance allows for a container length
    // that is off by a frame.
    EXPECT_NEAR(DerivativeClips::ffprobeDuration(two, ffprobe), 2.0, 0.15);
    // Every failure below gives 0 and no exception: no ffprobe at all, a missing file, a file that
    // is no video, and a program path that does not exist.
    EXPECT_EQ(DerivativeClips::ffprobeDuration(two, std::nullopt), 0);
    EXPECT_EQ(DerivativeClips::ffprobeDuration(t / "missing.mp4", ffprobe), 0);
    EXPECT_EQ(DerivativeClips::ffprobeDuration(t.file("text.mp4", "not a video"), ffprobe), 0);
    EXPECT_EQ(DerivativeClips::ffprobeDuration(two, t / "no-such-ffprobe"), 0);
}

TEST_F(DerivativeClipsMedia, ShorterCutOfATakeIsFlaggedNotTheOriginal) {
    const std::string original = clip("DCIM/100MEDIA/DJI_20240315142530_0001_D.MP4", 3);
    const std::string cut = clip("DCIM/100MEDIA/DJI_20240315142530_0002_D.MP4", 1);
    // Nine tenths of 3 s is 2.7 s, so the 1 s clip falls below the limit and the 3 s one is the
    // longest.
    const auto found = DerivativeClips::detect(
        {t / "DCIM"}, [&](const std::string& p) { return DerivativeClips::ffprobeDuration(p, ffprobe); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, cut);
    EXPECT_EQ(found[0].reason, "shorter_duration");
    // Only "3." is compared, because the measured tenth may vary with the tools.
    EXPECT_EQ(found[0].evidence.at("longest_duration_s").substr(0, 2), "3.");
    (void)original;
}

// ---- The question step ----

class DerivativeQuestions : public ::testing::Test {
protected:
    DerivativeQuestions() {
        const EngineSettings settings = test::engineSettings({.staging = t / "staging", .support = t.path()});
        session = test::TestSession{.mount = t / "card", .logDir = t / "Logs", .settings = settings, .role = "fpv"}.open();
    }

    std::vector<JSONObject> records() {
        return test::jsonlRecords(session->jsonlFile(), "derivative_clip_detected");
    }

    // Declared before the session, so the folder is there when the constructor opens the session
    // and is removed only after the session is gone.
    test::TempFolder t;
    std::shared_ptr<CardSession> session;
};

TEST_F(DerivativeQuestions, FiveQuestionsAtMostAndDeletedClipsLeaveStaging) {
    // Six foreign clips beside a DJI clip: six candidates, in path order.
    t.file("card/DCIM/100MEDIA/" + kStampA);
    // Detection runs on the staged folder, so the stamped clip has to lie there for the other
    // names to count as foreign.
    t.file("staged/DCIM/100MEDIA/" + kStampA);
    const std::vector<std::string> names{"A.mp4", "B.mp4", "C.mp4", "D.mp4", "E.mp4", "F.mp4"};
    for (const auto& n : names) t.file("staged/DCIM/100MEDIA/" + n);

    std::vector<std::string> asked;
    auto ask = [&](const std::string& card, const DerivativeCandidate& c, double timeout) {
        EXPECT_EQ(card, "card");
        EXPECT_EQ(timeout, 300);
        asked.push_back(std::filesystem::path(c.path).filename().string());
        // The size is taken after the push, so 2 stands for B and 4 for D. True means delete.
        return asked.size() == 2 || asked.size() == 4;  // delete B and D
    };
    const auto cardFiles =
        DerivativeClips::askDerivativeClips(*session, ask, {{t / "card/DCIM", t / "staged/DCIM"}});

    EXPECT_EQ(asked, (std::vector<std::string>{"A.mp4", "B.mp4", "C.mp4", "D.mp4", "E.mp4"}));
    // The card folder holds no B.mp4 or D.mp4 in this test: the returned paths are the staged ones
    // carried over to the card folder of the pair.
    EXPECT_EQ(cardFiles, (std::vector<std::string>{t / "card/DCIM/100MEDIA/B.mp4", t / "card/DCIM/100MEDIA/D.mp4"}));
    // F.mp4 was never asked about and stays in staging like the clips that were kept.
    for (const auto& n : names)
        EXPECT_EQ(std::filesystem::exists(t / ("staged/DCIM/100MEDIA/" + n)), n != "B.mp4" && n != "D.mp4") << n;

    const auto recs = records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].getString("path"), "A.mp4");
    EXPECT_EQ(recs[0].getString("reason"), "non_dji_filename");
    // An answer of false is recorded under this decision, whether or not a timeout took place.
    EXPECT_EQ(recs[0].getString("decision"), "catalog_normally_timeout");
    EXPECT_EQ(recs[1].getString("decision"), "delete");
    EXPECT_EQ(recs[1].getString("card"), "card");
    const std::string log = test::readFile(session->logFile());
    EXPECT_NE(log.find("] ✓ Excluded derivative clip from upload: B.mp4\n"), std::string::npos);
    EXPECT_NE(log.find("] ✓ Excluded derivative clip from upload: D.mp4\n"), std::string::npos);
}

TEST_F(DerivativeQuestions, StagedClipThatCannotBeRemovedLeavesAWarning) {
    t.file("staged/DCIM/" + kStampA);
    const std::string edit = t.file("staged/DCIM/Edit.mov");
    auto ask = [&](const std::string&, const DerivativeCandidate&, double) {
        // True is still returned, so the step goes on to remove a file that no longer exists and
        // meets the system's "No such file" error.
        std::filesystem::remove(edit);  // gone before the step removes it
        return true;
    };
    const auto cardFiles = DerivativeClips::askDerivativeClips(*session, ask, {{t / "card/DCIM", t / "staged/DCIM"}});
    // The failed removal does not change the result: the card path is returned as for a clip that
    // was removed.
    EXPECT_EQ(cardFiles, std::vector<std::string>{t / "card/DCIM/Edit.mov"});
    EXPECT_NE(test::readFile(session->logFile())
                  .find("] Warning: could not remove staged derivative clip Edit.mov: No such file or directory\n"),
              std::string::npos);
}

TEST_F(DerivativeQuestions, NothingFoundAsksNothing) {
    // Two stamped names with different stamps: no foreign name, no collision and no shared take,
    // so no rule applies.
    t.file("staged/DCIM/" + kStampA);
    t.file("staged/DCIM/DJI_20240316000000_0001_D.MP4");
    int questions = 0;
    auto ask = [&](const std::string&, const DerivativeCandidate&, double) { return ++questions > 0; };
    EXPECT_TRUE(DerivativeClips::askDerivativeClips(*session, ask, {{t / "card/DCIM", t / "staged/DCIM"}}).empty());
    EXPECT_EQ(questions, 0);
}

}  // namespace
