/*
 * Checks how a mounted volume is tied to the card hardware behind it. CardHardware::read takes the
 * whole disk's name from the disk facts, looks for it among the SD card reports and, when none
 * lists it, among the NVMe drives, and turns the match into one CardHardwareInfo. Fixed reports
 * and disk facts let identity keys, makers and marketed sizes be compared with literal values. The
 * last test drives CardHealthRun, which makes the same read in the background, with a disk that
 * holds its answer until released so that the order of the two threads is certain.
 */
#include "cards/CardHardware.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/records/CardHealthRun.hpp"

namespace ferrow {
namespace {

// Readers that list fixed cards, counting how often they are asked.
class FixedReaders : public CardReaders {
public:
    // Public, so that a test can change or empty a list between two reads.
    std::vector<SDCardFacts> sd;
    std::vector<NVMeDriveFacts> nvme;
    // One count for both kinds of report; mutable because the listing methods that raise it are
    // const.
    mutable int asked = 0;

    // Each list starts with an entry for some other disk, so a lookup that took the first entry
    // instead of matching wholeDisk would fail the tests.
    FixedReaders() {
        SDCardFacts other;
        other.wholeDisk = "disk3";
        other.serial = "0x1";
        SDCardFacts card;
        card.wholeDisk = "disk4";
        card.family = "SDXC";
        card.speedClasses = "UHS-I U3";
        card.manufacturerID = 3;
        card.productName = "SN128";
        card.revision = "8.0";
        card.serial = "0xA1B2C3D4";
        card.manufacturingDate = "2021-07";
        card.standardVersion = "3.0";
        card.capacityBytes = 127865454592;
        card.smartStatus = "Verified";
        card.busMode = "UHS-II FD156";
        card.uhsII = true;
        sd = {other, card};
        NVMeDriveFacts internal;
        internal.wholeDisk = "disk0";
        internal.model = "APPLE SSD";
        NVMeDriveFacts cfx;
        cfx.wholeDisk = "disk6";
        cfx.model = "NEXTORAGE CARD 1";
        cfx.firmwareRevision = "V1.2";
        cfx.serial = "AB12";
        cfx.capacityBytes = 1000204886016;
        cfx.smartStatus = "Verified";
        nvme = {internal, cfx};
    }
    // The comma operator raises the count first and then yields the list, which is returned as a
    // copy.
    std::vector<SDCardFacts> sdCards() const override { return ++asked, sd; }
    std::vector<NVMeDriveFacts> nvmeDrives() const override { return ++asked, nvme; }
};

// Gives the same whole disk for whatever path is asked, so the volume paths in these tests need
// not exist.
class VolumeOf : public DiskFactsReading {
public:
    explicit VolumeOf(std::optional<std::string> wholeDisk) { facts_.parentWholeDisk = std::move(wholeDisk); }
    std::optional<DiskFacts> facts(const std::string&) const override { return facts_; }

private:
    DiskFacts facts_;
};

TEST(CardHardware, AnSDCardInTheBuiltInReaderWithItsSlot) {
    FixedReaders readers;
    const auto facts = CardHardware::read("/Volumes/SD", VolumeOf("disk4"), readers);
    ASSERT_TRUE(facts);
    CardHardwareInfo expected;
    expected.mfrID = 3;
    expected.productName = "SN128";
    expected.revision = "8.0";
    expected.serial = "0xA1B2C3D4";
    expected.mfgDate = "2021-07";
    expected.standardVersion = "3.0";
    expected.cardClass = "SDXC (UHS-I U3)";
    expected.capacityBytes = 127865454592;
    expected.smart = "Verified";
    expected.bsdName = "disk4";
    expected.busMode = "UHS-II FD156";
    expected.uhsII = true;
    EXPECT_EQ(*facts, expected);
    // The key joins the maker id padded to two digits, the serial in lower case, the date and the
    // product name with its case kept.
    EXPECT_EQ(facts->identityKey(), "cid:03-0xa1b2c3d4-2021-07-SN128");
    EXPECT_EQ(facts->vendor(), "SanDisk");
    EXPECT_EQ(facts->family(), "SDXC");
    EXPECT_EQ(facts->speedClassText(), "UHS-I U3");
    // 127,865,454,592 bytes are 127.9 decimal GB, which is sold as 128.
    EXPECT_EQ(CardHardware::marketingGB(*facts->capacityBytes), 128);


    // A card whose reader tells neither family nor speed has no class; one
    // with a family alone is known by it.
    readers.sd[1].family.clear();
    // Entry 1 is disk4; entry 0 is the other disk. With the family gone the speed class alone does
    // not make a card class.
    EXPECT_FALSE(CardHardware::read("/Volumes/SD", VolumeOf("disk4"), readers)->cardClass);
    readers.sd[1].family = "SDHC";
    readers.sd[1].speedClasses.clear();
    // Without speed classes the family stands by itself, with no empty parentheses after it.
    EXPECT_EQ(CardHardware::read("/Volumes/SD", VolumeOf("disk4"), readers)->cardClass, "SDHC");
}

// disk6 appears in the NVMe list alone, so the search has to go on after the SD reports give no
// match.
TEST(CardHardware, NVMeWhenNoCardReaderListsTheDisk) {
    FixedReaders readers;
    const auto facts = CardHardware::read("/Volumes/CFX", VolumeOf("disk6"), readers);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->nvme);
    EXPECT_EQ(facts->productName, "NEXTORAGE CARD 1");
    EXPECT_EQ(facts->revision, "V1.2");
    // Unlike the SD key, this one lowers the model name as well as the serial.
    EXPECT_EQ(facts->identityKey(), "nvme:nextorage card 1-ab12");
    EXPECT_EQ(CardVendors::nvmeBrand(*facts->productName), "Nextorage");
    // 1,000,204,886,016 bytes come out as 1024, not as the rounded 1000.
    EXPECT_EQ(CardHardware::marketingGB(*facts->capacityBytes), 1024);
    // These facts come from an SD card's own registers or reader and must stay absent for an NVMe
    // drive.
    EXPECT_FALSE(facts->mfrID || facts->mfgDate || facts->cardClass || facts->busMode);

    readers.sd.clear();  // no card reader answered
    EXPECT_TRUE(CardHardware::read("/Volumes/CFX", VolumeOf("disk6"), readers));
    // disk9 is in neither list: the result is empty, not a record with blank fields.
    EXPECT_FALSE(CardHardware::read("/Volumes/X", VolumeOf("disk9"), readers));

    // A fresh set of readers, because the count on the first one has already been raised by the
    // reads above.
    FixedReaders untouched;
    EXPECT_FALSE(CardHardware::read("/Volumes/X", VolumeOf(std::nullopt), untouched));
    EXPECT_FALSE(CardHardware::read("/Volumes/X", VolumeOf(""), untouched));
    EXPECT_EQ(untouched.asked, 0) << "no report is made without a whole disk";
}

// Calls the two converters directly, without a disk lookup, to show that incomplete facts still
// make a record but no identity key.
TEST(CardHardware, FactsThatDoNotMakeAKey) {
    SDCardFacts card;
    card.wholeDisk = "disk4";
    card.serial = "0x10";
    const CardHardwareInfo facts = CardHardware::fromSDCard(card);
    EXPECT_FALSE(facts.identityKey()) << "no manufacturer, no key";
    EXPECT_EQ(facts.vendor(), "Unknown maker");
    EXPECT_FALSE(facts.family());
    NVMeDriveFacts drive;
    drive.wholeDisk = "disk2";
    drive.model = "Card";
    drive.serial = "";
    const CardHardwareInfo nvme = CardHardware::fromNVMeDrive(drive);
    EXPECT_EQ(nvme.productName, "Card");
    EXPECT_FALSE(nvme.identityKey()) << "an empty serial";
}

TEST(CardHardware, KeysMakersAndSizes) {
    CardHardwareInfo sd;
    sd.mfrID = 3;
    sd.serial = "ABCDEF01";
    sd.productName = "SD64G";
    // A missing date leaves its place empty between two dashes, so the product name stays in the
    // fourth position.
    EXPECT_EQ(sd.identityKey(), "cid:03-abcdef01--SD64G");
    sd.mfgDate = "07/2021";
    // The date goes into the key as it was written; the slash is not converted to the 2021-07
    // form.
    EXPECT_EQ(sd.identityKey(), "cid:03-abcdef01-07/2021-SD64G");
    sd.cardClass = "SDHC";
    EXPECT_EQ(sd.family(), "SDHC");
    EXPECT_FALSE(sd.speedClassText());
    // The closing parenthesis comes before the opening one, so there is no text between a matching
    // pair to return.
    sd.cardClass = "SD )x(";
    EXPECT_FALSE(sd.speedClassText());
    sd.cardClass = "   ";
    EXPECT_FALSE(sd.family());

    // Two ids may share one maker, as 159 and 65 do. An id without a known name is shown in
    // hexadecimal: 156 becomes 0x9C.
    const std::vector<std::pair<std::optional<std::int64_t>, std::string>> makers{
        {159, "Kingston"}, {65, "Kingston"}, {0x1B, "Samsung"}, {130, "Sony"}, {156, "Maker 0x9C"},
        {2, "Toshiba"},    {std::nullopt, "Unknown maker"}};
    for (const auto& [id, maker] : makers) EXPECT_EQ(CardVendors::name(id), maker);
    EXPECT_EQ(CardVendors::nvmeBrand("Acme X1"), "Acme");
    EXPECT_EQ(CardVendors::nvmeBrand(""), "NVMe");
    EXPECT_EQ(CardVendors::nvmeBrand("Sony CEB-G128 by ProGrade"), "ProGrade") << "the list's order decides";

    // Sizes near a marketed one snap to it, as 31.9 GB does to 32. Others keep their whole number
    // of GB: 3,000,000,000 bytes give 3, and 1.5 TB gives 1500.
    const std::vector<std::pair<std::int64_t, std::int64_t>> sizes{
        {31'914'983'424, 32}, {0, 0}, {3'000'000'000, 3}, {1'000'204'886'016, 1024}, {1'500'000'000'000, 1500},
        {63'864'569'856, 64}, {6'000'000'000, 6}};
    for (const auto& [bytes, gb] : sizes) EXPECT_EQ(CardHardware::marketingGB(bytes), gb) << bytes;
}

// Disk facts that come only once the test lets it.
class HeldDisk : public DiskFactsReading {
public:
    // The request is counted and announced before the wait, so waitAsked can return while this
    // call is still held. The wait gives up the lock, which lets release and asked take it
    // meanwhile.
    std::optional<DiskFacts> facts(const std::string&) const override {
        std::unique_lock<std::mutex> held(lock_);
        ++asked_;
        changed_.notify_all();
        changed_.wait(held, [this] { return released_; });
        DiskFacts f;
        f.parentWholeDisk = "disk4";
        return f;
    }
    // The flag is never set back, so a request that comes after the release is answered without
    // waiting.
    void release() {
        std::lock_guard<std::mutex> held(lock_);
        released_ = true;
        changed_.notify_all();
    }
    // The condition is tested before sleeping, so a request made earlier is not missed. The 30
    // second limit turns a read that never starts into a failed test instead of a hang.
    bool waitAsked() const {
        std::unique_lock<std::mutex> held(lock_);
        return changed_.wait_for(held, std::chrono::seconds(30), [this] { return asked_ > 0; });
    }
    int asked() const {
        std::lock_guard<std::mutex> held(lock_);
        return asked_;
    }

private:
    // Mutable, with the two members below, because facts, waitAsked and asked are const but must
    // lock, signal or count.
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable int asked_ = 0;
    bool released_ = false;
};

// disk is handed over by address and declared before run, so it is destroyed after run.
TEST(CardHealthRun, TheHardwareIsReadInTheBackgroundOnce) {
    HeldDisk disk;
    auto readers = std::make_shared<FixedReaders>();
    CardHealthRun run;
    run.beginHardware("/Volumes/SD", &disk, readers);  // returns while the read is held
    // Makes sure the background read has begun and is held; otherwise the checks below could pass
    // merely because the thread had not started.
    ASSERT_TRUE(disk.waitAsked());
    run.beginHardware("/Volumes/SD", &disk, readers);  // started already: nothing more
    EXPECT_FALSE(run.hardware(0).has_value()) << "not read yet: no facts, no wait";
    disk.release();
    const auto facts = run.hardware(30);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->identityKey(), "cid:03-0xa1b2c3d4-2021-07-SN128");
    // Asked after the result has arrived, so a single request shows that the second beginHardware
    // started no read of its own.
    EXPECT_EQ(disk.asked(), 1);

    // A run whose read was never begun has no facts to give and must not wait for them.
    CardHealthRun never;
    EXPECT_FALSE(never.hardware(0).has_value());
}

}  // namespace
}  // namespace ferrow
