// The dated catalog: capture times, slugs and the arrangement of a card.

#include <cstdio>

#include <gtest/gtest.h>

#include "destinations/CatalogLayout.hpp"
#include "foundation/ASCII.hpp"

using namespace ferrow;
using namespace ferrow::CatalogLayout;

namespace {

// 2024-06-14 08:22:31 UTC and the times around it.
constexpr std::int64_t k082231 = 1718353351;
// The same clock digits with no zone applied. It is 7200 seconds more than k082231, the two-hour
// offset that the first rows of the capture table rely on.
constexpr std::int64_t k1022Local = 1718360551;  // 10:22:31 read as UTC

// Builds one input record by position, so the order of these parameters has to follow the member
// order that the braces fill. Leaving out the machine yields "a3s.7" rather than an empty unit;
// rows that need no unit pass "" themselves. The optional numbers stay unset by default, which
// differs from a time of 0.
FileFacts fileFacts(std::string rel, std::string machine = "a3s.7", std::optional<std::int64_t> createUTC = {},
                    std::optional<std::int64_t> stillWall = {}, std::string camera = "",
                    std::optional<std::int64_t> focal = {}, std::optional<std::int64_t> modified = {}) {
    return {std::move(rel), std::move(machine), createUTC, stillWall, std::move(camera), focal, modified};
}

// Etc/ zone names carry the POSIX sign, so GMT-2 lies east of UTC. Without daylight saving the
// expected local times stay a fixed 7200 seconds ahead.
const TimeZone plus2 = TimeZone::named("Etc/GMT-2");  // UTC+2 all year

// Stands for a destination with nothing in it. Each folder it is asked about is reported empty, so
// numbers in the results come only from clashes within the same call.
std::set<std::string> none(const std::string&) { return {}; }

// Turns the list into a lookup by source path, which drops the list's order. A path that occurred
// twice would silently keep its last destination, so a test that cares about that has to compare
// sizes as well.
std::map<std::string, std::string> byPath(const std::vector<Entry>& entries) {
    std::map<std::string, std::string> m;
    for (const auto& e : entries) m[e.relativePath] = e.destination;
    return m;
}

}  // namespace

TEST(CatalogLayoutTest, CaptureTimeTable) {
    const TimeZone utc = TimeZone::named("UTC");
    const TimeZone newYork = TimeZone::named("America/New_York");
    // The digits in the name are the device's local time, 10:22:31, with no zone attached. The
    // creation time or the zone of each row turns them into an instant.
    const std::string clip = "100MEDIA/DJI_20240614102231_0001_D.MP4";
    struct Case {
        const char* what;
        FileFacts facts;
        // Points at a zone that outlives the table: one of the two locals above or plus2.
        const TimeZone* zone;
        std::optional<std::int64_t> expected;
    };
    // D is the name's digits read as UTC minus the creation time. In the first rows that is
    // 1718360551 - 1718353349 = 7202, taken as an offset of 7200 with 2 seconds of slack, and
    // 1718360551 - 7200 gives 1718353351. At 7207 the remainder is refused and the zone decides.
    // In the rows with impossible dates, the modified time of 9 shows that a name of the right
    // shape ends the search: a fallback would return 9.
    const Case cases[] = {
        // D = 7202: the device's own offset of two hours, whatever the zone.
        {"D=7202 utc", fileFacts(clip, "", k082231 - 2), &utc, k082231},
        {"D=7202 new york", fileFacts(clip, "", k082231 - 2), &newYork, k082231},
        {"D=7202 +2", fileFacts(clip, "", k082231 - 2), &plus2, k082231},
        // A residue of 7 s, an old creation time or none: the name in the zone.
        {"D=7207", fileFacts(clip, "", k082231 - 7), &utc, k1022Local},
        {"D=7207 +2", fileFacts(clip, "", k082231 - 7), &plus2, k082231},
        {"old createUTC", fileFacts(clip, "", 1000000000), &utc, k1022Local},
        {"no createUTC", fileFacts(clip, ""), &newYork, k1022Local + 4 * 3600},
        // West of UTC: D = -17999 gives U + 18000.
        {"west", fileFacts(clip, "", k1022Local + 17999), &utc, k1022Local + 18000},
        {"com_ prefix", fileFacts("100MEDIA/com_DJI_20240614102231_0001_D.MP4", "", k082231 - 2), &utc, k082231},
        // The pattern is case-sensitive: a lower-case name falls back to the facts.
        {"lower-case name", fileFacts("dji_20240614102231_0001_d.mp4", "", 5000), &utc, 5000},
        // The name wins over every fact.
        {"name wins", fileFacts(clip, "", 1, 2, "x-t5"), &utc, k1022Local},
        {"camera takes stillWall", fileFacts("A/DSCF0001.JPG", "", 111, 222, "x-t5"), &utc, 222},
        {"no camera takes createUTC", fileFacts("A/DSCF0001.JPG", "", 111, 222), &utc, 111},
        {"video takes modified", fileFacts("A/clip.mov", "", {}, {}, "", {}, 333), &utc, 333},
        {"photo never takes modified", fileFacts("A/p.jpg", "", {}, {}, "", {}, 333), &utc, std::nullopt},
        // Digits that are no real date never roll over into another day.
        {"month 13", fileFacts("DJI_20241314102231_0001.MP4", "", {}, {}, "", {}, 9), &utc, std::nullopt},
        {"30 February", fileFacts("DJI_20240230102231_0001.MP4", "", {}, {}, "", {}, 9), &utc, std::nullopt},
        {"day 00", fileFacts("DJI_20240600102231_0001.MP4", "", {}, {}, "", {}, 9), &utc, std::nullopt},
        {"second 60", fileFacts("DJI_20240614102260_0001.MP4", "", {}, {}, "", {}, 9), &utc, std::nullopt},
        {"hour 24", fileFacts("DJI_20240614242231_0001.MP4", "", {}, {}, "", {}, 9), &utc, std::nullopt},
    };
    // Comparing optionals makes a missing time a result of its own, so a row that expects nullopt
    // fails on any returned number, 0 included.
    for (const auto& c : cases) EXPECT_EQ(captureEpoch(c.facts, *c.zone), c.expected) << c.what;
}

TEST(CatalogLayoutTest, StampsInTheZone) {
    EXPECT_EQ(stamp(k082231, plus2, "yyyy-MM-dd_HH.mm.ss"), "2024-06-14_10.22.31");
    EXPECT_EQ(stamp(k082231, plus2, "yyyy/MM/dd"), "2024/06/14");
    // Just before midnight UTC is the next day two hours east.
    EXPECT_EQ(stamp(1718409599, plus2, "yyyy/MM/dd"), "2024/06/15");
    // The same instant as in the check above, one day earlier in UTC. The zone decides the day
    // folder as well as the clock digits.
    EXPECT_EQ(stamp(1718409599, TimeZone::named("UTC"), "yyyy/MM/dd HH.mm.ss"), "2024/06/14 23.59.59");
}

TEST(CatalogLayoutTest, SlugsAndFocalLengths) {
    // Each key is a serial or a squeezed model name, and its value is a short code followed by a
    // fleet number. The " 0 " and the bare whitespace show that both count as no number and end in
    // "-u", just as an empty one does.
    const Registry registry = {
        {"SN1", {"a3s", "7"}},  {"SN-empty", {"", "3"}}, {"Mini4Pro", {"m4p", " 0 "}},
        {"Avata2", {"av2", "\t\n"}}, {"SN-nofleet", {"neo", ""}},
    };
    struct MachineCase {
        std::string serial, model, make, expected;
    };
    // The expected search goes from serial to model to make. "SN-empty" is found but has no short
    // code, so "DJI Mini 4 Pro" is tried next and reduced to the key "Mini4Pro" by dropping the
    // maker and the spaces. A text that is nothing but the maker's name matches no key and ends as
    // "unknown-u".
    const MachineCase machines[] = {
        {"SN1", "", "", "a3s.7"},
        {"SN-nofleet", "", "", "neo-u"},
        // An entry without a shortcode does not end the search.
        {"SN-empty", "DJI Mini 4 Pro", "", "m4p-u"},
        {"", "", "DJI Avata 2", "av2-u"},
        {"", "dji", "DJI", "unknown-u"},
        {"sn1", "", "", "unknown-u"},  // keys compare exactly
        {"", "", "", "unknown-u"},
    };
    for (const auto& c : machines)
        EXPECT_EQ(machine(c.serial, c.model, c.make, registry), c.expected) << c.serial << "|" << c.model;

    struct CameraCase {
        std::string make, model, product, expected;
    };
    // With an empty slug, arrange names the file after its unit instead. DJI gives one in either
    // letter case unless the product text is recognised, as in the Osmo row, and so does a model
    // without a make. The last row shows the shaping: lower case, spaces removed, underscore kept.
    const CameraCase cameras[] = {
        {"FUJIFILM", "X-T5", "", "x-t5"},
        {"DJI", "FC3582", "", ""},
        {"dji", "FC3582", "", ""},
        {"", "X-T5", "", ""},
        {"DJI", "", "Osmo Pocket 3", "osmo3.1"},
        {"NIKON CORPORATION", "NIKON Z 6_2", "", "nikonz6_2"},
    };
    for (const auto& c : cameras) EXPECT_EQ(cameraSlug(c.make, c.model, c.product), c.expected) << c.model;

    // Of a zoom range the first number counts, the wide end.
    EXPECT_EQ(focalMM("XF16-80mmF4 R OIS WR", ""), 16);
    // The space before "mm" keeps the first text from matching, so the second is read, with its
    // unit accepted in capitals.
    EXPECT_EQ(focalMM("24.0 mm f/2.8", "18-55MM"), 18);
    // A fraction is rounded to whole millimetres, here 4.5 up to 5.
    EXPECT_EQ(focalMM("4.5mm", ""), 5);
    EXPECT_EQ(focalMM("XF23mmF1.4 R", "35mm"), 23);
    // Twenty nines do not fit in 64 bits. The search ends there without turning to the second
    // text, which would have given 35.
    EXPECT_EQ(focalMM("99999999999999999999mm", "35mm"), std::nullopt);
    EXPECT_EQ(focalMM("", ""), std::nullopt);
}

TEST(CatalogLayoutTest, WorkedExampleRowByRow) {
    const std::int64_t dscf = 1718355909;  // 11:05:09 at UTC+2
    const std::int64_t pano = 1718354402;  // 10:40:02 at UTC+2
    const std::vector<FileFacts> files = {
        fileFacts("PANORAMA/100_0001/PANO_0001.JPG"),
        fileFacts("100MEDIA/._DJI_0001.MP4"),
        fileFacts("100MEDIA/DJI_20240614102231_0001_D.MP4", "a3s.7", k082231),
        fileFacts("100MEDIA/DJI_20240614102231_0001_D.LRF", "a3s.7", k082231),
        fileFacts("100MEDIA/DJI_20240614102231_0001_D.SRT"),
        fileFacts("100MEDIA/DJI_20240614102231_0002_D.MP4", "a3s.7", k082231),
        fileFacts("100MEDIA/DJI_20240614102231_0002_D.SRT"),
        fileFacts("100MEDIA/DJI_20240614103015_0003_D.JPG"),
        fileFacts("100_FUJI/DSCF0001.JPG", "a3s.7", {}, dscf, "x-t5", 23),
        fileFacts("100_FUJI/DSCF0001.RAF", "a3s.7", {}, dscf, "x-t5", 23),
        fileFacts("100_FUJI/DSCF0001.xmp"),
        fileFacts("100_FUJI/DSCF0002.JPG", "a3s.7", {}, dscf, "x-t5", 23),
        fileFacts("MISC/IDX/notes.bin"),
        fileFacts("PANORAMA/100_0001/DJI_0001.JPG", "a3s.7", {}, pano),
    };
    // Entries come back sorted by source path, byte by byte, whatever the input order: "100MEDIA"
    // precedes "100_FUJI" because M sorts before the underscore. The "._" file is left out, so 14
    // inputs give 13 entries.
    const auto entries = arrange(files, plus2, "20240615", none);
    // Clip 0002 falls in the same second as 0001 and takes "-1"; its SRT has no time of its own
    // and takes the same number. The JPG and RAF of one shot differ in extension and need none.
    // The number stands after a unit but before a camera slug. PANO_0001.JPG has no time either,
    // so it gets the 10.40.02 of its set and loses its prefix.
    const std::vector<Entry> expected = {
        {"100MEDIA/DJI_20240614102231_0001_D.LRF", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7_LRF.mp4"},
        {"100MEDIA/DJI_20240614102231_0001_D.MP4", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7.mp4"},
        {"100MEDIA/DJI_20240614102231_0001_D.SRT", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7.srt"},
        {"100MEDIA/DJI_20240614102231_0002_D.MP4", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7-1.mp4"},
        {"100MEDIA/DJI_20240614102231_0002_D.SRT", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7-1.srt"},
        {"100MEDIA/DJI_20240614103015_0003_D.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_10.30.15-a3s.7.jpg"},
        {"100_FUJI/DSCF0001.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09-x-t5-23mm.jpg"},
        {"100_FUJI/DSCF0001.RAF", "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09-x-t5-23mm.raf"},
        {"100_FUJI/DSCF0001.xmp", "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09-x-t5-23mm.xmp"},
        {"100_FUJI/DSCF0002.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09-1-x-t5-23mm.jpg"},
        {"MISC/IDX/notes.bin", "Photographs/Catalog/2024/06/15/_unsorted/MISC/IDX/notes.bin"},
        {"PANORAMA/100_0001/DJI_0001.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_10.40.02-a3s.7-pan/DJI_0001.JPG"},
        {"PANORAMA/100_0001/PANO_0001.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_10.40.02-a3s.7-pan/0001.JPG"},
    };
    // Compares the list together with its order, which byPath would lose.
    EXPECT_EQ(entries, expected);

    // Undated files of a named card go below a folder of that card, so two
    // cards of one day never write the same unsorted path.
    const auto named = byPath(arrange(files, plus2, "20240615", none, "FPV/01"));
    // The slash in the card's name becomes an underscore, so the card adds exactly one folder
    // level.
    EXPECT_EQ(named.at("MISC/IDX/notes.bin"), "Photographs/Catalog/2024/06/15/_unsorted/FPV_01/MISC/IDX/notes.bin");
}

TEST(CatalogLayoutTest, ClutterFollowsItsFileOrGoesWhereUndatedFilesGo) {
    const std::vector<Entry> arranged = {
        {"100MEDIA/DJI_0001.MP4", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-avata2.mp4"},
        {"DJI_0002.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_10.22.40-avata2.jpg"},
    };
    // A "._" file is matched by its full path without that prefix, so MISC/._DJI_0001.MP4 finds
    // nothing although 100MEDIA has a DJI_0001.MP4. When matched it takes its file's new name with
    // "._" in front, which keeps the pair together. A bare "._" leaves no name to look up.
    const std::vector<Entry> clutter =
        clutterEntries({"100MEDIA/._DJI_0001.MP4", "100MEDIA/.DS_Store", "._DJI_0002.JPG", "100MEDIA/._DJI_0009.MP4",
                        "._", "MISC/._DJI_0001.MP4"},
                       arranged, "20260301", "SD1");
    // Sorted by source path like the result of arrange. Unmatched entries use the day passed in,
    // 2026-03-01, while matched ones keep the date of their file.
    const std::vector<Entry> placed = {
        {"._", "Photographs/Catalog/2026/03/01/_unsorted/SD1/._"},
        {"._DJI_0002.JPG", "Photographs/Catalog/2024/06/14/._2024-06-14_10.22.40-avata2.jpg"},
        {"100MEDIA/.DS_Store", "Photographs/Catalog/2026/03/01/_unsorted/SD1/100MEDIA/.DS_Store"},
        {"100MEDIA/._DJI_0001.MP4", "Videos/Catalog/2024/06/14/._2024-06-14_10.22.31-avata2.mp4"},
        {"100MEDIA/._DJI_0009.MP4", "Photographs/Catalog/2026/03/01/_unsorted/SD1/100MEDIA/._DJI_0009.MP4"},
        {"MISC/._DJI_0001.MP4", "Photographs/Catalog/2026/03/01/_unsorted/SD1/MISC/._DJI_0001.MP4"},
    };
    EXPECT_EQ(clutter, placed);
    // Without a card there is no card level, and the trailing slash lets a relative path be
    // appended directly.
    EXPECT_EQ(unsortedFolder("20260301"), "Photographs/Catalog/2026/03/01/_unsorted/");
}

TEST(CatalogLayoutTest, NamesNeverCollide) {
    // What the destination already holds is avoided, letter case ignored,
    // and each folder is asked about once.
    std::map<std::string, int> asked;
    // Captures the counter by reference, so the test can check which folders were asked about as
    // well as the names that result.
    const Existing existing = [&](const std::string& folder) -> std::set<std::string> {
        ++asked[folder];
        // This is the first clip's plain name in capitals. Compared byte by byte it would look
        // free, yet on a file system that ignores case it is the same file.
        if (folder == "Videos/Catalog/2024/06/14") return {"2024-06-14_10.22.31-A3S.7.MP4"};
        return {};
    };
    const std::vector<FileFacts> clips = {
        fileFacts("100MEDIA/DJI_20240614102231_0001_D.MP4", "a3s.7", k082231),
        fileFacts("100MEDIA/DJI_20240614102231_0001_D.SRT"),
        fileFacts("100MEDIA/DJI_20240614102231_0002_D.MP4", "a3s.7", k082231),
        fileFacts("100MEDIA/DJI_20240614102231_0002_D.SRT"),
    };
    const auto clipped = byPath(arrange(clips, plus2, "20240615", existing));
    const std::string day = "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7";
    // The plain name is taken, so the first clip starts at -1 and the second gets -2. Each SRT
    // follows its clip's number even though its own plain name would have been free.
    EXPECT_EQ(clipped.at("100MEDIA/DJI_20240614102231_0001_D.MP4"), day + "-1.mp4");
    EXPECT_EQ(clipped.at("100MEDIA/DJI_20240614102231_0001_D.SRT"), day + "-1.srt");
    EXPECT_EQ(clipped.at("100MEDIA/DJI_20240614102231_0002_D.MP4"), day + "-2.mp4");
    EXPECT_EQ(clipped.at("100MEDIA/DJI_20240614102231_0002_D.SRT"), day + "-2.srt");
    // Comparing the complete map also shows that no other folder was asked about.
    EXPECT_EQ(asked, (std::map<std::string, int>{{"Videos/Catalog/2024/06/14", 1}}));

    // Bursts and camera clips of one second: the number goes before the slug.
    const std::int64_t t = 1718355909;
    // B3.jpg counts on from the two JPGs, since destinations carry the extension in lower case.
    // The MOVs go to the Videos folder and start again without a number.
    const auto bursts = arrange({fileFacts("A/B1.JPG", "", {}, t, "x-t5"), fileFacts("A/B2.JPG", "", {}, t, "x-t5"),
                                 fileFacts("A/B3.jpg", "", {}, t, "x-t5"), fileFacts("A/C1.MOV", "", {}, t, "x-t5"),
                                 fileFacts("A/C2.MOV", "", {}, t, "x-t5")},
                                plus2, "20240615", none);
    const std::string photos = "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09";
    const std::string videos = "Videos/Catalog/2024/06/14/2024-06-14_11.05.09";
    EXPECT_EQ(byPath(bursts), (std::map<std::string, std::string>{{"A/B1.JPG", photos + "-x-t5.jpg"},
                                                                    {"A/B2.JPG", photos + "-1-x-t5.jpg"},
                                                                    {"A/B3.jpg", photos + "-2-x-t5.jpg"},
                                                                    {"A/C1.MOV", videos + "-x-t5.mov"},
                                                                    {"A/C2.MOV", videos + "-1-x-t5.mov"}}));

    // Two companions that would share their primary's name: the second takes
    // the next free number instead of replacing the first.
    const auto sidecars = byPath(arrange({fileFacts("F/DSCF0001.JPG", "", {}, t, "x-t5"),
                                          fileFacts("F/DSCF0001.JPG.xmp"), fileFacts("F/DSCF0001.xmp"),
                                          fileFacts("F/DSCF0001.srt.xmp")},
                                         plus2, "20240615", none));
    // Both this sidecar and the next reduce to "-x-t5.xmp". This one comes first, in the input as
    // well as in path order, and keeps the plain name.
    EXPECT_EQ(sidecars.at("F/DSCF0001.JPG.xmp"), photos + "-x-t5.xmp");
    // A companion's extra number goes at the very end, after the slug, so the primary's name
    // remains its leading part.
    EXPECT_EQ(sidecars.at("F/DSCF0001.xmp"), photos + "-x-t5-1.xmp");
    // The inner ".srt" is not the primary's extension and stays in the name, which sets this file
    // apart from the other two without a number.
    EXPECT_EQ(sidecars.at("F/DSCF0001.srt.xmp"), photos + "-x-t5.srt.xmp");

    // Whatever the facts, no two entries share a destination.
    std::set<std::string> seen;
    // Lower-cased before inserting, because destinations that differ only in case would land on
    // one file where the file system ignores it.
    for (const auto& [rel, dest] : sidecars) EXPECT_TRUE(seen.insert(ASCII::lowercased(dest)).second) << dest;
}

TEST(CatalogLayoutTest, SetsCompanionsAndStrays) {
    EXPECT_TRUE(arrange({}, plus2, "20240615", none).empty());
    // Clutter alone gives an empty result: arrange passes it over, and clutterEntries is what
    // places it.
    EXPECT_TRUE(arrange({fileFacts("A/.DS_Store"), fileFacts("._x.JPG")}, plus2, "20240615", none).empty());

    const std::int64_t t = k082231;
    const auto m = byPath(arrange(
        {
            // An SRT whose only primary is an LRF has no primary.
            fileFacts("L/DJI_0009.LRF", "a3s.7", t),
            fileFacts("L/DJI_0009.SRT", "a3s.7", t + 60),
            fileFacts("L/DJI_0010.SRT", "a3s.7"),
            // A photo's sidecar without a primary still goes to Videos.
            fileFacts("X/IMG_1.xmp", "neo.2", t),
            // Undated sets land in the fallback day, named after it.
            fileFacts("100MEDIA/panorama/001/a.jpg", ""),
            fileFacts("100MEDIA/panorama/001/PANO_", ""),
            // Two sets of one stamp: cluster-key order decides the number.
            fileFacts("P1/PANORAMA/x.JPG", "", {}, t),
            fileFacts("P2/PANORAMA/y.JPG", "", {}, t),
            // Hyperlapse members of any extension, the prefix dropped.
            fileFacts("HYPERLAPSE/007/HYPERLAPSE_0001.JPG", "av2.1", {}, t),
            fileFacts("HYPERLAPSE/007/clip.MP4"),
            // An undated primary keeps its path and case under _unsorted.
            fileFacts("100MEDIA/Clip.JPG"),
        },
        plus2, "20240615", none));
    // The SRT beside the LRF is dated by its own time, 60 seconds later, hence 10.23.31. PANO_
    // keeps its name, as dropping the prefix would leave nothing. The hyperlapse clip has the
    // default unit a3s.7 and no time, yet lands under av2.1: a set has one stamp and one unit. It
    // also stays under Photographs in spite of its video extension.
    const std::map<std::string, std::string> expected = {
        {"L/DJI_0009.LRF", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7_LRF.mp4"},
        {"L/DJI_0009.SRT", "Videos/Catalog/2024/06/14/2024-06-14_10.23.31-a3s.7.srt"},
        {"L/DJI_0010.SRT", "Photographs/Catalog/2024/06/15/_unsorted/L/DJI_0010.SRT"},
        {"X/IMG_1.xmp", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-neo.2.xmp"},
        {"100MEDIA/panorama/001/a.jpg", "Photographs/Catalog/2024/06/15/20240615-unknown-u-pan/a.jpg"},
        {"100MEDIA/panorama/001/PANO_", "Photographs/Catalog/2024/06/15/20240615-unknown-u-pan/PANO_"},
        {"P1/PANORAMA/x.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u-pan/x.JPG"},
        {"P2/PANORAMA/y.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u-pan-1/y.JPG"},
        {"HYPERLAPSE/007/HYPERLAPSE_0001.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_10.22.31-av2.1-hyp/0001.JPG"},
        {"HYPERLAPSE/007/clip.MP4", "Photographs/Catalog/2024/06/14/2024-06-14_10.22.31-av2.1-hyp/clip.MP4"},
        {"100MEDIA/Clip.JPG", "Photographs/Catalog/2024/06/15/_unsorted/100MEDIA/Clip.JPG"},
    };
    EXPECT_EQ(m, expected);

    // A camera model or unit name from outside never adds a folder level.
    const auto hostile = arrange({fileFacts("A/p.jpg", "../..", {}, t, "x/../../etc")}, plus2, "20240615", none);
    // Has to stop the test on a wrong count, since the next check reads the first element.
    ASSERT_EQ(hostile.size(), 1u);
    // The camera text wins over the unit. Each slash becomes an underscore while the dots stay, so
    // the whole text remains part of one file name.
    EXPECT_EQ(hostile[0].destination, "Photographs/Catalog/2024/06/14/2024-06-14_10.22.31-x_.._.._etc.jpg");
}

TEST(CatalogLayoutTest, ThousandsOfFilesOfOneSecondEachTakeTheNextFreeNumber) {
    // A camera without a clock stamps every file with the same second. The
    // numbers run on past what the destination holds, without a gap.
    const std::int64_t t = 1718355909;
    const std::string videos = "Videos/Catalog/2024/06/14/2024-06-14_11.05.09";
    const Existing existing = [](const std::string& folder) -> std::set<std::string> {
        // The held number lies inside the run that the clips will need, so the numbering has to
        // step over it and carry on.
        if (folder == "Videos/Catalog/2024/06/14") return {"2024-06-14_11.05.09-goggles-3.MP4"};
        return {};
    };
    std::vector<FileFacts> files;
    // The zero padding makes path order agree with the counter, so clips are numbered in the order
    // of i. A name is 21 characters plus the terminator and fits the buffer.
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "100MEDIA/DJI_%04d.MP4", i);
        files.push_back(fileFacts(name, "goggles", t));
    }
    // Clips of a known camera in the same second number theirs before the slug.
    files.push_back(fileFacts("101MEDIA/CAM_0001.MP4", "", t, t, "goggles"));
    files.push_back(fileFacts("101MEDIA/CAM_0002.MP4", "", t, t, "goggles"));

    const auto arranged = byPath(arrange(files, plus2, "20240615", existing));
    // byPath would merge repeated sources, so 3002 keys for 3002 files show that each file got its
    // own entry.
    ASSERT_EQ(arranged.size(), files.size());
    // Clip 0 goes without a number and clips 1 and 2 take theirs. Number 3 is held by the
    // destination, so from clip 3 on the number is the index plus one, up to 3000 for clip 2999.
    EXPECT_EQ(arranged.at("100MEDIA/DJI_0000.MP4"), videos + "-goggles.mp4");
    EXPECT_EQ(arranged.at("100MEDIA/DJI_0002.MP4"), videos + "-goggles-2.mp4");
    EXPECT_EQ(arranged.at("100MEDIA/DJI_0003.MP4"), videos + "-goggles-4.mp4");
    EXPECT_EQ(arranged.at("100MEDIA/DJI_2999.MP4"), videos + "-goggles-3000.mp4");
    // DJI_0000 already has the plain name, so the first camera clip starts at 1. With the number
    // before the slug it does not compete with the thousands taken behind it.
    EXPECT_EQ(arranged.at("101MEDIA/CAM_0001.MP4"), videos + "-1-goggles.mp4");
    EXPECT_EQ(arranged.at("101MEDIA/CAM_0002.MP4"), videos + "-2-goggles.mp4");
    std::set<std::string> seen;
    for (const auto& [rel, dest] : arranged) EXPECT_TRUE(seen.insert(ASCII::lowercased(dest)).second) << dest;
}
