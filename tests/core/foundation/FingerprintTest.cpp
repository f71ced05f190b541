/*
 * Tests of a folder's fingerprint: the MD5 of one "path:size" line per file, in path order and
 * joined by line feeds. The expected hash comes from the system's md5sum over a text written out
 * by hand, so the tested code does not supply its own answer.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Fingerprint.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using ferrow::test::TempFolder;

namespace {

// The MD5 of `text` as md5sum prints it, computed by the system tool.
std::string md5sumOf(const TempFolder& scratch, const std::string& text) {
    const std::string path = scratch.file("md5-input", text);
    const ProcessResult r = ProcessRunner::run("/usr/bin/md5sum", {"--", path}, 10);
    EXPECT_EQ(r.status, 0) << r.stderrText;
    // md5sum prints 32 hex digits and then the file name. If the tool fails, the text is shorter,
    // which the caller's check on the length catches.
    return r.stdoutText.substr(0, 32);
}

}  // namespace

TEST(Fingerprint, IsTheMD5OfOneLinePerFileInPathOrder) {
    // The input for md5sum lives in a folder of its own, so it cannot become an entry of the card.
    TempFolder card, scratch;
    card.sizedFile("DCIM/100MEDIA/DJI_0001.MP4", 104857600);
    card.file("DCIM/100MEDIA/DJI_0001.SRT", "subtitle");
    card.file("DCIM/100MEDIA/b.jpg", "");
    card.file("DCIM/._DJI_0002.MP4", "ab");
    card.file("DCIM/PANORAMA/001 é/x.jpg", "123");

    const std::vector<std::string> expected = {
        "._DJI_0002.MP4:2",
        "100MEDIA/DJI_0001.MP4:104857600",
        "100MEDIA/DJI_0001.SRT:8",
        "100MEDIA/b.jpg:0",
        "PANORAMA/001 é/x.jpg:3",
    };
    EXPECT_EQ(Fingerprint::entries(card / "DCIM"), expected);

    const std::string text =
        "._DJI_0002.MP4:2\n100MEDIA/DJI_0001.MP4:104857600\n100MEDIA/DJI_0001.SRT:8\n"
        "100MEDIA/b.jpg:0\nPANORAMA/001 é/x.jpg:3";
    const std::string fromTool = md5sumOf(scratch, text);
    ASSERT_EQ(fromTool.size(), 32u) << fromTool;
    EXPECT_EQ(Fingerprint::dcim(card / "DCIM"), fromTool);
    EXPECT_EQ(Fingerprint::md5(expected), fromTool);
    EXPECT_EQ(Fingerprint::md5({"one entry"}), md5sumOf(scratch, "one entry"));  // no line feed after the last
}

TEST(Fingerprint, EmptyOrUnreadableFolderHashesTheEmptyText) {
    TempFolder t, scratch;
    t.folder("empty/sub");
    // Neither the empty subfolder nor the broken link adds a line, so the text to hash stays
    // empty.
    t.link("empty/to-nothing", "missing");
    const std::string emptyMD5 = md5sumOf(scratch, "");
    EXPECT_EQ(emptyMD5, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Fingerprint::dcim(t / "empty"), emptyMD5);
    // A missing folder has the same fingerprint as an empty one, so the value alone does not show
    // that the folder could be read.
    EXPECT_EQ(Fingerprint::dcim(t / "missing"), emptyMD5);
    EXPECT_EQ(Fingerprint::md5({}), emptyMD5);
}

TEST(Fingerprint, ChangesWithNamesAndSizesButNotDates) {
    TempFolder t;
    const std::string clip = t.file("DCIM/100MEDIA/DJI_0001.MP4", "abcd");
    t.file("DCIM/100MEDIA/DJI_0002.MP4", "efgh");
    const std::string dcim = t / "DCIM";
    const std::string original = Fingerprint::dcim(dcim);
    ASSERT_EQ(original.size(), 32u);

    // The first entry is the access time, the second the modification time.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
    EXPECT_EQ(Fingerprint::dcim(dcim), original) << "dates changed the fingerprint";

    t.file("DCIM/100MEDIA/DJI_0001.MP4", "abcde");
    const std::string resized = Fingerprint::dcim(dcim);
    EXPECT_NE(resized, original);

    t.file("DCIM/100MEDIA/DJI_0001.MP4", "wxyz");  // same size, other bytes
    // The size is back to 4 bytes, so the first fingerprint returns although the bytes differ: a
    // change of content at equal size goes unseen.
    EXPECT_EQ(Fingerprint::dcim(dcim), original);

    std::filesystem::rename(clip, t / "DCIM/100MEDIA/DJI_0003.MP4");
    EXPECT_NE(Fingerprint::dcim(dcim), original);
}
