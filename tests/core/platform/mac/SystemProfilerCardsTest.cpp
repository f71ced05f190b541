/*
 * Checks the reading of card and drive facts from macOS hardware reports, using saved texts and
 * short JSON written in place. Card facts are gathered in two steps: the card reader report yields
 * the cards, then the slot listing fills in their bus facts, joined by serial. NVMe drives come
 * from a report of their own.
 */
#include "platform/mac/SystemProfilerCards.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::readFile;

const std::string kMac = FERROW_FIXTURES_DIR "/platform/mac";

// Reports as a Mac's system_profiler and ioreg print them.
struct MacTexts {
    std::string readers = readFile(kMac + "/system_profiler-SPCardReaderDataType.json");
    std::string nvme = readFile(kMac + "/system_profiler-SPNVMeDataType.json");
    std::string slots = readFile(kMac + "/ioreg-AppleSDXCSlot.txt");
};

TEST(SystemProfilerCards, AnSDCardInTheBuiltInReaderWithItsSlot) {
    const MacTexts mac;
    // Stops here when a saved report came back empty, rather than failing later on a missing card.
    ASSERT_FALSE(mac.readers.empty() || mac.slots.empty());
    std::vector<SDCardFacts> cards = SystemProfilerCards::cardReaders(mac.readers);
    SystemProfilerCards::addBusModes(cards, mac.slots);
    ASSERT_EQ(cards.size(), 2u);
    // The two disk names differ only in case and both cards stay: names are neither folded nor
    // merged.
    EXPECT_EQ(cards[0].wholeDisk, "DISK4");
    SDCardFacts expected;
    expected.wholeDisk = "disk4";
    expected.family = "SDXC";
    expected.speedClasses = "UHS-I U3";
    expected.manufacturerID = 3;
    expected.productName = "SN128";
    expected.revision = "8.0";
    expected.serial = "0xA1B2C3D4";
    expected.manufacturingDate = "2021-07";
    expected.standardVersion = "3.0";
    expected.capacityBytes = 127865454592;
    expected.smartStatus = "Verified";
    expected.busMode = "UHS-II FD156";  // the first slot holding this card's serial
    expected.uhsII = true;
    EXPECT_EQ(cards[1], expected);

    // A slot listing without the card leaves the bus facts out.
    std::vector<SDCardFacts> other{expected, expected};
    // The copies already carry the bus facts, so these are cleared to show what the next call sets
    // by itself.
    for (SDCardFacts& card : other) card.busMode.reset(), card.uhsII.reset();
    other[0].serial = "0x1";
    other[1].serial = "0x12345678";  // slot 0: a speed mode, UHS-II off
    SystemProfilerCards::addBusModes(other, mac.slots);
    // "0x1" is also how the other serial, "0x12345678", begins, so serials must match whole.
    EXPECT_FALSE(other[0].busMode || other[0].uhsII);
    EXPECT_EQ(other[1].busMode, "SDR50");
    // False means the slot was found with UHS-II off, which is not the same as the unset value
    // above.
    EXPECT_EQ(other[1].uhsII, false);
}

TEST(SystemProfilerCards, NVMeDrives) {
    const MacTexts mac;
    const std::vector<NVMeDriveFacts> drives = SystemProfilerCards::nvmeDrives(mac.nvme);
    ASSERT_EQ(drives.size(), 2u);
    NVMeDriveFacts expected;
    expected.wholeDisk = "disk6";
    expected.model = "NEXTORAGE CARD 1";
    expected.firmwareRevision = "V1.2";
    expected.serial = "AB12";
    expected.capacityBytes = 1000204886016;
    expected.smartStatus = "Verified";
    EXPECT_EQ(drives[1], expected);
    EXPECT_TRUE(SystemProfilerCards::cardReaders(mac.nvme).empty()) << "another report's type";
}

TEST(SystemProfilerCards, ReportsThatAreNotTheExpectedShape) {
    // Each text goes wrong at another depth, from no JSON at all to a disk name that is a number.
    // The list starting with 1 gives no cards although its second entry is well formed: one stray
    // element spoils the whole list.
    for (const char* text : {"", "[]", "not json", R"({"SPCardReaderDataType": {}})",
                             R"({"SPCardReaderDataType": [1, {"_items": [{"bsd_name": "disk4"}]}]})",
                             R"({"SPCardReaderDataType": [{"_items": {"bsd_name": "disk4"}}]})",
                             R"({"SPCardReaderDataType": [{"_items": [{"bsd_name": 4}]}]})"}) {
        EXPECT_TRUE(SystemProfilerCards::cardReaders(text).empty()) << text;
    }
    // Facts of the wrong kind are left out, the rest kept.
    const auto cards = SystemProfilerCards::cardReaders(
        R"({"SPCardReaderDataType": [{"_items": [{"bsd_name": "disk4", "_name": 7, "size_in_bytes": "many",
            "spcardreader_card_serialnumber": "0x10", "spcardreader_card_manufacturer-id": "zz"}]}]})");
    // The disk name is a proper string, so the card is kept even though its name, size and
    // manufacturer are unusable.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].family.empty());
    EXPECT_FALSE(cards[0].capacityBytes || cards[0].manufacturerID);
    EXPECT_EQ(cards[0].serial, "0x10");
    const auto drives = SystemProfilerCards::nvmeDrives(R"({"SPNVMeDataType": [{"_items": [{"bsd_name": "disk2",
        "_name": "Card", "device_serial": ""}]}]})");
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].model, "Card") << "the item's name stands in for a missing model";
}

TEST(SystemProfilerCards, Hex) {
    // Blanks around the digits, a sign and either case of 0x are accepted, but a line end is not a
    // blank and "0x" alone has no digits. 7fffffffffffffff is the largest value that fits; one
    // more gives nothing instead of wrapping to a negative number.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> hex{
        {"0x0000001B", 27}, {" 1b ", 27}, {"0X1b", 27}, {"+1B", 27}, {"-1b", -27}, {"0x", std::nullopt},
        {"", std::nullopt}, {"g1", std::nullopt}, {std::nullopt, std::nullopt}, {"1b\n", std::nullopt},
        {"7fffffffffffffff", INT64_MAX}, {"8000000000000000", std::nullopt}};
    for (const auto& [text, value] : hex)
        EXPECT_EQ(SystemProfilerCards::parseHex(text), value) << text.value_or("(none)");
}

}  // namespace
}  // namespace ferrow
