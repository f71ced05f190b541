// A record of what a card file became at the destination is that file's
// only where it names the file's own place, through ferrow-driver with the
// real rsync, exiftool and rclone: in the receiving layout the destination
// keeps the card's names, and a record naming another file's place proves
// nothing of this one, whatever that place holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "engine/records/OrderedStringMap.hpp"
#include "engine/records/ProofLedger.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The key of a card file in the proof ledger, whatever destination scope.
std::string keyOf(const OrderedStringMap& map, const std::string& file) {
    for (const std::string& key : map.keys())
        if (key.rfind("SD1/DCIM/100MEDIA/" + file + "@d:", 0) == 0) return key;
    return {};
}

// The first photo's record is made to name the second photo's place (and
// what went up there), and the first photo's own copy is then lost at the
// destination: the card is not taken for uploaded, the first photo is named
// as missing and nothing leaves the card.
TEST(ProofRecord, ARecordNamingAnotherFilesPlaceProvesNothing) {
    TempFolder t;
    taggedJPEG((t / "cards/SD1/DCIM/100MEDIA/DJI_0001.JPG").string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=FIRST-PHOTO", "-DateTimeOriginal=2024:06:14 10:22:31"});
    taggedJPEG((t / "cards/SD1/DCIM/100MEDIA/DJI_0002.JPG").string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=SECOND-PHOTO", "-DateTimeOriginal=2024:06:14 10:25:02"});
    const std::map<std::string, std::string> env{{"LOGNAME", "pilot-7"}, {"TZ", "Etc/GMT-2"}};
    const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"};
    std::vector<std::string> first = args;
    first.insert(first.end(), {"--answer", "mission=none"});
    ASSERT_EQ(runDriver(first, env).status, 0);

    const fs::path ledger = t / "home/Application Support/ferrow/transfer-proofs.json";
    std::optional<OrderedStringMap> map = OrderedStringMap::decode(readFile(ledger));
    ASSERT_TRUE(map);
    const std::string one = keyOf(*map, "DJI_0001.JPG");
    const std::string two = keyOf(*map, "DJI_0002.JPG");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    const std::optional<ProofLedger::Proof> own = ProofLedger::Proof::decode(*map->find(one));
    const std::optional<ProofLedger::Proof> other = ProofLedger::Proof::decode(*map->find(two));
    ASSERT_TRUE(own && other);
    map->set(one, ProofLedger::Proof{own->cardSHA256, other->uploadedMD5, other->at}.encoded());
    writeFile(ledger, map->encodedIndent2());
    ASSERT_TRUE(fs::remove(t / "dest" / own->at)) << own->at;
    const auto card = contentsBelow(t / "cards/SD1");

    std::vector<std::string> again = args;
    again.insert(again.end(), {"--answer", "alreadyUploaded=yes", "--answer", "grace=cancel"});
    const DriverRun run = runDriver(again, env);
    EXPECT_FALSE(has(run.err, "question alreadyUploaded(")) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "SD1: DCIM/ is in the ledger as uploaded, but 1 of its 2 file(s) are not at ")) << run.out;
    EXPECT_TRUE(has(run.out, "(DCIM/100MEDIA/DJI_0001.JPG) — the card differs from what was uploaded")) << run.out;
    EXPECT_EQ(contentsBelow(t / "cards/SD1"), card);
}

// The same forged record, and a second card holding a copy of the first
// photo (same bytes, name and time): found again by its bytes, the photo's
// only record names another file's place, so it is proven nowhere and
// stays on the second card with the wipe asked.
TEST(ProofRecord, ARecordNamingAnotherFilesPlaceProvesNoCopyOnAnotherCard) {
    TempFolder t;
    taggedJPEG((t / "cards/SD1/DCIM/100MEDIA/DJI_0001.JPG").string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=FIRST-PHOTO", "-DateTimeOriginal=2024:06:14 10:22:31"});
    taggedJPEG((t / "cards/SD1/DCIM/100MEDIA/DJI_0002.JPG").string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=SECOND-PHOTO", "-DateTimeOriginal=2024:06:14 10:25:02"});
    const std::map<std::string, std::string> env{{"LOGNAME", "pilot-7"}, {"TZ", "Etc/GMT-2"}};
    ASSERT_EQ(runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest", "--answer",
                         "mission=none"},
                        env)
                  .status,
              0);

    const fs::path ledger = t / "home/Application Support/ferrow/transfer-proofs.json";
    std::optional<OrderedStringMap> map = OrderedStringMap::decode(readFile(ledger));
    ASSERT_TRUE(map);
    const std::string one = keyOf(*map, "DJI_0001.JPG");
    const std::string two = keyOf(*map, "DJI_0002.JPG");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    const std::optional<ProofLedger::Proof> own = ProofLedger::Proof::decode(*map->find(one));
    const std::optional<ProofLedger::Proof> other = ProofLedger::Proof::decode(*map->find(two));
    ASSERT_TRUE(own && other);
    map->set(one, ProofLedger::Proof{own->cardSHA256, other->uploadedMD5, other->at}.encoded());
    writeFile(ledger, map->encodedIndent2());
    ASSERT_TRUE(fs::remove(t / "dest" / own->at)) << own->at;

    const fs::path first = t / "cards/SD1/DCIM/100MEDIA/DJI_0001.JPG";
    const fs::path copy = t.file("cards/SD2/DCIM/100MEDIA/DJI_0001.JPG", readFile(first));
    fs::last_write_time(copy, fs::last_write_time(first));
    const std::string bytes = readFile(copy);
    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD2", "--dest-folder", t / "dest",
                                     "--answer", "mission=delete"},
                                    env);
    EXPECT_TRUE(has(run.out, "DUPLICATE CLIPS ⚠ 1 clip(s)")) << run.out;
    EXPECT_TRUE(has(run.out, "0 of the 1 clip(s) left out of the copy are proven on ")) << run.out;
    EXPECT_TRUE(has(run.out, "kept on the card: DCIM/100MEDIA/DJI_0001.JPG")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.out << run.err;
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(readFile(copy), bytes);
}

}  // namespace
}  // namespace ferrow
