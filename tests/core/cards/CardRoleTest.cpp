/*
 * Checks how a card is given its lane: small cards built on disk go through
 * CardRoleResolver::resolve with a fixed registry, and the whole CardRole that comes back is
 * compared. Its step field names the rule that decided, and the tests follow the order of those
 * rules: 360 recordings, videos, one still, folder names. The tables of cases are run by runCases,
 * which builds a new card for each and puts SpyExif in front of the real exiftool to see which
 * files were asked about. Device facts reach the resolver either as bytes embedded in the media
 * data or as tags, and the helpers build both kinds.
 */
#include "cards/CardRole.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "metadata/ExifToolCLI.hpp"
#include "support/TempFolder.hpp"
#include "support/MediaFixtures.hpp"

namespace ferrow {

// GoogleTest finds this function through the namespace of CardRole, so it must stay outside the
// unnamed namespace below. The fields are printed in the order in which the expected values in the
// tables list them, so a failure can be read against its row.
void PrintTo(const CardRole& r, std::ostream* os) {
    *os << "{lane '" << r.lane << "', step '" << r.step << "', unregisteredSN '" << r.unregisteredSN << "', serial '"
        << r.serial << "', model '" << r.model << "', shortcode '" << r.shortcode << "'}";
}

namespace {

using test::TempFolder;

// Passes every read on to the real exiftool and notes which files were asked
// about, and how.
class SpyExif final : public ExifToolReading {
public:
    explicit SpyExif(std::string root) : root_(std::move(root)) {}

    // Returns a set, so several reads of one file count once; the kind of read is dropped.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& [read, file] : calls) out.insert(file);
        return out;
    }
    bool asked(const std::string& read) const {
        for (const auto& c : calls) {
            if (c.first == read) return true;
        }
        return false;
    }

    // Mutable because the reading methods are const yet have to add to it. Public so that a test
    // can clear it between two runs.
    mutable std::vector<std::pair<std::string, std::string>> calls;

    // The comma operator runs note first, drops its void result and returns what the real reader
    // gives. The other reads below work the same way, so the note is there even if the real read
    // finds nothing.
    TagMap identityTags(const std::string& p) const override { return note("identityTags", p), real_.identityTags(p); }
    std::string djmdSerial(const std::string& p) const override { return note("djmdSerial", p), real_.djmdSerial(p); }
    std::string modelFallback(const std::string& p) const override {
        return note("modelFallback", p), real_.modelFallback(p);
    }
    std::string make(const std::string& p) const override { return note("make", p), real_.make(p); }
    std::string stillSerial(const std::string& p) const override { return note("stillSerial", p), real_.stillSerial(p); }
    std::string stillModelBlob(const std::string& p) const override {
        return note("stillModelBlob", p), real_.stillModelBlob(p);
    }
    // Passed on without a note, so batch reads appear neither in files nor in asked.
    std::vector<StillRecord> stillsBatch(const std::vector<std::string>& ps) const override {
        return real_.stillsBatch(ps);
    }

private:
    void note(const char* read, const std::string& path) const {
        // Cuts the card's root off, so /tmp/c/DCIM/a.MP4 becomes DCIM/a.MP4 when the root is
        // /tmp/c. The added slash keeps a sibling such as /tmp/c2 from matching, and a path
        // outside the root is noted whole.
        calls.emplace_back(read, path.rfind(root_ + "/", 0) == 0 ? path.substr(root_.size() + 1) : path);
    }

    std::string root_;
    ExifToolCLI real_{test::kExifTool};
};

// The first serial is a key of kFleet, the second is not. Cases use the second to see a serial
// reported as unregistered while a later rule decides.
const std::string kFleetSerial = "1581F6Z9C253D00A";
const std::string kLooseSerial = "1581F5FJC2340077";

// Keys are serials or model names, and each value holds the shortcode and then the lane. Mini4Pro
// is expected to match the text "DJI Mini 4 Pro", so the spelling of a key need not equal that of
// the camera.
const FleetLaneMap kFleet{
    {kFleetSerial, {"av2", "fpv"}},
    {"Mini4Pro", {"m4p", "pilot"}},
    {"FC3582", {"m3p", "pilot"}},
    {"5DZSN123", {"x100", "photographer"}},
};

// A video whose media data starts with the facts a camera embeds; an empty
// text leaves that field out.
void embeddedClip(const TempFolder& t, const std::string& rel, const std::string& serial, const std::string& model) {
    // The serial goes in as field 5 and the model as field 10. With both texts empty the message
    // is empty, but the file is still built as an MP4.
    std::string message;
    if (!serial.empty()) message += test::pbBytes(5, serial);
    if (!model.empty()) message += test::pbBytes(10, model);
    test::writeFile(t / rel, test::mp4WithMdat(test::mdatPayload(message)));
}

// A video that tells nothing: no embedded facts, no tags exiftool can read.
void mutedClip(const TempFolder& t, const std::string& rel) { t.file(rel, "not a movie"); }

// A real clip carrying tags written by exiftool (its encoder tag removed).
void taggedClip(const TempFolder& t, const std::string& rel, std::vector<std::string> tags) {
    test::makeClip(t / rel);
    // An empty value makes exiftool delete the tag, which leaves the given tags as the ones to
    // find.
    tags.push_back("-Encoder=");
    test::exifWrite(t / rel, tags);
}

// An empty list leaves the JPEG as it was made, since exiftool would have nothing to write.
void taggedStill(const TempFolder& t, const std::string& rel, const std::vector<std::string>& tags) {
    test::makeJPEG(t / rel);
    if (!tags.empty()) test::exifWrite(t / rel, tags);
}

struct Case {
    Case(const char* name, std::function<void(const TempFolder&)> build, CardRole expected,
         std::set<std::string> askedAtMost = {})
        : name(name), build(std::move(build)), expected(std::move(expected)), askedAtMost(std::move(askedAtMost)) {}

    const char* name;
    std::function<void(const TempFolder&)> build;
    CardRole expected;
    // Files the resolver may ask exiftool about (relative to the card);
    // empty means not checked.
    std::set<std::string> askedAtMost;
};

// Runs each case on a card of its own, so no file of one case can influence the next. The trace
// puts the name of the case into each failure message.
void runCases(const std::vector<Case>& cases) {
    test::fixTimeZone();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder card;
        // The folder exists before build runs, so a case that builds nothing still tests an empty
        // DCIM folder and not a missing one.
        card.folder("DCIM");
        c.build(card);
        SpyExif exif(card.path());
        EXPECT_EQ(CardRoleResolver::resolve({card / "DCIM"}, kFleet, exif), c.expected);
        if (!c.askedAtMost.empty()) {
            // The list is an upper bound: asking about a file outside it fails, asking about fewer
            // files does not.
            for (const std::string& f : exif.files()) EXPECT_TRUE(c.askedAtMost.count(f)) << "asked about " << f;
        }
    }
}

// One .OSV file, in either letter case, fixes the lane at 360, and the registry can add only the
// shortcode. Without a registry match, an unknown model or an Avata gives av360, while a model of
// another make leaves the shortcode empty. A serial missing from the registry is kept as serial
// but not reported as unregistered.
TEST(CardRole, ThreeSixtyRecordingsDecideTheLane) {
    runCases({
        {"an unreadable .OSV beside a registered drone video",
         [](const TempFolder& t) {
             // The video would give lane fpv and shortcode av2 if it were asked; the empty serial
             // and model show that its facts are not taken over.
             embeddedClip(t, "DCIM/100MEDIA/DJI_0001.MP4", kFleetSerial, "DJI Avata 2");
             t.file("DCIM/Camera01/CAM_0001.OSV", "x");
         },
         {"360", "osv", "", "", "", "av360"}},
        {"a registered serial names the unit but keeps lane 360",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/DJI_001/CAM_0001.osv", kFleetSerial, "Avata 360"); },
         {"360", "osv", "", kFleetSerial, "Avata 360", "av2"}},
        {"a registered model key names the unit",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/DJI_001/CAM_0001.OSV", kLooseSerial, "DJI Mini 4 Pro"); },
         {"360", "osv", "", kLooseSerial, "DJI Mini 4 Pro", "m4p"}},
        {"an unregistered Avata model",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/DJI_001/CAM_0001.OSV", "", "FCA188"); },
         {"360", "osv", "", "", "FCA188", "av360"}},
        {"an unknown model gives no shortcode",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/DJI_001/CAM_0001.OSV", "", "Insta360 X4"); },
         {"360", "osv", "", "", "Insta360 X4", ""}},
        {"the first three recordings are probed, no further",
         [](const TempFolder& t) {
             // The three muted recordings use up the probes. D.OSV holds a registered serial, so
             // reading it would change the shortcode from av360 to av2.
             for (const char* n : {"A", "B", "C"}) mutedClip(t, std::string("DCIM/DJI_001/") + n + ".OSV");
             embeddedClip(t, "DCIM/DJI_001/D.OSV", kFleetSerial, "Avata 360");
         },
         {"360", "osv", "", "", "", "av360"},
         {"DCIM/DJI_001/A.OSV", "DCIM/DJI_001/B.OSV", "DCIM/DJI_001/C.OSV"}},
        {"a resource fork alone is a 360 recording",
         [](const TempFolder& t) { t.file("DCIM/DJI_001/._CAM_0001.OSV", "x"); },
         {"360", "osv", "", "", "", "av360"}},
    });
}

// For one video the rules are tried in this order: serial in the registry, model in the registry,
// keyword in the model. A registry match brings a shortcode, a keyword match does not. A serial
// that is not registered fills both unregisteredSN and serial, even when the model decides the
// lane.
TEST(CardRole, FirstVideoThatTellsSomethingDecides) {
    runCases({
        {"registered serial",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/100MEDIA/DJI_0001.MP4", kFleetSerial, "Avata 2"); },
         {"fpv", "serial_registry", "", kFleetSerial, "Avata 2", "av2"}},
        {"registered model key, serial not registered",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/100MEDIA/DJI_0001.MP4", kLooseSerial, "DJI Mini 4 Pro"); },
         {"pilot", "model_registry", kLooseSerial, kLooseSerial, "DJI Mini 4 Pro", "m4p"}},
        {"unregistered Avata 2 by keyword",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/100MEDIA/DJI_0001.MP4", kLooseSerial, "DJI Avata 2"); },
         {"fpv", "model_keyword", kLooseSerial, kLooseSerial, "DJI Avata 2", ""}},
        {"pocket comes before osmo",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/100MEDIA/DJI_0001.MP4", "", "Osmo Pocket 3"); },
         {"photographer", "model_keyword", "", "", "Osmo Pocket 3", ""}},
        {"muted videos are passed over for the next",
         [](const TempFolder& t) {
             // The first clip gives neither serial nor model, so the search moves on; it would
             // stop at a clip that gives either.
             mutedClip(t, "DCIM/100MEDIA/DJI_0001.MP4");
             embeddedClip(t, "DCIM/100MEDIA/DJI_0002.MOV", kFleetSerial, "");
         },
         {"fpv", "serial_registry", "", kFleetSerial, "", "av2"}},
        {"a registered serial in the fourth video is never seen",
         [](const TempFolder& t) {
             // Three muted clips fill the three candidate places. The registered ones after them
             // are never opened, and the name 100MEDIA then gives the lane pilot.
             for (const char* n : {"DJI_0001", "DJI_0002", "DJI_0003"}) {
                 mutedClip(t, std::string("DCIM/100MEDIA/") + n + ".MP4");
             }
             embeddedClip(t, "DCIM/100MEDIA/DJI_0004.MP4", kFleetSerial, "Avata 2");
             embeddedClip(t, "DCIM/100MEDIA/DJI_0005.MP4", kFleetSerial, "Avata 2");
         },
         {"pilot", "folder_heuristic", "", "", "", ""},
         {"DCIM/100MEDIA/DJI_0001.MP4", "DCIM/100MEDIA/DJI_0002.MP4", "DCIM/100MEDIA/DJI_0003.MP4"}},
        {"resource forks take candidate places",
         [](const TempFolder& t) {
             // A dot sorts before the letter D, so the three resource forks take the three places
             // ahead of the real clip.
             mutedClip(t, "DCIM/100MEDIA/._DJI_0001.MP4");
             mutedClip(t, "DCIM/100MEDIA/._DJI_0002.MP4");
             mutedClip(t, "DCIM/100MEDIA/._DJI_0003.MP4");
             embeddedClip(t, "DCIM/100MEDIA/DJI_0001.MP4", kFleetSerial, "Avata 2");
         },
         {"pilot", "folder_heuristic", "", "", "", ""}},
        {"a video in a media folder comes before a deeper one",
         [](const TempFolder& t) {
             // The deeper clip holds the registered serial, so choosing it would show as
             // serial_registry with shortcode av2.
             embeddedClip(t, "DCIM/DJI_001/sub/b.MP4", kFleetSerial, "Avata 2");
             embeddedClip(t, "DCIM/DJI_001/a.MP4", "", "DJI Neo");
         },
         {"fpv", "model_keyword", "", "", "DJI Neo", ""}},
        {"a deeper video is found by the full walk when media folders hold none",
         [](const TempFolder& t) {
             // The media folder holds a picture but no video, so the search of the media folders
             // comes back empty and the full walk has to find sub/b.MP4.
             t.file("DCIM/DJI_001/a.JPG", "x");
             embeddedClip(t, "DCIM/DJI_001/sub/b.MP4", kFleetSerial, "Avata 2");
         },
         {"fpv", "serial_registry", "", kFleetSerial, "Avata 2", "av2"}},
        {"a video outside any media folder is found by the full walk",
         [](const TempFolder& t) { embeddedClip(t, "DCIM/100GOPRO/GX010001.MP4", "", "Avata"); },
         {"fpv", "model_keyword", "", "", "Avata", ""}},
        {"a serial without a model goes to the folders, and the make is not asked",
         [](const TempFolder& t) {
             // An unregistered serial already counts as telling something, so the search ends at
             // this clip. The still would give fpv through its registered serial, but it must not
             // be asked, and the folder name decides.
             embeddedClip(t, "DCIM/100MEDIA/DJI_0001.MP4", kLooseSerial, "");
             taggedStill(t, "DCIM/100MEDIA/DJI_0002.JPG", {"-SerialNumber=" + kFleetSerial});
         },
         {"pilot", "folder_heuristic", kLooseSerial, kLooseSerial, "", ""},
         {"DCIM/100MEDIA/DJI_0001.MP4"}},
    });
}

// These clips have no embedded facts, so the model comes from tags. FC1234 is neither registered
// nor a keyword, which brings the make into play.
TEST(CardRole, TagsReadByExiftoolFromRealClips) {
    runCases({
        {"model from tags, lane from the make",
         [](const TempFolder& t) {
             // When the make decides, it is joined to the model, giving "FC1234 DJI Goggles". When
             // it matches nothing, as with Acme below, the model is returned alone.
             taggedClip(t, "DCIM/100MEDIA/DJI_0001.MP4", {"-Model=FC1234", "-Make=DJI Goggles"});
         },
         {"pilot", "make_keyword", "", "", "FC1234 DJI Goggles", ""}},
        {"neither model nor make matches: folders decide, model kept",
         [](const TempFolder& t) { taggedClip(t, "DCIM/100CANON/MVI_0001.MOV", {"-Model=FC1234", "-Make=Acme"}); },
         {"photographer", "folder_heuristic", "", "", "FC1234", ""}},
    });
}

// The order is the same as for videos: registered serial, registered model, then keywords. Only a
// registered serial goes into the serial field; another one of valid shape goes into
// unregisteredSN, while serial stays empty.
TEST(CardRole, OneStillIsProbedWhenNoVideoTells) {
    runCases({
        {"registered still serial",
         [](const TempFolder& t) {
             // The model FC3582 is registered as well and would give pilot and m3p, so the result
             // shows that the serial is looked up first. The model is then left empty.
             taggedStill(t, "DCIM/100MEDIA/DJI_0001.JPG", {"-SerialNumber=" + kFleetSerial, "-Model=FC3582"});
         },
         {"fpv", "stills_serial_registry", "", kFleetSerial, "", "av2"}},
        {"registered still model keeps a well-formed serial as unregistered",
         [](const TempFolder& t) {
             // The muted clip makes the resolver go through the video step and come out with
             // nothing before it turns to the still.
             mutedClip(t, "DCIM/100MEDIA/DJI_0001.MP4");
             taggedStill(t, "DCIM/100MEDIA/DJI_0002.JPG", {"-SerialNumber=" + kLooseSerial, "-Model=FC3582"});
         },
         {"pilot", "stills_model_registry", kLooseSerial, "", "FC3582", "m3p"}},
        {"short serial shape and keyword in the make line",
         [](const TempFolder& t) {
             // The serial has 8 characters with a dash, a shape accepted for stills but not for
             // videos. The make takes part in the keyword search, yet the model returned is X-S20
             // alone.
             taggedStill(t, "DCIM/100_FUJI/DSCF0001.JPG", {"-SerialNumber=5DZ-0099", "-Model=X-S20", "-Make=FUJIFILM"});
         },
         {"photographer", "stills_probe", "5DZ-0099", "", "X-S20", ""}},
        {"a serial of neither shape is dropped",
         [](const TempFolder& t) {
             // Four characters are too few for a serial, so unregisteredSN is empty; the lane is
             // found as before.
             taggedStill(t, "DCIM/100_FUJI/DSCF0001.JPG", {"-SerialNumber=AB12", "-Model=X-H2", "-Make=FUJIFILM"});
         },
         {"photographer", "stills_probe", "", "", "X-H2", ""}},
        {"nothing matches: folders decide, serial kept as unregistered",
         [](const TempFolder& t) {
             // The serial survives when the folders decide, but the still's model does not, unlike
             // the model of a video in the same position.
             taggedStill(t, "DCIM/100CANON/IMG_0001.JPG", {"-SerialNumber=012345678901", "-Model=Canon EOS R5"});
         },
         {"photographer", "folder_heuristic", "012345678901", "", "", ""}},
        {"a still without tags",
         [](const TempFolder& t) { taggedStill(t, "DCIM/100MEDIA/DJI_0001.JPG", {}); },
         {"pilot", "folder_heuristic", "", "", "", ""}},
        {"only the first still by path is read",
         [](const TempFolder& t) {
             // The first still has a model that matches nothing. The second would give fpv, but it
             // may not be asked, so the folder name 100MEDIA decides.
             taggedStill(t, "DCIM/100MEDIA/DJI_0001.JPG", {"-Model=Canon EOS R5"});
             taggedStill(t, "DCIM/100MEDIA/DJI_0002.JPG", {"-SerialNumber=" + kFleetSerial});
         },
         {"pilot", "folder_heuristic", "", "", "", ""},
         {"DCIM/100MEDIA/DJI_0001.JPG"}},
    });
}

// One folder with a drone name is enough for pilot; otherwise the answer is photographer, which
// also covers an empty DCIM. Only folders count: the file called MISC would otherwise give pilot.
TEST(CardRole, FolderHeuristicWhenNothingIsProbed) {
    runCases({
        {"an empty media folder", [](const TempFolder& t) { t.folder("DCIM/100MEDIA"); },
         {"pilot", "folder_heuristic", "", "", "", ""}},
        {"a camera folder", [](const TempFolder& t) { t.folder("DCIM/100CANON"); },
         {"photographer", "folder_heuristic", "", "", "", ""}},
        {"an empty DCIM folder", [](const TempFolder&) {}, {"photographer", "folder_heuristic", "", "", "", ""}},
        {"a drone's panorama folder, any case", [](const TempFolder& t) { t.folder("DCIM/Panorama"); },
         {"pilot", "folder_heuristic", "", "", "", ""}},
        {"a file named like a drone folder does not count", [](const TempFolder& t) { t.file("DCIM/MISC", "x"); },
         {"photographer", "folder_heuristic", "", "", "", ""}},
    });
}

// Runs the resolver twice on the same path with different embedded facts. Without an embedded
// model the tags are asked for one, and the make is left alone as no model turns up; with an
// embedded FC1234 it is the other way round.
TEST(CardRole, MakeIsAskedOnlyForAVideoWithAModel) {
    TempFolder card;
    embeddedClip(card, "DCIM/100MEDIA/DJI_0001.MP4", kLooseSerial, "");
    SpyExif exif(card.path());
    CardRoleResolver::resolve({card / "DCIM"}, kFleet, exif);
    EXPECT_TRUE(exif.asked("modelFallback"));
    EXPECT_FALSE(exif.asked("make"));

    embeddedClip(card, "DCIM/100MEDIA/DJI_0001.MP4", kLooseSerial, "FC1234");
    // Notes of the first run would make the check on modelFallback fail.
    exif.calls.clear();
    CardRoleResolver::resolve({card / "DCIM"}, kFleet, exif);
    EXPECT_FALSE(exif.asked("modelFallback"));
    EXPECT_TRUE(exif.asked("make"));
}

// An empty folder list falls through to photographer. A path to an exiftool that does not exist is
// tolerated, since embedded facts are read without it. With an empty registry the same Avata 2
// still gets fpv by keyword, but its serial is now unregistered and the shortcode is empty.
TEST(CardRole, EmptyDCIMListAndMissingExiftool) {
    EXPECT_EQ(CardRoleResolver::resolve({}, kFleet, NoExifTool{}),
              (CardRole{"photographer", "folder_heuristic", "", "", "", ""}));

    // Without exiftool the embedded facts still decide; a still tells nothing.
    TempFolder card;
    embeddedClip(card, "DCIM/100MEDIA/DJI_0001.MP4", kFleetSerial, "Avata 2");
    EXPECT_EQ(CardRoleResolver::resolve({card / "DCIM"}, kFleet, ExifToolCLI("/nonexistent/exiftool")),
              (CardRole{"fpv", "serial_registry", "", kFleetSerial, "Avata 2", "av2"}));
    TempFolder stills;
    test::fixTimeZone();
    // The real exiftool writes the tag here; only the resolver goes without it, so the registered
    // serial stays unseen.
    taggedStill(stills, "DCIM/100MEDIA/DJI_0001.JPG", {"-SerialNumber=" + kFleetSerial});
    EXPECT_EQ(CardRoleResolver::resolve({stills / "DCIM"}, kFleet, NoExifTool{}),
              (CardRole{"pilot", "folder_heuristic", "", "", "", ""}));
    // And with an empty registry no registry step decides.
    EXPECT_EQ(CardRoleResolver::resolve({card / "DCIM"}, {}, NoExifTool{}),
              (CardRole{"fpv", "model_keyword", kFleetSerial, kFleetSerial, "Avata 2", ""}));
}

// The three folders hold no media, a video and a still, in that order. Different pairs and the
// full list are passed to see that each step goes through all folders before the next step begins.
TEST(CardRole, LaterDCIMFoldersAreUsedInListOrder) {
    test::fixTimeZone();
    TempFolder card;
    card.folder("A/DCIM/100CANON");
    embeddedClip(card, "B/DCIM/100MEDIA/DJI_0001.MP4", "", "DJI Neo");
    // With all three folders in the list, the Neo video in B decides, although this still has a
    // registered serial: videos come before stills across the whole list.
    taggedStill(card, "C/DCIM/100MEDIA/DJI_0001.JPG", {"-SerialNumber=" + kFleetSerial});
    // The first folder has no video; the second one's decides.
    EXPECT_EQ(CardRoleResolver::resolve({card / "A/DCIM", card / "B/DCIM", card / "C/DCIM"}, kFleet, NoExifTool{}),
              (CardRole{"fpv", "model_keyword", "", "", "DJI Neo", ""}));
    // A still in a later folder is probed when no earlier folder has one.
    SpyExif exif(card.path());
    // Leaving out B takes away the only video, so the still in C is reached.
    EXPECT_EQ(CardRoleResolver::resolve({card / "A/DCIM", card / "C/DCIM"}, kFleet, exif),
              (CardRole{"fpv", "stills_serial_registry", "", kFleetSerial, "", "av2"}));
    // The folder heuristic looks at every folder of the list.
    EXPECT_EQ(CardRoleResolver::folderHeuristic({card / "A/DCIM", card / "B/DCIM"}), "pilot");
    // A folder that does not exist adds nothing and raises no error, so the camera folder in A
    // gives photographer.
    EXPECT_EQ(CardRoleResolver::folderHeuristic({card / "A/DCIM", card / "missing"}), "photographer");
}

// Tests the name rules directly, with near misses beside the names that match.
TEST(CardRole, FolderAndSerialShapes) {
    struct Name {
        const char* name;
        bool media;
        bool drone;
    };
    // A media folder is DJI_ with at least one digit, or three digits and MEDIA, optionally with
    // an underscore and more text; letter case is ignored. Drone folders include these and some
    // fixed names such as MISC, which must match whole: PANORAMA1 fails.
    for (const Name& n : std::vector<Name>{{"DJI_001", true, true},
                                           {"dji_7", true, true},
                                           {"100MEDIA", true, true},
                                           {"101media_pano", true, true},
                                           {"99MEDIA", false, false},
                                           {"DJI_", false, false},
                                           {"x100MEDIA", false, false},
                                           {"100MEDIA-2", false, false},
                                           {"MISC", false, true},
                                           {"thumbnail", false, true},
                                           {"TIMELAPSE", false, true},
                                           {"PANORAMA1", false, false},
                                           {"100CANON", false, false}}) {
        EXPECT_EQ(CardRoleResolver::isCameraMediaFolder(n.name), n.media) << n.name;
        EXPECT_EQ(CardRoleResolver::isDroneFolder(n.name), n.drone) << n.name;
    }
    struct Serial {
        const char* text;
        bool probe;
        bool still;
    };
    // The still rule is the wider one: it also accepts ABC-12, which is short and has a dash
    // inside. Twelve capitals and digits pass both rules, 23 characters pass neither, and lower
    // case, a leading dash or an empty text is refused.
    for (const Serial& s : std::vector<Serial>{{"1581F6Z9C253", true, true},
                                               {"1581F6Z9C253D00A1234567", false, false},
                                               {"ABC-12", false, true},
                                               {"-ABC12", false, false},
                                               {"AB12", false, false},
                                               {"abc123456789", false, false},
                                               {"", false, false}}) {
        EXPECT_EQ(CardRoleResolver::isProbeSerial(s.text), s.probe) << s.text;
        EXPECT_EQ(CardRoleResolver::isStillSerial(s.text), s.still) << s.text;
    }
}

}  // namespace
}  // namespace ferrow
