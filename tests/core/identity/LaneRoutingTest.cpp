/*
 * Checks how a device identity picks a lane and how that choice spreads over the files of a card.
 * Hand-made identities go straight into identityLane first, which pins the registry and keyword
 * rules. classifyFiles then runs over temporary DCIM trees with identities handed to it, so its
 * results rest on those rules plus the ones for companion files, folders and the fallback. The
 * last test hands over no identities and lets the real exiftool read a tagged JPEG, which joins
 * both halves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "identity/LaneRouting.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "support/TempFolder.hpp"
#include "support/MediaFixtures.hpp"

using namespace ferrow;
using namespace ferrow::test;
using IdentityRules::ClassifyStats;
using IdentityRules::TreeResult;

namespace {

using Lanes = std::map<std::string, std::vector<std::string>>;

// Counts every read; routing with identities given must make none.
class CountingReader final : public ExifToolReading {
public:
    // Mutable because the overrides are const, and atomic so the count stays exact even if reads
    // come from several threads.
    mutable std::atomic<int> calls{0};
    // The comma operator counts the call first and then yields an empty answer, so a stray read
    // adds no identity and shows up in the count.
    TagMap identityTags(const std::string&) const override { return ++calls, TagMap{}; }
    std::string djmdSerial(const std::string&) const override { return ++calls, std::string(); }
    std::string modelFallback(const std::string&) const override { return ++calls, std::string(); }
    std::string make(const std::string&) const override { return ++calls, std::string(); }
    std::string stillSerial(const std::string&) const override { return ++calls, std::string(); }
    std::string stillModelBlob(const std::string&) const override { return ++calls, std::string(); }
    std::vector<StillRecord> stillsBatch(const std::vector<std::string>&) const override {
        return ++calls, std::vector<StillRecord>{};
    }
};

// Serials, model keys and make keys share one map. Each entry names the registered ID first and
// the lane second, the reverse of the expected IdentityLane values: {"av2", "pilot"} comes back as
// {"pilot", "av2"}.
const FleetLaneMap kFleet{
    {"1581F5FHD234", {"av2", "pilot"}},      // a registered serial, deliberately not the keyword's lane
    {"Mini4Pro", {"mini4", "photographer"}},  // a registered model key
    {"Hasselblad", {"has", "pilot"}},         // a registered make key
};

Identity device(std::string serial, std::string make, std::string model) {
    return Identity(std::move(serial), std::move(make), std::move(model), "", "");
}

// A registry hit fills both parts of the result, while a keyword hit fills the lane and leaves the
// ID empty. The two differ on case: "mini 4 pro" misses the registered key Mini4Pro and ends with
// nothing, yet "DJI-AVATA360" still matches a lower-case keyword. The first row would give fpv by
// its model, so pilot proves that the serial was looked up first.
TEST(IdentityLane, RegistryFirstThenKeywords) {
    struct Case {
        const char* name;
        Identity identity;
        IdentityRules::IdentityLane expected;
    } cases[] = {
        {"registered serial beats the model keyword", device("1581F5FHD234", "DJI", "Avata 2"), {"pilot", "av2"}},
        {"model key after normModelKey", device("UNKNOWN", "DJI", "DJI Mini 4 Pro"), {"photographer", "mini4"}},
        {"model key in another case is not found", device("", "DJI", "mini 4 pro"), {"", ""}},
        {"make key", device("", "Hasselblad", "L2D-20c"), {"pilot", "has"}},
        {"Avata 360 before Avata", device("", "DJI", "Avata 360"), {"360", ""}},
        {"avata360 written together", device("", "", "DJI-AVATA360"), {"360", ""}},
        {"avata", device("", "DJI", "Avata 2"), {"fpv", ""}},
        {"neo anywhere", device("", "DJI", "NeoX"), {"fpv", ""}},
        {"keyword in the make", device("", "FUJIFILM", "X-S20"), {"photographer", ""}},
        {"keyword across make and model", device("", "DJI", "Default Encoding"), {"pilot", ""}},
        {"nothing known", device("SOMESERIAL", "", ""), {"", ""}},
        {"blanks only", device("", " ", "\t"), {"", ""}},
        {"no keyword", device("", "Canon", "EOS R5"), {"", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(IdentityRules::identityLane(c.identity, kFleet), c.expected) << c.name;
}

// Order matters because "avata" is contained in "avata 360". With the shorter keyword ahead, an
// Avata 360 would match it and land in fpv instead of 360.
TEST(IdentityLane, KeywordTableOrder) {
    const auto& table = IdentityRules::modelKeywordLanes();
    // An ASSERT, since the checks below index up to 19 and would read past the end of a shorter
    // table.
    ASSERT_EQ(table.size(), 20u);
    EXPECT_EQ(table[0].keyword, "avata 360");
    EXPECT_EQ(table[2].keyword, "avata");
    EXPECT_EQ(table[19].keyword, "videveri");
    ASSERT_EQ(IdentityRules::cardNameLanes().size(), 1u);
}

struct RouteCase {
    const char* name;
    std::vector<std::string> files;                      // relative to DCIM
    std::map<std::string, Identity> identities;          // by relative path
    std::string cardName;
    // Compared element by element, so the paths must be listed in byte order: "._A.MP4" before
    // "A.MP4", and "A.XMP" before "a.dng".
    Lanes expected;
};

TEST(ClassifyFiles, RoutingTable) {
    const Identity avata = device("", "DJI", "Avata 2");       // fpv
    const Identity mini = device("", "DJI", "Mini 4 Pro");     // photographer (model key)
    const Identity goggles = device("", "DJI", "Goggles 3");   // pilot
    // Has an entry in the identities but matches no registry key or keyword, so its file counts as
    // unrouted.
    const Identity unknown = device("", "", "");

    // In the stem row, b.XMP has two candidates, B.JPG in pilot and b.dng in fpv. B.JPG sorts
    // first, so the sidecar goes to pilot. In the second row ._B.JPG finds its base unrouted and
    // folder 100 split between fpv and pilot, so both B files take the fallback, which the card
    // name has turned into photographer.
    const RouteCase cases[] = {
        {"a resource-fork file follows its base",
         {"100/A.MP4", "100/._A.MP4", "100/._GONE.MP4"},
         {{"100/A.MP4", avata}},
         "",
         {{"fpv", {"DCIM/100/._A.MP4", "DCIM/100/._GONE.MP4", "DCIM/100/A.MP4"}}}},
        {"a resource-fork file of an unrouted base is routed like any unidentified file",
         {"100/A.MP4", "100/B.JPG", "100/C.JPG", "100/._B.JPG"},
         {{"100/A.MP4", avata}, {"100/B.JPG", unknown}, {"100/C.JPG", goggles}},
         "videveri",
         {{"fpv", {"DCIM/100/A.MP4"}},
          {"pilot", {"DCIM/100/C.JPG"}},
          {"photographer", {"DCIM/100/._B.JPG", "DCIM/100/B.JPG"}}}},
        {"sidecar named after the whole media name",
         {"100/A.MP4", "100/A.MP4.xmp", "100/B.JPG", "200/C.JPG"},
         {{"100/A.MP4", avata}, {"100/B.JPG", goggles}, {"200/C.JPG", mini}},
         "",
         {{"fpv", {"DCIM/100/A.MP4", "DCIM/100/A.MP4.xmp"}},
          {"pilot", {"DCIM/100/B.JPG"}},
          {"photographer", {"DCIM/200/C.JPG"}}}},
        {"sidecar named after the stem follows the first file of that stem, any case",
         {"100/A.XMP", "100/B.JPG", "100/Z.MOV", "100/a.dng", "100/b.XMP", "100/b.dng"},
         {{"100/a.dng", mini}, {"100/B.JPG", goggles}, {"100/b.dng", avata}, {"100/Z.MOV", avata}},
         "",
         {{"photographer", {"DCIM/100/A.XMP", "DCIM/100/a.dng"}},
          {"pilot", {"DCIM/100/B.JPG", "DCIM/100/b.XMP"}},
          {"fpv", {"DCIM/100/Z.MOV", "DCIM/100/b.dng"}}}},
        {"a single-lane folder takes its unrouted files",
         {"100/A.JPG", "100/B.JPG", "100/notes.txt", "100/sub/deep.bin"},
         {{"100/A.JPG", goggles}, {"100/B.JPG", goggles}},
         "",
         {{"pilot", {"DCIM/100/A.JPG", "DCIM/100/B.JPG", "DCIM/100/notes.txt"}}, {"fpv", {"DCIM/100/sub/deep.bin"}}}},
        {"a split folder sends unrouted files to the fallback",
         {"100/A.JPG", "100/B.MP4", "100/notes.txt", "100/C.JPG"},
         {{"100/A.JPG", goggles}, {"100/B.MP4", avata}, {"100/C.JPG", unknown}},
         "",
         {{"pilot", {"DCIM/100/A.JPG"}}, {"fpv", {"DCIM/100/B.MP4", "DCIM/100/C.JPG", "DCIM/100/notes.txt"}}}},
        {"files at the top of the folder: a resource fork and a sidecar follow their base, a loose file its folder",
         {"._A.MP4", "A.MP4", "A.xmp", "notes.txt", "100/B.JPG"},
         {{"A.MP4", goggles}, {"100/B.JPG", mini}},
         "",
         {{"pilot", {"DCIM/._A.MP4", "DCIM/A.MP4", "DCIM/A.xmp", "DCIM/notes.txt"}},
          {"photographer", {"DCIM/100/B.JPG"}}}},
        {"a card name with the keyword changes the fallback",
         {"100/A.JPG", "200/notes.txt"},
         {{"100/A.JPG", goggles}},
         "Crew VIDEVERI 3",
         {{"pilot", {"DCIM/100/A.JPG"}}, {"photographer", {"DCIM/200/notes.txt"}}}},
    };
    for (const RouteCase& c : cases) {
        TempFolder tree;
        for (const std::string& rel : c.files) tree.file("DCIM/" + rel, "x");
        TreeResult identities;
        for (const auto& [rel, identity] : c.identities) {
            // The three members are filled in step, with order following the sorted keys of the
            // map.
            identities.identities[rel] = identity;
            identities.order.push_back(rel);
            identities.tags[rel] = {};
        }
        CountingReader reader;
        // Just the Mini 4 Pro is registered here, so the Avata and Goggles identities have to find
        // their lanes by keyword.
        const auto result = IdentityRules::classifyFiles(tree / "DCIM", "fpv", reader, c.cardName,
                                                         {{"Mini4Pro", {"mini4", "photographer"}}}, identities);
        EXPECT_EQ(result.lanes, c.expected) << c.name;
        EXPECT_EQ(reader.calls.load(), 0) << c.name;
        // The lane sizes must add up to the number of files created, which catches a file that was
        // dropped or put in two lanes.
        int total = 0;
        for (const auto& [lane, paths] : result.lanes) total += static_cast<int>(paths.size());
        EXPECT_EQ(total, static_cast<int>(c.files.size())) << c.name;
        EXPECT_EQ(result.stats.files, total) << c.name;
        // The statistics report the lane passed in, even in the rows where the card name replaced
        // it as the fallback.
        EXPECT_EQ(result.stats.defaultLane, "fpv") << c.name;
        EXPECT_EQ(result.stats.split, result.lanes.size() > 1) << c.name;
    }
}

TEST(ClassifyFiles, StatisticsAndAnEmptyCopy) {
    TempFolder tree;
    tree.folder("DCIM");
    CountingReader reader;
    // An empty folder must give no lanes at all, not an empty list under the default lane, and
    // still report that default.
    const auto empty = IdentityRules::classifyFiles(tree / "DCIM/", "pilot", reader, "", {}, TreeResult{});
    EXPECT_TRUE(empty.lanes.empty());
    EXPECT_EQ(empty.stats, (ClassifyStats{0, "pilot", {}, false}));

    tree.file("DCIM/100/A.JPG");
    tree.file("DCIM/100/B.JPG");
    tree.file("DCIM/200/C.MP4");
    // Only the identities map is filled here; order and tags stay empty, and the routing must work
    // without them.
    TreeResult identities;
    identities.identities["100/A.JPG"] = device("", "DJI", "Goggles 3");
    identities.identities["200/C.MP4"] = device("", "DJI", "Avata 2");
    // A trailing slash on the folder does not change the DCIM name in the paths.
    const auto routed = IdentityRules::classifyFiles(tree / "DCIM/", "photographer", reader, "videveri", {}, identities);
    // B.JPG has no identity but counts under pilot, because A.JPG gives folder 100 its single
    // lane: 2 files in pilot and 1 in fpv. Two lanes make split true.
    EXPECT_EQ(routed.stats, (ClassifyStats{3, "photographer", {{"pilot", 2}, {"fpv", 1}}, true}));
    EXPECT_EQ(routed.lanes.at("pilot"), (std::vector<std::string>{"DCIM/100/A.JPG", "DCIM/100/B.JPG"}));
}

// Without identities the folder is resolved with the reader: a still tagged
// with a registered serial goes to its registered lane, and its companion
// sidecar with it.
TEST(ClassifyFiles, ResolvesIdentitiesWithExifToolWhenNoneAreGiven) {
    fixTimeZone();
    TempFolder tree;
    const std::string still = tree / "DCIM/100MEDIA/DJI_0001.JPG";
    tree.folder("DCIM/100MEDIA");
    makeJPEG(still);
    // The model keyword and the default passed below both lead to fpv, so a result of pilot can
    // come only from the serial that was read out of the file.
    exifWrite(still, {"-SerialNumber=1581F5FHD234", "-Make=DJI", "-Model=Avata 2"});
    tree.file("DCIM/100MEDIA/DJI_0001.xmp", "<x/>");
    tree.file("DCIM/100MEDIA/DJI_0002.JPG");  // no tags: takes its folder's one lane

    const ExifToolCLI exif(kExifTool);
    // Passing nullopt is what makes classifyFiles read the files itself; a TreeResult, even an
    // empty one, counts as identities given.
    const auto result = IdentityRules::classifyFiles(tree / "DCIM", "fpv", exif, "", kFleet, std::nullopt);
    EXPECT_EQ(result.lanes, (Lanes{{"pilot",
                                    {"DCIM/100MEDIA/DJI_0001.JPG", "DCIM/100MEDIA/DJI_0001.xmp",
                                     "DCIM/100MEDIA/DJI_0002.JPG"}}}));
}

}  // namespace
