// The catalog shadow: recorded expectations and their comparison with an
// outside library.

#include <gtest/gtest.h>

#include "destinations/CatalogShadow.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
using namespace ferrow::CatalogShadow;
namespace fs = std::filesystem;

namespace {

// The first folder selects the library root, and the day folders say where to look below it. The
// "Videos/Catalog/" part does not occur in the library's own paths.
const std::string kClip = "Videos/Catalog/2025/06/01/2025-06-01_14.00.00-a3s.7.mp4";

// Flattens the verdict variant into one text, so a failed check shows kind and reason together.
// The alternative that is not tested for falls through to the last line.
std::string describe(const VerdictKind& v) {
    if (std::holds_alternative<Verdict::Exact>(v)) return "exact";
    if (const auto* i = std::get_if<Verdict::Intentional>(&v)) return "intentional: " + i->reason;
    if (const auto* m = std::get_if<Verdict::Mismatch>(&v)) return "mismatch: " + m->reason;
    return "not filed";
}

}  // namespace

TEST(CatalogShadowTest, VerdictsAgainstTheLibrary) {
    struct Case {
        std::string what;
        std::string destination;
        std::int64_t size;
        std::vector<std::pair<std::string, std::uint64_t>> library;  // below the Videos root
        // Checked apart from the path below, because a mismatch still has to name the file it was
        // measured against.
        std::string verdict;
        std::string found;  // below the root; empty: none
    };
    const std::string photo = "Photographs/Catalog/2025/06/01/2025-06-01_14.00.00-x-t5.jpg";
    // Offsets are the library's time minus the expected one. 15.00 against 14.00 gives 3600
    // seconds and passes as a zone difference, as does -1800, printed "0h -30m" because hours and
    // minutes each carry their own sign. Differences of 7 and 600 seconds do not pass and are
    // mismatches, and 16 hours is too far off to be a candidate even with the right size. Of two
    // candidates at +600 and -600 the earlier one is reported.
    const Case cases[] = {
        {"same name and size", kClip, 1000, {{"2025/06/01/2025-06-01_14.00.00-a3s.7.mp4", 1000}}, "exact",
         "2025/06/01/2025-06-01_14.00.00-a3s.7.mp4"},
        {"photo within tolerance", photo, 8000000, {{"2025/06/01/2025-06-01_14.00.00-x-t5.jpg", 8050000}}, "exact",
         "2025/06/01/2025-06-01_14.00.00-x-t5.jpg"},
        {"video one byte larger", kClip, 1000, {{"2025/06/01/2025-06-01_14.00.00-a3s.7.mp4", 1001}},
         "mismatch: same name, different size (1000 vs 1001 bytes)", "2025/06/01/2025-06-01_14.00.00-a3s.7.mp4"},
        {"an hour later", kClip, 1000, {{"2025/06/01/2025-06-01_15.00.00-a3s.7.mp4", 1000}},
         "intentional: Valdrisk dated it 1h 0m off (zone / UTC rule the app corrects): "
         "2025-06-01_15.00.00-a3s.7.mp4",
         "2025/06/01/2025-06-01_15.00.00-a3s.7.mp4"},
        {"seven seconds later", kClip, 1000, {{"2025/06/01/2025-06-01_14.00.07-a3s.7.mp4", 1000}},
         "mismatch: nearest match is 7s from the expected time: 2025-06-01_14.00.07-a3s.7.mp4",
         "2025/06/01/2025-06-01_14.00.07-a3s.7.mp4"},
        {"sixteen hours later", kClip, 1000, {{"2025/06/02/2025-06-02_06.00.00-a3s.7.mp4", 1000}}, "not filed", ""},
        {"other size is no candidate", kClip, 1000, {{"2025/06/01/2025-06-01_15.00.00-a3s.7.mp4", 999}},
         "not filed", ""},
        {"outside the dated tree", "Videos/Catalog/2025/x.mp4", 1000, {{"2025/x.mp4", 1000}}, "not filed", ""},
        {"an hour earlier, the day before", "Videos/Catalog/2025/06/01/2025-06-01_00.30.00-a3s.7.mp4", 1000,
         {{"2025/05/31/2025-05-31_23.30.00-a3s.7.mp4", 1000}},
         "intentional: Valdrisk dated it -1h 0m off (zone / UTC rule the app corrects): "
         "2025-05-31_23.30.00-a3s.7.mp4",
         "2025/05/31/2025-05-31_23.30.00-a3s.7.mp4"},
        {"first of the month, last day before", "Videos/Catalog/2025/03/01/2025-03-01_00.10.00-a3s.7.mp4", 1000,
         {{"2025/02/28/2025-02-28_23.40.00-a3s.7.mp4", 1000}},
         "intentional: Valdrisk dated it 0h -30m off (zone / UTC rule the app corrects): "
         "2025-02-28_23.40.00-a3s.7.mp4",
         "2025/02/28/2025-02-28_23.40.00-a3s.7.mp4"},
        {"two candidates 600 s apart", "Videos/Catalog/2025/06/01/2025-06-01_00.05.00-a3s.7.mp4", 1000,
         {{"2025/06/01/2025-06-01_00.15.00-a3s.7.mp4", 1000}, {"2025/05/31/2025-05-31_23.55.00-a3s.7.mp4", 1000}},
         "mismatch: nearest match is -600s from the expected time: 2025-05-31_23.55.00-a3s.7.mp4",
         "2025/05/31/2025-05-31_23.55.00-a3s.7.mp4"},
        {"avata names", "Videos/Catalog/2025/06/01/2025-06-01_14.00.00-av1.3.mp4", 1000,
         {{"2025/06/01/2025-06-01_14.00.00-ava.3.mp4", 1000}},
         "intentional: Valdrisk still names the original Avata `ava`; the app says `av1`",
         "2025/06/01/2025-06-01_14.00.00-ava.3.mp4"},
        {"same time, other name", kClip, 1000, {{"2025/06/01/2025-06-01_14.00.00-m4p.1.mp4", 1000}},
         "mismatch: same time and size, different name: expected 2025-06-01_14.00.00-a3s.7.mp4, Valdrisk has "
         "2025-06-01_14.00.00-m4p.1.mp4",
         "2025/06/01/2025-06-01_14.00.00-m4p.1.mp4"},
        {"same name in the day beside", kClip, 1000, {{"2025/06/02/2025-06-01_14.00.00-a3s.7.mp4", 1000}},
         "intentional: Valdrisk filed it under the day 2025/06/02 with the same name",
         "2025/06/02/2025-06-01_14.00.00-a3s.7.mp4"},
        {"dot files are not listed", kClip, 1000, {{"2025/06/01/._2025-06-01_14.00.00-a3s.7.mp4", 1000}},
         "not filed", ""},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps one row's library files from becoming candidates in the
        // next.
        TempFolder t;
        for (const auto& [rel, size] : c.library) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            const bool isPhoto = c.destination.rfind("Photographs", 0) == 0;
            t.sizedFile((isPhoto ? "P/" : "V/") + rel, size);
        }
        // The keys are the first folder of a destination. Both roots are passed each time,
        // although a row puts files below only one of them.
        const Roots roots = {{"Videos", t / "V"}, {"Photographs", t / "P"}};
        const Expectation e{"CARD", "20250601", "2025-06-01T14:03:27Z", {{"100MEDIA/x", c.destination, c.size}}};
        const auto results = compare(e, roots);
        // One item gives one result, and the test has to stop here otherwise because results[0] is
        // read next.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(describe(results[0].verdict), c.verdict) << c.what;
        const std::string root = (c.destination.rfind("Photographs", 0) == 0 ? t / "P" : t / "V").string();
        // An empty text in the table stands for no path at all, so it is turned into nullopt
        // before comparing.
        EXPECT_EQ(results[0].found, c.found.empty() ? std::nullopt : std::optional<std::string>(root + "/" + c.found))
            << c.what;
        // Without roots, or without the kind's root, nothing is filed.
        EXPECT_EQ(describe(compare(e, {}).at(0).verdict), "not filed");
        // A root is looked up by its name, so a folder given under another key is no substitute.
        EXPECT_EQ(describe(compare(e, {{"Other", t.path()}}).at(0).verdict), "not filed");
    }
    // The digits are read as UTC with no zone applied: 1748736000 for the day plus 50400 for 14
    // hours.
    EXPECT_EQ(nameEpoch("2025-06-01_14.00.00-a3s.7.mp4"), 1748786400);
    EXPECT_EQ(nameEpoch("2025-13-01_14.00.00.mp4"), std::nullopt);
    // The time has to begin the name; a date one character further in does not count.
    EXPECT_EQ(nameEpoch("x2025-06-01_14.00.00.mp4"), std::nullopt);
    // For a photo of 20000000 bytes the slack is 200000, one percent, and the limit itself still
    // passes.
    EXPECT_TRUE(sizeMatches(20000000, 20200000, "jpg"));
    EXPECT_FALSE(sizeMatches(20000000, 20200001, "jpg"));
    // An SRT has to match to the byte, as the video row above does too.
    EXPECT_FALSE(sizeMatches(5, 6, "srt"));
}

TEST(CatalogShadowTest, RecordsAndLoadsExpectations) {
    TempFolder t;
    // Only the lengths of the contents matter: 5 bytes here and 2 in the next file are the sizes
    // the record must hold.
    t.file("DCIM/100MEDIA/a.mp4", "12345");
    t.file("DCIM/100MEDIA/b.jpg", "xy");
    const fs::path shadow = t / "support/shadow";
    // gone.mp4 is not on the card, so it has to be left out while the entries on either side of it
    // are still recorded.
    const std::vector<CatalogLayout::Entry> entries = {
        {"100MEDIA/a.mp4", kClip},
        {"100MEDIA/gone.mp4", "Videos/Catalog/2025/06/01/gone.mp4"},
        {"100MEDIA/b.jpg", "Photographs/Catalog/2025/06/01/b.jpg"},
    };
    // Nothing readable: nothing written, no folder made.
    EXPECT_FALSE(record("CARD", "20250601", t / "DCIM", {{"100MEDIA/gone.mp4", kClip}}, shadow).ok());
    EXPECT_FALSE(fs::exists(shadow));

    // The last argument fixes the clock. 1748786607 is 207 seconds past 14:00, so 14:03:27 UTC
    // appears in both the file name and the recorded field.
    const auto file = record("FPV/01", "20250601", t / "DCIM", entries, shadow, 1748786607);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), shadow);
    // The slash in the card's name becomes an underscore, as it would otherwise split the name
    // into a folder and a file. The JSON keeps the card's name as given.
    EXPECT_EQ(file->filename(), "20250601-FPV_01-20250601140327.json");
    // The stored form, byte for byte: keys in order, two-space indents, every
    // "/" escaped.
    EXPECT_EQ(readFile(*file), "{\n"
                               "  \"card\": \"FPV\\/01\",\n"
                               "  \"date\": \"20250601\",\n"
                               "  \"items\": [\n"
                               "    {\n"
                               "      \"destination\": \"Videos\\/Catalog\\/2025\\/06\\/01\\/2025-06-01_14.00.00-a3s.7.mp4\",\n"
                               "      \"rel\": \"100MEDIA\\/a.mp4\",\n"
                               "      \"size\": 5\n"
                               "    },\n"
                               "    {\n"
                               "      \"destination\": \"Photographs\\/Catalog\\/2025\\/06\\/01\\/b.jpg\",\n"
                               "      \"rel\": \"100MEDIA\\/b.jpg\",\n"
                               "      \"size\": 2\n"
                               "    }\n"
                               "  ],\n"
                               "  \"recorded\": \"2025-06-01T14:03:27Z\"\n"
                               "}");

    // Recorded twice in one second: the second replaces the first.
    ASSERT_TRUE(record("FPV/01", "20250601", t / "DCIM", entries, shadow, 1748786607));
    // This one parses but has neither a recorded time nor any items, the next is not JSON, and the
    // third is an empty object. Loading has to pass over them and still return the good record.
    t.file("support/shadow/20250530-old.json", "{\"card\": \"X\", \"date\": \"d\", \"items\": []}");
    t.file("support/shadow/20250531-bad.json", "not json");
    t.file("support/shadow/notes.JSON", "{}");
    const auto loaded = load(shadow);
    // Also shows that recording twice left no extra file: card, day and second are the same, and
    // so is the name built from them.
    ASSERT_EQ(loaded.size(), 1u);
    // Reading undoes the escaped slashes, so the paths equal the ones that were recorded.
    EXPECT_EQ(loaded[0], (Expectation{"FPV/01", "20250601", "2025-06-01T14:03:27Z",
                                      {{"100MEDIA/a.mp4", kClip, 5},
                                       {"100MEDIA/b.jpg", "Photographs/Catalog/2025/06/01/b.jpg", 2}}}));
    // A folder that does not exist counts as having no records.
    EXPECT_TRUE(load(t / "missing").empty());
}

TEST(CatalogShadowTest, Report) {
    // With no cards, just the heading and the total remain. The last argument is the number of
    // explained cards required, printed as "of 5".
    EXPECT_EQ(report({}, {}, 5),
              "Catalog shadow comparison — the app's Catalog names against Valdrisk's Harlowen (read-only)\n"
              "Cards fully explained: 0 of 5 needed for cutover (0 still waiting for Valdrisk to file them, 0 "
              "recorded).\n");

    TempFolder t;
    Expectation many{"MANY", "20250601", "r", {}};
    for (int i = 0; i < 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2025-06-01_10.%02d.00-a3s.7.mp4", i);
        t.sizedFile(std::string("V/2025/06/01/") + name, 7);  // filed 0 s off but with another size
        // Lies in the same day folder and begins with the video's full name, yet it must not be
        // taken for the video.
        t.sizedFile(std::string("V/2025/06/01/") + name + ".srt", 0);
        // Expects 8 bytes where 7 are filed. Video sizes have to be equal, so each item finds its
        // name with a different size and becomes a mismatch.
        many.items.push_back({"c" + std::to_string(i), std::string("Videos/Catalog/2025/06/01/") + name, 7 + 1});
    }
    // A card whose files are all exact, one waiting for its files.
    t.sizedFile("V/2025/06/02/2025-06-02_10.00.00-a3s.7.mp4", 4);
    const Expectation done{"DONE", "20250602", "r", {{"a", "Videos/Catalog/2025/06/02/2025-06-02_10.00.00-a3s.7.mp4", 4}}};
    // The library has no folder for this day, so the item stays not filed.
    const Expectation wait{"WAIT", "20250603", "r", {{"b", "Videos/Catalog/2025/06/03/2025-06-03_10.00.00-a3s.7.mp4", 4}}};
    const std::string text = report({many, done, wait}, {{"Videos", t / "V"}}, 5);
    // The counts cover all 30 files, although the list printed below them is shorter.
    EXPECT_NE(text.find("MISMATCH  MANY 20250601: 30 file(s) · 0 exact · 0 intentional · 30 mismatch · 0 not filed yet\n"),
              std::string::npos)
        << text;
    std::size_t crosses = 0;
    // Counts the detail lines by their mark. Searching on from at + 1 moves past the last hit;
    // without that the loop would find the same one again and not end.
    for (std::size_t at = text.find("    ✗ "); at != std::string::npos; at = text.find("    ✗ ", at + 1)) ++crosses;
    // A card's list of mismatches is cut after 20, so 10 of the 30 show up only in the counts.
    EXPECT_EQ(crosses, 20u);
    EXPECT_NE(text.find("EXPLAINED  DONE 20250602: 1 file(s) · 1 exact · 0 intentional · 0 mismatch · 0 not filed yet\n"),
              std::string::npos);
    // A file still missing is listed with the place it is expected in, so a pending card shows
    // what it waits for.
    EXPECT_NE(text.find("PENDING  WAIT 20250603: 1 file(s) · 0 exact · 0 intentional · 0 mismatch · 1 not filed yet\n"
                        "    … b → Videos/Catalog/2025/06/03/2025-06-03_10.00.00-a3s.7.mp4\n"),
              std::string::npos);
    // Of the three recorded cards DONE counts as explained and WAIT as waiting. MANY is in neither
    // number, only in the total.
    EXPECT_TRUE(text.ends_with("Cards fully explained: 1 of 5 needed for cutover (1 still waiting for Valdrisk to "
                               "file them, 3 recorded).\n"));
}
