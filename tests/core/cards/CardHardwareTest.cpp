#include "cards/CardHardware.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/records/CardHealthRun.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::readFile;

const std::string kCards = FERROW_FIXTURES_DIR "/cards";

// Reports as a Mac's system_profiler and ioreg print them, counted.
class MacReports : public CardReaderReports {
public:
    std::optional<std::string> readers = readFile(kCards + "/system_profiler-SPCardReaderDataType.json");
    std::optional<std::string> nvme = readFile(kCards + "/system_profiler-SPNVMeDataType.json");
    std::optional<std::string> slots = readFile(kCards + "/ioreg-AppleSDXCSlot.txt");
    mutable int asked = 0;

    std::optional<std::string> cardReaders() const override { return ++asked, readers; }
    std::optional<std::string> nvmeDevices() const override { return ++asked, nvme; }
    std::optional<std::string> slotListing() const override { return ++asked, slots; }
};

class VolumeOf : public DiskFactsReading {
public:
    explicit VolumeOf(std::optional<std::string> wholeDisk) { facts_.parentWholeDisk = std::move(wholeDisk); }
    std::optional<DiskFacts> facts(const std::string&) const override { return facts_; }

private:
    DiskFacts facts_;
};

TEST(CardHardware, AnSDCardInTheBuiltInReaderWithItsSlot) {
    MacReports mac;
    const auto facts = CardHardware::read("/Volumes/SD", VolumeOf("disk4"), mac);
    ASSERT_TRUE(facts);
    CardHardwareInfo expected;
    expected.mfrID = 3;
    expected.productName = "SN128";
    expected.revision = "8.0";
    expected.serial = "0xA1B2C3D4";
    expected.mfgDate = "2021-07";
    expected.standardVersion = "3.0";
    expected.cardClass = "SDXC Card (UHS-I U3)";
    expected.capacityBytes = 127865454592;
    expected.smart = "Verified";
    expected.bsdName = "disk4";
    expected.busMode = "UHS-II FD156";  // the first slot holding this card's serial
    expected.uhsII = true;
    EXPECT_EQ(*facts, expected);
    EXPECT_EQ(facts->identityKey(), "cid:03-0xa1b2c3d4-2021-07-SN128");
    EXPECT_EQ(facts->vendor(), "SanDisk");
    EXPECT_EQ(facts->family(), "SDXC");
    EXPECT_EQ(facts->speedClassText(), "UHS-I U3");
    EXPECT_EQ(CardHardware::marketingGB(*facts->capacityBytes), 128);

    // A slot listing without this card leaves the bus facts out.
    CardHardwareInfo other = expected;
    other.busMode.reset();
    other.uhsII.reset();
    other.serial = "0x1";
    CardHardware::addBusInfo(other, *mac.slots);
    EXPECT_FALSE(other.busMode || other.uhsII);
    other.serial = "0x12345678";  // slot 0: a speed mode, UHS-II off
    CardHardware::addBusInfo(other, *mac.slots);
    EXPECT_EQ(other.busMode, "SDR50");
    EXPECT_EQ(other.uhsII, false);
}

TEST(CardHardware, NVMeWhenNoCardReaderListsTheDisk) {
    MacReports mac;
    const auto facts = CardHardware::read("/Volumes/CFX", VolumeOf("disk6"), mac);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->nvme);
    EXPECT_EQ(facts->productName, "NEXTORAGE CARD 1");
    EXPECT_EQ(facts->revision, "V1.2");
    EXPECT_EQ(facts->identityKey(), "nvme:nextorage card 1-ab12");
    EXPECT_EQ(CardVendors::nvmeBrand(*facts->productName), "Nextorage");
    EXPECT_EQ(CardHardware::marketingGB(*facts->capacityBytes), 1024);
    EXPECT_FALSE(facts->mfrID || facts->mfgDate || facts->cardClass || facts->busMode);

    mac.readers.reset();  // the card-reader report failed
    EXPECT_TRUE(CardHardware::read("/Volumes/CFX", VolumeOf("disk6"), mac));
    EXPECT_FALSE(CardHardware::read("/Volumes/X", VolumeOf("disk9"), mac));

    MacReports untouched;
    EXPECT_FALSE(CardHardware::read("/Volumes/X", VolumeOf(std::nullopt), untouched));
    EXPECT_FALSE(CardHardware::read("/Volumes/X", VolumeOf(""), untouched));
    EXPECT_EQ(untouched.asked, 0) << "no report is made without a whole disk";
}

TEST(CardHardware, ReportsThatAreNotTheExpectedShape) {
    for (const char* text : {"", "[]", "not json", R"({"SPCardReaderDataType": {}})",
                             R"({"SPCardReaderDataType": [1, {"_items": [{"bsd_name": "disk4"}]}]})",
                             R"({"SPCardReaderDataType": [{"_items": {"bsd_name": "disk4"}}]})",
                             R"({"SPCardReaderDataType": [{"_items": [{"bsd_name": 4}]}]})"}) {
        EXPECT_FALSE(CardHardware::parseCardReader(text, "disk4")) << text;
    }
    // Facts of the wrong kind are left out, the rest kept.
    const auto facts = CardHardware::parseCardReader(
        R"({"SPCardReaderDataType": [{"_items": [{"bsd_name": "disk4", "_name": 7, "size_in_bytes": "many",
            "spcardreader_card_serialnumber": "0x10", "spcardreader_card_manufacturer-id": "zz"}]}]})",
        "disk4");
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->cardClass || facts->capacityBytes || facts->mfrID);
    EXPECT_EQ(facts->serial, "0x10");
    EXPECT_FALSE(facts->identityKey()) << "no manufacturer, no key";
    EXPECT_EQ(facts->vendor(), "Unknown maker");
    EXPECT_FALSE(facts->family());
    const auto nvme = CardHardware::parseNVMe(R"({"SPNVMeDataType": [{"_items": [{"bsd_name": "disk2",
        "_name": "Card", "device_serial": ""}]}]})", "disk2");
    ASSERT_TRUE(nvme);
    EXPECT_EQ(nvme->productName, "Card");
    EXPECT_FALSE(nvme->identityKey()) << "an empty serial";
}

TEST(CardHardware, KeysMakersHexAndSizes) {
    CardHardwareInfo sd;
    sd.mfrID = 3;
    sd.serial = "ABCDEF01";
    sd.productName = "SD64G";
    EXPECT_EQ(sd.identityKey(), "cid:03-abcdef01--SD64G");
    sd.mfgDate = "07/2021";
    EXPECT_EQ(sd.identityKey(), "cid:03-abcdef01-07/2021-SD64G");
    sd.cardClass = "SDHC";
    EXPECT_EQ(sd.family(), "SDHC");
    EXPECT_FALSE(sd.speedClassText());
    sd.cardClass = "SD )x(";
    EXPECT_FALSE(sd.speedClassText());
    sd.cardClass = "   ";
    EXPECT_FALSE(sd.family());

    const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> hex{
        {"0x0000001B", 27}, {" 1b ", 27}, {"0X1b", 27}, {"+1B", 27}, {"-1b", -27}, {"0x", std::nullopt},
        {"", std::nullopt}, {"g1", std::nullopt}, {std::nullopt, std::nullopt}, {"1b\n", std::nullopt},
        {"7fffffffffffffff", INT64_MAX}, {"8000000000000000", std::nullopt}};
    for (const auto& [text, value] : hex) EXPECT_EQ(CardHardware::parseHex(text), value) << text.value_or("(none)");

    const std::vector<std::pair<std::optional<std::int64_t>, std::string>> makers{
        {159, "Kingston"}, {65, "Kingston"}, {0x1B, "Samsung"}, {130, "Sony"}, {156, "Maker 0x9C"},
        {2, "Toshiba"},    {std::nullopt, "Unknown maker"}};
    for (const auto& [id, maker] : makers) EXPECT_EQ(CardVendors::name(id), maker);
    EXPECT_EQ(CardVendors::nvmeBrand("Acme X1"), "Acme");
    EXPECT_EQ(CardVendors::nvmeBrand(""), "NVMe");
    EXPECT_EQ(CardVendors::nvmeBrand("Sony CEB-G128 by ProGrade"), "ProGrade") << "the list's order decides";

    const std::vector<std::pair<std::int64_t, std::int64_t>> sizes{
        {31'914'983'424, 32}, {0, 0}, {3'000'000'000, 3}, {1'000'204'886'016, 1024}, {1'500'000'000'000, 1500},
        {63'864'569'856, 64}, {6'000'000'000, 6}};
    for (const auto& [bytes, gb] : sizes) EXPECT_EQ(CardHardware::marketingGB(bytes), gb) << bytes;
}

// Disk facts that come only once the test lets it.
class HeldDisk : public DiskFactsReading {
public:
    std::optional<DiskFacts> facts(const std::string&) const override {
        std::unique_lock<std::mutex> held(lock_);
        ++asked_;
        changed_.notify_all();
        changed_.wait(held, [this] { return released_; });
        DiskFacts f;
        f.parentWholeDisk = "disk4";
        return f;
    }
    void release() {
        std::lock_guard<std::mutex> held(lock_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitAsked() const {
        std::unique_lock<std::mutex> held(lock_);
        return changed_.wait_for(held, std::chrono::seconds(30), [this] { return asked_ > 0; });
    }
    int asked() const {
        std::lock_guard<std::mutex> held(lock_);
        return asked_;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable int asked_ = 0;
    bool released_ = false;
};

TEST(CardHealthRun, TheHardwareIsReadInTheBackgroundOnce) {
    HeldDisk disk;
    auto reports = std::make_shared<MacReports>();
    CardHealthRun run;
    run.beginHardware("/Volumes/SD", &disk, reports);  // returns while the read is held
    ASSERT_TRUE(disk.waitAsked());
    run.beginHardware("/Volumes/SD", &disk, reports);  // started already: nothing more
    EXPECT_FALSE(run.hardware(0).has_value()) << "not read yet: no facts, no wait";
    disk.release();
    const auto facts = run.hardware(30);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->identityKey(), "cid:03-0xa1b2c3d4-2021-07-SN128");
    EXPECT_EQ(disk.asked(), 1);

    CardHealthRun never;
    EXPECT_FALSE(never.hardware(0).has_value());
}

}  // namespace
}  // namespace ferrow
