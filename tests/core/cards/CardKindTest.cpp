/*
 * Checks how a card's type is worked out from what is known of its medium. CardMediaProbe merges
 * the disk facts of the volume with those of its whole disk, CardNaming and DroneLink judge sizes,
 * labels and reader names, and CardTypeClassifier combines probe, label, lane and model into a
 * type plus the source that decided it. The last test covers the CardHealthRun counters, which are
 * filled from a CardInventory and from the results of the copy passes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/CardHealthRun.hpp"
#include "cards/CardMediaProbe.hpp"
#include "cards/CardNaming.hpp"
#include "cards/CardTypeClassifier.hpp"
#include "cards/DroneLink.hpp"

namespace ferrow {
namespace {

// The disk facts of a volume and its whole disk.
class FixedDisks : public DiskFactsReading {
public:
    std::map<std::string, DiskFacts> answers;
    // Keeps the targets in the order asked, so a test can check which disks were queried as well
    // as the merged result.
    mutable std::vector<std::string> asked;
    std::optional<DiskFacts> facts(const std::string& target) const override {
        asked.push_back(target);
        auto it = answers.find(target);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
};

// The volume is asked first because its answer names the parent disk; "sdb" then becomes the
// second target, /dev/sdb. Nearly every field differs between the two records, so a value taken
// from the wrong one shows.
TEST(CardMediaProbe, MergesWholeDiskAndVolumeFacts) {
    FixedDisks disk;
    DiskFacts volume;
    volume.parentWholeDisk = "sdb";
    volume.mediaName = "Volume name";
    volume.busProtocol = "USB";
    volume.solidState = true;
    volume.totalSize = 64000000000ULL;
    volume.fileSystem = "ExFAT";
    volume.volumeUUID = "U-1";
    volume.blockSize = 512;
    volume.readerName = "volume reader";
    disk.answers["/media/pilot/SD"] = volume;
    DiskFacts whole;
    // Spaces and the line break around the names must be trimmed by the probe.
    whole.mediaName = "  SD Card Reader\n";
    whole.busProtocol = "";
    whole.readerName = " Built In SD Reader ";
    whole.solidState = false;
    whole.removable = true;
    whole.totalSize = 15931539456ULL;
    disk.answers["/dev/sdb"] = whole;
    const auto p = CardMediaProbe::probe("/media/pilot/SD", &disk);
    EXPECT_EQ(disk.asked, (std::vector<std::string>{"/media/pilot/SD", "/dev/sdb"}));
    EXPECT_EQ(p.mediaName, "SD Card Reader");
    EXPECT_EQ(p.proto, "USB");                    // empty whole-disk text falls back
    EXPECT_EQ(p.reader, "Built In SD Reader");    // whole disk only
    EXPECT_EQ(p.solid, false);                    // the whole disk's word first
    EXPECT_EQ(p.removable, true);
    // The whole disk record has no block size, file system or UUID, so these come from the volume.
    EXPECT_EQ(p.block, 512);
    // 15,931,539,456 bytes divided by 10^9 and rounded to one decimal give 15.9; the volume's 64
    // GB are not used.
    EXPECT_EQ(p.sizeGB, 15.9);
    EXPECT_EQ(p.fs, "ExFAT");
    EXPECT_EQ(p.uuid, "U-1");
}

TEST(CardMediaProbe, AbsentFacts) {
    // Zero size on the whole disk falls back to the volume; blank names trim to nothing.
    DiskFacts volume;
    volume.totalSize = 128000000000ULL;
    DiskFacts whole;
    whole.totalSize = 0;
    whole.mediaName = "   ";
    auto p = CardMediaProbe::from(volume, whole);
    EXPECT_EQ(p.sizeGB, 128.0);
    EXPECT_EQ(p.mediaName, std::nullopt);
    // With no size on the volume either, the zero does not come through as 0.0 GB: the size is
    // absent.
    p = CardMediaProbe::from(DiskFacts{}, whole);
    EXPECT_EQ(p.sizeGB, std::nullopt);
    EXPECT_EQ(CardMediaProbe::probe("/x", nullptr), CardMediaProbe{});
    FixedDisks none;
    EXPECT_EQ(CardMediaProbe::probe("/media/pilot/None", &none), CardMediaProbe{});
    // A volume without facts names no parent disk, so there is no second request.
    EXPECT_EQ(none.asked.size(), 1u);
}

TEST(CardNaming, SizeTokensAndOnboardTests) {
    // A size gets a token when it lies close to a marketed one: 124.2 is about 3 percent below 128
    // and passes, while 58.2 is 9 percent below 64 and does not.
    EXPECT_EQ(CardNaming::sizeToken(63.9), "64");
    EXPECT_EQ(CardNaming::sizeToken(124.2), "128");
    EXPECT_EQ(CardNaming::sizeToken(1480), "1.5T");
    EXPECT_EQ(CardNaming::sizeToken(58.2), std::nullopt);
    EXPECT_EQ(CardNaming::sizeToken(0), std::nullopt);
    EXPECT_EQ(CardNaming::sizeToken(std::nullopt), std::nullopt);
    // An onboard label is ONB in either case followed by digits.
    EXPECT_TRUE(CardNaming::isOnboardLabel("ONB46"));
    EXPECT_TRUE(CardNaming::isOnboardLabel("onb1"));
    EXPECT_FALSE(CardNaming::isOnboardLabel("ONBX"));
    CardMediaProbe gadget;
    // This reader name marks storage that is reached through a connected device; a probe without
    // it is not onboard.
    gadget.reader = "Linux File-Stor Gadget";
    EXPECT_TRUE(CardNaming::isOnboard(gadget));
    EXPECT_FALSE(CardNaming::isOnboard(CardMediaProbe{}));
}

// The rows depend on the order of the rules: label, then medium, then model, then lane. Several
// rows satisfy more than one rule to show which comes first.
TEST(CardTypeClassifier, FirstMatchingRuleDecides) {
    CardMediaProbe none;
    CardMediaProbe drone58, drone64, cfxReader, nvme;
    // Both probes have the same medium name. Only the size parts them: 58.2 GB matches no marketed
    // size and is built-in storage, 63.9 GB matches 64 and may be a card.
    drone58.mediaName = drone64.mediaName = "file-stor GADGET";
    drone58.sizeGB = 58.2;
    drone64.sizeGB = 63.9;
    cfxReader.reader = "ProGrade CFexpress Reader";
    nvme.proto = "nvme";
    struct Case {
        CardMediaProbe probe;
        std::string label, lane, model, shortcode, type, source;
    };
    // In the first row the ONB label beats a CFexpress reader. "sda_fld.1x" is a folder although
    // it starts like an SD label, and "TF64.3x" fails because text follows the unit. "Untitled 2"
    // on the photographer lane is matched with its capital letter; the lower-case one stays
    // unknown.
    const std::vector<Case> cases = {
        {cfxReader, "ONB2", "", "", "", "onboard", "label"},
        {drone58, "Untitled", "", "", "", "onboard", "media"},
        {drone64, "Untitled", "", "", "", "unknown", "none"},
        {none, "SD_FLD.3", "fpv", "", "", "folder", "label"},
        {none, "sda_fld.1x", "", "", "", "folder", "label"},
        {none, "CFX_A3S", "", "", "", "cfexpress", "label"},
        {none, "CFX512.3", "", "", "", "cfexpress", "label"},
        {none, "SDx_A3S", "", "", "", "sd", "label"},
        {none, "sdx_a3s", "", "", "", "sd", "label"},
        {none, "FJX_1", "", "", "", "sd", "label"},
        {none, "SD1T_OSMO.2", "", "", "", "sd", "label"},
        {none, "SDK_X", "", "", "", "sd", "label"},
        {none, "TF128_OSMO.2", "", "", "", "tf_osmo", "label"},
        {none, "TF64_A3S.7", "", "", "", "tf_drone", "label"},
        {none, "ik3_2", "", "", "", "tf_drone", "label"},
        {none, "tf64.3", "", "", "", "tf_drone", "label"},
        {none, "TF64-1", "", "", "", "tf_drone", "label"},
        {none, "TF64", "", "", "", "tf_drone", "label"},
        {none, "TF64.3x", "", "", "", "unknown", "none"},
        {cfxReader, "Untitled", "fpv", "", "", "cfexpress", "media"},
        {nvme, "Untitled", "", "", "", "cfexpress", "media"},
        {none, "Untitled", "fpv", "Osmo Action 4", "", "tf_osmo", "model"},
        {none, "Untitled 2", "photographer", "", "", "cfexpress", "lane_untitled"},
        {none, "untitled 2", "photographer", "", "", "unknown", "none"},
        {none, "Untitled 2", "fpv", "", "", "tf_drone", "lane"},
        {none, "Untitled 2", "pilot", "", "", "tf_drone", "lane"},
        {none, "Untitled 2", "360", "", "", "unknown", "none"},
        {none, "Untitled 2", "", "", "", "unknown", "none"},
    };
    for (const auto& c : cases) {
        // Adds label and lane to a failure, since the comparisons in the loop do not name the row
        // themselves.
        SCOPED_TRACE(c.label + " / " + c.lane);
        const auto kind = CardTypeClassifier::classify(c.probe, c.label, c.lane, c.model, c.shortcode);
        EXPECT_EQ(kind.type, c.type);
        EXPECT_EQ(kind.source, c.source);
    }
    // The size of 63.9 GB makes it a card behind the drone, but a label that says onboard
    // overrules that.
    EXPECT_TRUE(DroneLink::isCardThroughDrone(drone64, "Untitled"));
    EXPECT_FALSE(DroneLink::isCardThroughDrone(drone64, "ONB3"));
}

TEST(CardHealthRun, CountsAndPassResults) {
    CardHealthRun run;
    CardInventory inv;
    inv.videos = {3, 300, 0};
    inv.srt = {3, 3, 0};
    inv.photos = {2, 20, 0};
    inv.panoTiles = {26, 260, 1};
    inv.hyperlapse = {5, 50, 1};
    inv.other = {1, 1, 0};
    // Panorama tiles and hyperlapse frames count as photos: 2 + 26 + 5 = 33. Subtitles join the
    // other files: 3 + 1 = 4. The set counts are not used in these totals.
    run.setCounts(inv);
    EXPECT_EQ(run.videos, 3);
    EXPECT_EQ(run.photos, 33);
    EXPECT_EQ(run.other, 4);
    EXPECT_EQ(run.bytes, 634);
    EXPECT_TRUE(run.counted);

    run.notePass(true, std::nullopt);
    EXPECT_EQ(run.p2Clean, true);
    run.notePass(false, 80.0);
    // One failed pass 2 decides the whole run: the later clean result must not turn p2Clean back
    // to true. The call has no speed, so the 80.0 noted before stays.
    run.notePass(true, std::nullopt);
    EXPECT_EQ(run.p2Clean, false);
    EXPECT_EQ(run.p1Mbps, 80.0);
}

}  // namespace
}  // namespace ferrow
