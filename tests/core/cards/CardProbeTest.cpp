/*
 * Builds cards as temporary folders, runs CardProbe::report over them and compares the text one
 * section at a time. The helper section cuts out the lines below a heading, so a change in one
 * part of the report does not upset the checks of the others. The first test uses a well-filled
 * card, once with exiftool and ffprobe and once without; the second covers hidden files, a long
 * list, a broken database and missing paths. Sizes of generated files are read from disk, since
 * they depend on the tools that wrote them.
 */
#include "cards/CardProbe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/UnicodeText.hpp"
#include "support/MediaFixtures.hpp"
#include "support/CameraDatabase.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The lines of one "## " section, without its heading.
std::vector<std::string> section(const std::string& report, const std::string& heading) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : UnicodeText::splitLines(report)) {
        if (line.starts_with("## ")) {
            // The next heading ends the section. A heading that is absent gives the same empty
            // list as a section without lines, so tests for absence search the text instead.
            if (in) break;
            in = line == heading;
            continue;
        }
        if (in && !line.empty()) out.push_back(line);
    }
    return out;
}

// A fixed time makes the generated line predictable: 1,700,000,000 seconds after the epoch is
// 2023-11-14T22:13:20Z.
std::chrono::system_clock::time_point at(long long seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(CardProbe, ReportsFoldersTypesTagsDatabasesAndSmallFiles) {
    test::fixTimeZone();
    TempFolder card;
    test::makeClip(card / "DCIM/100MEDIA/DJI_0001.MP4");
    test::makeClip(card / "DCIM/100MEDIA/DJI_0002.MOV");
    test::taggedJPEG(card / "DCIM/100MEDIA/DJI_0003.JPG", {"-Make=DJI", "-Model=FC3582", "-SerialNumber=1581F5FJ"});
    card.file("DCIM/100MEDIA/DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/2.8, SS 100\n");
    // This file and the two hidden folders below must leave no trace: DCIM/100MEDIA is expected to
    // count 4 files, not 5.
    card.file("DCIM/100MEDIA/._DJI_0001.MP4", "resource fork");
    card.file(".Spotlight-V100/Store-V2/index", "skipped");
    card.file(".fseventsd/0000", "skipped");
    card.file("README", "AB\nC");
    // These are 7 bytes but 6 characters, as the é takes two bytes. The preview shows caf..! with
    // one dot for the é and one for the tab.
    card.file("MISC/notes.txt", "caf\xc3\xa9\t!");
    // The two sizes lie on either side of the limit for small files: 262,143 bytes is still
    // listed, 262,144 is not.
    card.sizedFile("MISC/edge.txt", 262'143);
    card.sizedFile("MISC/big.txt", 262'144);
    // The long text tests the cut of a cell to 60 characters and an ellipsis. The third row is
    // counted but not shown, as the report prints two rows of a table. The quoted name with a
    // space checks that table names are quoted in the queries.
    test::makeSQLiteFile(card / "MISC/fc3582.db",
           "CREATE TABLE \"video info\"(id INTEGER, file_name TEXT);"
           "INSERT INTO \"video info\" VALUES(1, '" + std::string(100, 'x') + "'), (2, 'b'), (3, NULL);"
           "CREATE TABLE version_table(version INTEGER); INSERT INTO version_table VALUES(3);");
    const auto dbSize = fs::file_size(card / "MISC/fc3582.db");
    card.link("DCIM/elsewhere", "/etc");  // never followed

    const std::string text = CardProbe::report(card.path(), test::kExifTool, test::kFFprobe, at(1'700'000'000));
    const std::vector<std::string> lines = UnicodeText::splitLines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# Card probe — " + card.path().string());
    EXPECT_EQ(lines[1], "generated 2023-11-14T22:13:20Z");
    EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n"));

    const auto size = [&card](const std::string& rel) { return std::to_string(fs::file_size(card / rel)); };
    const std::uint64_t media = fs::file_size(card / "DCIM/100MEDIA/DJI_0001.MP4") +
                                fs::file_size(card / "DCIM/100MEDIA/DJI_0002.MOV") +
                                fs::file_size(card / "DCIM/100MEDIA/DJI_0003.JPG") +
                                fs::file_size(card / "DCIM/100MEDIA/DJI_0001.SRT");
    // Files at the top of the card are listed under "/". DCIM itself gets no line because it holds
    // no file directly, only a folder and a link.
    EXPECT_EQ(section(text, "## Folders (files, bytes)"),
              (std::vector<std::string>{
                  "  /: 1 file(s), 4 bytes",
                  "  DCIM/100MEDIA: 4 file(s), " + std::to_string(media) + " bytes",
                  "  MISC: 4 file(s), " + std::to_string(262'143 + 262'144 + 7 + dbSize) + " bytes",
              }));
    // Extensions are put in lower case and sorted; files without one are grouped as .(none), which
    // sorts first because "(" comes before the letters.
    EXPECT_EQ(section(text, "## File types"),
              (std::vector<std::string>{
                  "  .(none): 1 file(s), 4 bytes",
                  "  .db: 1 file(s), " + std::to_string(dbSize) + " bytes",
                  "  .jpg: 1 file(s), " + size("DCIM/100MEDIA/DJI_0003.JPG") + " bytes",
                  "  .mov: 1 file(s), " + size("DCIM/100MEDIA/DJI_0002.MOV") + " bytes",
                  "  .mp4: 1 file(s), " + size("DCIM/100MEDIA/DJI_0001.MP4") + " bytes",
                  "  .srt: 1 file(s), " + size("DCIM/100MEDIA/DJI_0001.SRT") + " bytes",
                  "  .txt: 3 file(s), " + std::to_string(262'143 + 262'144 + 7) + " bytes",
              }));
    // Tables come in name order, not in the order they were created: version_table precedes video
    // info because "e" sorts before "i".
    EXPECT_EQ(section(text, "## SQLite — MISC/fc3582.db"),
              (std::vector<std::string>{
                  "  table version_table: 1 row(s) — version INTEGER",
                  "      3",
                  "  table video info: 3 row(s) — id INTEGER, file_name TEXT",
                  "      1 | " + std::string(60, 'x') + "…",
                  "      2 | b",
              }));
    // The tiny clips are small files too; their boxes show as text.
    const auto small = section(text, "## Small files (first bytes)");
    // Sorted by path, the six are the MP4, the SRT, the MOV, edge.txt, notes.txt and README. The
    // JPG and the database are small too but are left out.
    ASSERT_EQ(small.size(), 6u);
    // An MP4 file opens with a four-byte box length, whose leading zero bytes print as dots, and
    // the box type ftyp follows.
    EXPECT_TRUE(small[0].starts_with("  DCIM/100MEDIA/DJI_0001.MP4 (" + size("DCIM/100MEDIA/DJI_0001.MP4") +
                                     " bytes): ...") && small[0].find("ftypisom") != std::string::npos)
        << small[0];
    EXPECT_TRUE(small[2].starts_with("  DCIM/100MEDIA/DJI_0002.MOV (")) << small[2];
    // Line breaks print as single dots, and edge.txt shows that a preview stops at 160 characters.
    EXPECT_EQ((std::vector<std::string>{small[1], small[3], small[4], small[5]}),
              (std::vector<std::string>{
                  "  DCIM/100MEDIA/DJI_0001.SRT (" + size("DCIM/100MEDIA/DJI_0001.SRT") +
                      " bytes): 1.00:00:00,000 --> 00:00:00,033.F/2.8, SS 100.",
                  "  MISC/edge.txt (262143 bytes): " + std::string(160, '.'),
                  "  MISC/notes.txt (7 bytes): caf..!",
                  "  README (4 bytes): AB.C",
              }));

    const auto tags = section(text, "## Identity tags of one file per type");
    ASSERT_FALSE(tags.empty());
    const std::vector<std::string> headers{"  [.jpg] DCIM/100MEDIA/DJI_0003.JPG", "  [.mov] DCIM/100MEDIA/DJI_0002.MOV",
                                           "  [.mp4] DCIM/100MEDIA/DJI_0001.MP4", "  [.srt] DCIM/100MEDIA/DJI_0001.SRT"};
    std::vector<std::string> seen;
    std::string jpegTags;
    for (const std::string& line : tags) {
        // File headers are indented by two spaces and tag lines by six. While only one header has
        // been seen, the tag lines belong to the JPG.
        if (!line.starts_with("      ")) seen.push_back(line);
        else if (seen.size() == 1) jpegTags += line + "\n";
    }
    EXPECT_EQ(seen, headers);
    EXPECT_NE(jpegTags.find("Model"), std::string::npos) << jpegTags;
    EXPECT_NE(jpegTags.find("FC3582"), std::string::npos) << jpegTags;
    EXPECT_NE(jpegTags.find("1581F5FJ"), std::string::npos) << jpegTags;

    const auto probe = section(text, "## ffprobe — DCIM/100MEDIA/DJI_0002.MOV");
    // Single lines are searched for, so other fields in the ffprobe output do not matter.
    EXPECT_NE(std::find(probe.begin(), probe.end(), "  codec_name=h264"), probe.end()) << text;
    EXPECT_NE(std::find(probe.begin(), probe.end(), "  width=64"), probe.end()) << text;

    // Without the tools their sections are gone altogether, headings included.
    const std::string bare = CardProbe::report(card.path(), std::nullopt, std::nullopt, at(0));
    EXPECT_EQ(bare.find("## Identity tags"), std::string::npos);
    EXPECT_EQ(bare.find("## ffprobe"), std::string::npos);
    EXPECT_TRUE(fs::exists(card / "MISC/fc3582.db"));
    // SQLite puts its rollback journal next to the database it writes to, so a journal here would
    // mean that the card's own file had been written.
    EXPECT_FALSE(fs::exists(card / "MISC/fc3582.db-journal"));
}

TEST(CardProbe, EmptyCardsManySmallFilesAndBadDatabases) {
    TempFolder hidden;
    hidden.file(".Spotlight-V100/Store-V2/x", "x");
    hidden.file(".fseventsd/0000", "x");
    hidden.file("._DJI_0001.MP4", "x");
    const std::string text = CardProbe::report(hidden.path(), std::nullopt, std::nullopt);
    EXPECT_TRUE(section(text, "## Folders (files, bytes)").empty());
    EXPECT_TRUE(section(text, "## File types").empty());
    // The heading itself must be missing, which section could not tell from an empty list.
    EXPECT_EQ(text.find("## Small files"), std::string::npos);

    TempFolder many;
    // Starting at 100 keeps the numbers three digits long, so name order equals number order. Of
    // f100 to f119 the first twelve, up to f111, are listed.
    for (int i = 0; i < 20; ++i) many.file("MISC/f" + std::to_string(100 + i) + ".txt", "x");
    // Both PHOTO.JPG and broken.db sort before f100.txt, so the check of the first entry would
    // fail if either took a place in the list.
    many.file("MISC/PHOTO.JPG", "not previewed");
    many.file("MISC/broken.db", "this is not a database at all, just text");
    const std::string listed = CardProbe::report(many.path(), std::nullopt, std::nullopt);
    const auto small = section(listed, "## Small files (first bytes)");
    ASSERT_EQ(small.size(), 12u);
    EXPECT_EQ(small.front(), "  MISC/f100.txt (1 bytes): x");
    EXPECT_EQ(small.back(), "  MISC/f111.txt (1 bytes): x");
    EXPECT_EQ(section(listed, "## SQLite — MISC/broken.db"),
              (std::vector<std::string>{"  (not a readable SQLite file)"}));

    // A missing database gives a line of text, not an exception, and a missing card below still
    // gives the headings.
    EXPECT_EQ(CardProbe::describeDB(many / "MISC/missing.db"), (std::vector<std::string>{"  (could not copy)"}));
    EXPECT_TRUE(CardProbe::report(many / "no such card", std::nullopt, std::nullopt).find("## File types\n") !=
                std::string::npos);
}

}  // namespace
}  // namespace ferrow
