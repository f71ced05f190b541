/*
 * Checks how serials of unregistered devices are gathered from a card, which strings pass as
 * serials, and how serials already seen are remembered in the preferences. The clips are small
 * generated MP4s that carry their serial in the media data, while answers that would need exiftool
 * come from an in-memory table. That table also logs its questions, so the tests can tell which
 * files were consulted as well as what was found. The list of seen serials is tested apart,
 * through a real JSON file.
 */
#include "identity/NewSerials.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/JSONFileStore.hpp"
#include "metadata/ExifToolReading.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

// The exiftool answers for files this test has no way to make exiftool read
// (serials in stills' maker notes); every question is noted.
class TableReading : public ExifToolReading {
public:
    TagMap identityTags(const std::string&) const override { return {}; }
    std::string make(const std::string&) const override { return {}; }
    std::string stillSerial(const std::string&) const override { return {}; }
    std::string stillModelBlob(const std::string&) const override { return {}; }

    // Keyed by bare file name, so the tables need not know the path of the temporary folder.
    std::map<std::string, std::string> models;      // by file name
    std::map<std::string, std::string> djmd;        // by file name
    std::vector<StillRecord> stills;                // answered for the names asked
    // The logs are mutable because the overrides that write to them are const.
    mutable std::vector<std::string> asked;         // "kind name"
    mutable std::vector<std::string> batch;         // names in the one stills run

    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
    static std::string name(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    std::string modelFallback(const std::string& path) const override {
        asked.push_back("model " + name(path));
        const auto it = models.find(name(path));
        return it == models.end() ? std::string() : it->second;
    }
    std::string djmdSerial(const std::string& path) const override {
        asked.push_back("djmd " + name(path));
        const auto it = djmd.find(name(path));
        return it == djmd.end() ? std::string() : it->second;
    }
    // One file may have several records, and all those with its name are returned, in the order
    // the paths were asked. The run is logged once in asked, while its file names go to batch.
    std::vector<StillRecord> stillsBatch(const std::vector<std::string>& paths) const override {
        asked.push_back("stills");
        std::vector<StillRecord> out;
        for (const std::string& p : paths) {
            batch.push_back(name(p));
            for (const StillRecord& r : stills)
                if (name(r.sourceFile) == name(p)) out.push_back(r);
        }
        return out;
    }
};

// The serial goes into field 5 and the model into field 10. An empty model leaves its field out
// altogether, which is how a clip without a model is made.
std::string clip(std::string_view serial, std::string_view model = "") {
    std::string m = test::pbBytes(5, serial);
    if (!model.empty()) m += test::pbBytes(10, model);
    return test::mp4WithMdat(test::mdatPayload(m));
}

// The step serial_registry does not open a card by itself, so results with these facts come from
// the serial being absent from the registry passed in.
const NewSerials::RoleFacts kScanned{"1581F6Z0000001", "serial_registry", "fpv"};

// With an empty serial the step alone decides. Three steps keep the card closed and three open it,
// and the last check opens it by an unregistered serial despite a strong step.
TEST(NewSerials, OnlyAnUnregisteredSerialOrAWeakStepOpensTheCard) {
    TempFolder t;
    t.file("DCIM/100MEDIA/a.MP4", clip("1581F6Z0000001"));
    const std::vector<std::string> roots{t / "DCIM"};
    TableReading exif;
    for (const std::string step : {"serial_registry", "sidecar", ""}) {
        EXPECT_TRUE(NewSerials::collect(roots, {"", step, "fpv"}, {}, {}, exif, true).empty()) << step;
    }
    // Must stand before the next loop, whose calls do open the card and may add to the log.
    EXPECT_TRUE(exif.asked.empty()) << "no file was read";
    for (const std::string step : {"model_keyword", "stills_probe", "folder_heuristic"})
        EXPECT_EQ(NewSerials::collect(roots, {"", step, "fpv"}, {}, {}, exif, true).size(), 1u) << step;
    EXPECT_EQ(NewSerials::collect(roots, kScanned, {}, {}, exif, true).size(), 1u);
}

// Five clips and one still share the first serial, but the evidence keeps three file names. Its
// model is empty in a.MP4 and filled from a later clip, and its make comes from p2.dng, whose own
// model X-T5 does not replace Avata 2. The sidecar holds a valid clip with a serial, yet is passed
// over for its extension.
TEST(NewSerials, EvidenceGathersPerSerialInFirstSeenOrder) {
    TempFolder t;
    for (const char* name : {"a.MP4", "b.mov", "c.LRF", "d.mp4", "e.mp4"})
        t.file(std::string("DCIM/100MEDIA/") + name, clip("1581F6Z0000001", name[0] == 'a' ? "" : "Avata 2"));
    t.file("DCIM/100MEDIA/f.mp4", clip("1581f6z0000009"));  // lower case: no serial
    t.file("DCIM/100MEDIA/g.mp4", clip("REGISTERED0001"));
    t.file("DCIM/100MEDIA/h.mp4", clip("SKIPPED000001"));
    t.file("DCIM/100MEDIA/i.mp4", "no boxes at all");
    t.file("DCIM/100MEDIA/clip.mp4.xmp", clip("XMPSIDECAR0001"));
    t.file("DCIM/101MEDIA/p1.JPG", "still");
    t.file("DCIM/101MEDIA/p2.dng", "still");
    TableReading exif;
    exif.models["a.MP4"] = "";
    exif.djmd["i.mp4"] = "DJMDSERIAL0001";
    // The folder /x does not exist; records are matched to the stills by file name alone.
    exif.stills = {{"/x/p1.JPG", "", "INT-0001", "", "Fujifilm"},
                   {"/x/p2.dng", "1581F6Z0000001", "", "X-T5", "Fujifilm"},
                   {"/x/p2.dng", "AB-12", "", "", ""}};

    // The registry and the skip list each remove one otherwise valid serial, those of g.mp4 and
    // h.mp4.
    const auto found = NewSerials::collect({t / "DCIM"}, kScanned, {{"REGISTERED0001", {}}}, {"SKIPPED000001"},
                                           exif, true);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (NewSerialEvidence{"1581F6Z0000001", "Avata 2", "Fujifilm", {"a.MP4", "b.mov", "c.LRF"},
                                           "fpv", "mdat"}));
    EXPECT_EQ(found[1], (NewSerialEvidence{"DJMDSERIAL0001", "", "", {"i.mp4"}, "fpv", "exiftool_djmd"}));
    EXPECT_EQ(found[2], (NewSerialEvidence{"INT-0001", "", "Fujifilm", {"p1.JPG"}, "fpv", "exif"}))
        << "a still's internal serial counts, with the loose pattern; AB-12 is too short";
    EXPECT_EQ(exif.batch, (std::vector<std::string>{"p1.JPG", "p2.dng"}));

    // Without exiftool: stills are not read and videos rely on the media box.
    TableReading none;
    // The answer for i.mp4 is available here too, so its absence from the result comes from the
    // false flag and not from an empty table.
    none.djmd = exif.djmd;
    // With no registry and no skip list, g.mp4 and h.mp4 now count. Together with the shared
    // serial that makes three, and i.mp4 yields nothing.
    const auto alone = NewSerials::collect({t / "DCIM"}, kScanned, {}, {}, none, false);
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_EQ(alone[2].serial, "SKIPPED000001");
    EXPECT_EQ(std::count(none.asked.begin(), none.asked.end(), "stills"), 0);
    EXPECT_EQ(std::count(none.asked.begin(), none.asked.end(), "djmd i.mp4"), 0);
}

TEST(NewSerials, AtMost300VideosAnd300StillsAreRead) {
    TempFolder t;
    const std::string first = clip("1581F6Z0000001");
    // Zero-padded numbers make name order equal number order, so the file with index 300 is the
    // one beyond the limit. Its serial differs from the rest and would show up as a second result
    // if it were read. Clips and stills are limited separately, 300 each.
    for (int i = 0; i < 301; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "DCIM/100MEDIA/V%04d.MP4", i);
        t.file(name, i == 300 ? clip("LASTCLIP00001") : first);
        std::snprintf(name, sizeof name, "DCIM/100MEDIA/P%04d.JPG", i);
        t.file(name, "");
    }
    TableReading exif;
    const auto found = NewSerials::collect({t / "DCIM"}, kScanned, {}, {}, exif, true);
    ASSERT_EQ(found.size(), 1u) << "the 301st clip is not read";
    EXPECT_EQ(exif.batch.size(), 300u);
    EXPECT_EQ(exif.batch.back(), "P0299.JPG");
}

// The rows mark the edges: 12 and 22 characters pass as strict, while 11 pass only as loose and 23
// as neither. A hyphen is allowed by the loose pattern, but not in first place.
TEST(NewSerials, SerialPatternsAreWholeAndCapitalsOnly) {
    const std::vector<std::tuple<std::string, bool, bool>> cases{
        // serial, strict (videos), loose (stills)
        {"ABCDEF123456", true, true},
        {"ABCDEFGHIJ0123456789XY", true, true},
        {"ABCDEFGHIJ0123456789XYZ", false, false},
        {"ABCDEF12345", false, true},
        {"ABCD-12345", false, true},
        {"-ABCD12345", false, false},
        {"abcdef123456", false, false},
        {"ABCDE", false, false},
    };
    for (const auto& [serial, strict, loose] : cases) {
        EXPECT_EQ(NewSerials::isStrictSerial(serial), strict) << serial;
        EXPECT_EQ(NewSerials::isLooseSerial(serial), loose) << serial;
    }
}

std::string seen(const JSONFileStore& prefs) {
    // Kept in a named local because the pointer from get refers into it and is used below.
    const JSONObject stored = prefs.load();
    const JSONValue* v = stored.get("seen_serials");
    return v ? v->dumps() : "absent";
}

TEST(NewSerials, NoteSeenKeepsEachSerialOnceAndOnlyTheLast500) {
    TempFolder t;
    const JSONFileStore prefs(t / "prefs.json");
    ASSERT_TRUE(NewSerials::noteSeen("", prefs));
    EXPECT_FALSE(std::filesystem::exists(t / "prefs.json")) << "an empty serial touches nothing";

    // The number 7 shows whether the list was rewritten: it survives when "A" is already listed,
    // and is dropped once "C" is added. The key "other" checks that unrelated preferences survive
    // and keep their place.
    ASSERT_TRUE(prefs.save(JSONObject{{"other", 1}, {"seen_serials", JSONArray{"A", 7, "B"}}}));
    ASSERT_TRUE(NewSerials::noteSeen("A", prefs));
    EXPECT_EQ(seen(prefs), "[\"A\", 7, \"B\"]") << "a listed serial leaves the stored value as it was";
    ASSERT_TRUE(NewSerials::noteSeen("C", prefs));
    EXPECT_EQ(seen(prefs), "[\"A\", \"B\", \"C\"]");
    EXPECT_EQ(prefs.load().keys().front(), "other");

    // Three old entries plus 500 new ones make 503, so the three oldest must fall out.
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(NewSerials::noteSeen("S" + std::to_string(i), prefs));
    const JSONObject stored = prefs.load();
    const JSONArray* list = stored.get("seen_serials")->arrayValue();
    ASSERT_EQ(list->size(), 500u);
    EXPECT_EQ(*list->front().stringValue(), "S0") << "A, B and C were the oldest";
    EXPECT_EQ(*list->back().stringValue(), "S499");
}

}  // namespace
}  // namespace ferrow
