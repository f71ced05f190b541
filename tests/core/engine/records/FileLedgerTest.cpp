/*
 * Checks the record of uploaded clips, kept as JSON on disk, and the rsync rules that leave known
 * clips out of a copy. Clips come from a scan of a temporary card folder or are built by hand, are
 * recorded under a card and day, and are then looked up by name, size and time. Ledger objects
 * opened on the same path share their state through that file alone, so one can find or adopt what
 * another recorded. The last test hands the rules to the real rsync.
 */
#include "engine/records/FileLedger.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::TempFolder;

// Sets whole seconds with no fraction, so the time a scan reads back is exact. A failed ASSERT
// here returns from this helper only; the calling test runs on.
void setMtime(const std::string& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Keeps the order of the clips, so comparing the result checks the sorting as well.
std::vector<std::string> pathsOf(const std::vector<ClipRef>& clips) {
    std::vector<std::string> out;
    for (const auto& c : clips) out.push_back(c.relativePath);
    return out;
}

TEST(FileLedger, ScanListsTrackedClipsInPathOrderWithSizeAndMtime) {
    TempFolder t;
    setMtime(t.file("DCIM/100MEDIA/DJI_0042.MP4", "12345"), 1700000000);
    t.file("DCIM/100MEDIA/clip.mp4", "x");
    t.file("DCIM/100MEDIA/IMG.JpEg", "xy");
    t.file("DCIM/100MEDIA/DJI_0042.SRT", "subs");  // not a clip
    t.file("DCIM/100MEDIA/.mp4", "x");              // its only dot is first: no suffix
    t.file("DCIM/100MEDIA/README", "x");            // no suffix
    t.file("DCIM/100MEDIA/clip.", "x");             // dot last: no suffix
    t.file("DCIM/099MEDIA/A.DNG", "x");
    t.file("DCIM/PANORAMA/001/B.RW2", "x");

    const auto clips = FileLedger(t / "ledger.json").scan(t / "DCIM");
    // The order is by byte value, not alphabetical: "IMG.JpEg" comes before "clip.mp4" because
    // capitals sort before small letters. Suffixes match in any mix of case.
    ASSERT_EQ(pathsOf(clips), (std::vector<std::string>{"099MEDIA/A.DNG", "100MEDIA/DJI_0042.MP4", "100MEDIA/IMG.JpEg",
                                                        "100MEDIA/clip.mp4", "PANORAMA/001/B.RW2"}));
    EXPECT_EQ(clips[1], (ClipRef{"100MEDIA/DJI_0042.MP4", "DJI_0042.MP4", 5, 1700000000}));
    EXPECT_EQ(clips[1].key(), "DJI_0042.MP4|5|1700000000");
}

TEST(FileLedger, ScanLeavesOutPathsWithLineBreaks) {
    // An exclude file is read line by line: such a path could not be excluded
    // exactly, so it is never treated as a known clip and is always copied.
    TempFolder t;
    t.file("DCIM/100MEDIA/ok.MP4", "x");
    t.file("DCIM/100MEDIA/bad\n*.MP4", "x");
    // A break in a folder's name counts too, and a carriage return as much as a line feed.
    t.file("DCIM/bad\rdir/c.MP4", "x");
    EXPECT_EQ(pathsOf(FileLedger(t / "l.json").scan(t / "DCIM")), (std::vector<std::string>{"100MEDIA/ok.MP4"}));
}

TEST(FileLedger, ExtensionSets) {
    EXPECT_EQ(FileLedger::videoExtensions().size(), 7u);
    EXPECT_EQ(FileLedger::stillExtensions().size(), 16u);
    // 23 is 7 + 16, which a union of the two sets gives only while they share no suffix.
    EXPECT_EQ(FileLedger::trackedExtensions().size(), 23u);
    EXPECT_TRUE(FileLedger::trackedExtensions().contains(".insv"));
    EXPECT_TRUE(FileLedger::trackedExtensions().contains(".cr2"));
    EXPECT_FALSE(FileLedger::trackedExtensions().contains(".lrf"));
}

TEST(FileLedger, DuplicatesAreRecognisedByNameSizeAndMtimeWithinTheDestination) {
    test::TempFolder tmp;
    const fs::path file = tmp / "transfer-files.json";
    const FileLedger a(file, "aaaaaaaaaaaa"), b(file, "bbbbbbbbbbbb");
    const ClipRef clip{"100MEDIA/DJI_0042.MP4", "DJI_0042.MP4", 1000, 1700000000};
    ASSERT_TRUE(a.record({clip}, "SD128_AVA", "20240305"));

    const ClipRef sameClipElsewhere{"101MEDIA/DJI_0042.MP4", "DJI_0042.MP4", 1000, 1700000000};
    const ClipRef oneSecondLater{"100MEDIA/DJI_0042.MP4", "DJI_0042.MP4", 1000, 1700000001};
    const ClipRef otherSize{"100MEDIA/DJI_0042.MP4", "DJI_0042.MP4", 1001, 1700000000};
    // One second or one byte of difference is enough to miss. The folder is not compared, and the
    // match carries the path asked about (101MEDIA), not the recorded one (100MEDIA).
    EXPECT_EQ(a.duplicates({oneSecondLater, sameClipElsewhere, otherSize}),
              (std::vector<FileLedger::Duplicate>{{sameClipElsewhere, "SD128_AVA/20240305"}}));
    EXPECT_TRUE(b.duplicates({clip}).empty());
    EXPECT_TRUE(FileLedger(file).duplicates({clip}).empty());  // unscoped
    EXPECT_TRUE(a.duplicates({}).empty());

    // The destination is part of the key, after "@d:", which is why a ledger with another id or
    // none finds nothing in the same file.
    EXPECT_EQ(test::readFile(file), "{\n  \"DJI_0042.MP4|1000|1700000000@d:aaaaaaaaaaaa\": \"SD128_AVA/20240305\"\n}");
}

TEST(FileLedger, RecordKeepsTheFirstCardAndRewritesEvenWhenNothingIsNew) {
    test::TempFolder tmp;
    const FileLedger ledger(tmp / "f.json");
    const ClipRef c1{"A.MP4", "A.MP4", 1, 10}, c2{"B.MP4", "B.MP4", 2, 20};
    ASSERT_TRUE(ledger.record({c1}, "FIRST", "20240101"));
    ASSERT_TRUE(ledger.record({c2, c1}, "SECOND", "20240202"));
    const std::string expected =
        "{\n  \"A.MP4|1|10\": \"FIRST/20240101\",\n  \"B.MP4|2|20\": \"SECOND/20240202\"\n}";
    EXPECT_EQ(test::readFile(ledger.path), expected);

    struct stat before{}, after{};
    ::stat(ledger.path.c_str(), &before);
    ASSERT_TRUE(ledger.record({c1, c2}, "THIRD", "20240303"));
    ::stat(ledger.path.c_str(), &after);
    // The content is the same before and after, so only the inode number can show that a write
    // took place; writing in place would have kept it.
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced
    EXPECT_EQ(test::readFile(ledger.path), expected);

    // An empty list touches nothing, not even a missing file.
    EXPECT_TRUE(FileLedger(tmp / "none.json").record({}, "X", "20240101"));
    EXPECT_FALSE(fs::exists(tmp / "none.json"));
}

TEST(FileLedger, AdoptionScopesLegacyClips) {
    test::TempFolder tmp;
    const ClipRef clip{"A.MP4", "A.MP4", 1, 10};
    ASSERT_TRUE(FileLedger(tmp / "f.json").record({clip}, "OLD", "20230101"));
    const FileLedger scoped(tmp / "f.json", "aaaaaaaaaaaa");
    EXPECT_TRUE(scoped.duplicates({clip}).empty());
    // Returns how many clips were given the id. The second call finds none left, so adopting again
    // is harmless, and the clip keeps its first card and day.
    EXPECT_EQ(scoped.adoptLegacy("aaaaaaaaaaaa"), 1);
    EXPECT_EQ(scoped.adoptLegacy("aaaaaaaaaaaa"), 0);
    EXPECT_EQ(scoped.duplicates({clip}), (std::vector<FileLedger::Duplicate>{{clip, "OLD/20230101"}}));
}

TEST(FileLedger, ExcludeRulesEscapeWildcards) {
    EXPECT_EQ(FileLedger::rsyncExclude("DCIM", "100MEDIA/DJI_0042.MP4"), "--exclude=/DCIM/100MEDIA/DJI_0042.MP4");
    // A closing bracket needs no escape once the opening one is literal, while a backslash is
    // doubled so that it does not escape the character after it.
    EXPECT_EQ(FileLedger::rsyncExcludePattern("DCIM", "a*b?[c]\\d.MP4"), "/DCIM/a\\*b\\?\\[c]\\\\d.MP4");
}

TEST(FileLedger, RsyncLeavesOutExactlyTheExcludedClips) {
    TempFolder t;
    // Each name with a wildcard is paired with one it would match if left unescaped: "a*b" takes
    // "aXb", "c[1]" takes "c1" and "q?" takes "qq".
    const std::vector<std::string> names = {"a*b.MP4", "aXb.MP4", "c[1].MP4", "c1.MP4", "q?.MP4", "qq.MP4"};
    for (const auto& n : names) t.file("card/DCIM/100MEDIA/" + n, "x");
    t.folder("staged");
    std::vector<std::string> args = {"-a"};
    for (const std::string excluded : {"a*b.MP4", "c[1].MP4", "q?.MP4"})
        args.push_back(FileLedger::rsyncExclude("DCIM", "100MEDIA/" + excluded));
    // Without a trailing slash rsync sends the folder itself, so paths start at /DCIM as the rules
    // do. With one they would start at /100MEDIA and no rule would match.
    args.push_back(t / "card/DCIM");
    args.push_back(t / "staged/");
    const auto r = ProcessRunner::run("/usr/bin/rsync", args, 30);
    ASSERT_TRUE(r.ok()) << r.stderrText;
    EXPECT_EQ(test::folderNames(t / "staged/DCIM/100MEDIA"), (std::vector<std::string>{"aXb.MP4", "c1.MP4", "qq.MP4"}));
}

}  // namespace
}  // namespace ferrow
