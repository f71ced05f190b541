/*
 * Builds the facts about SD/MMC cards and NVMe drives from small text files in sysfs. Both
 * listings start from the whole disks of one name prefix, then read attributes from the disk's
 * device folder. A missing or malformed attribute turns into an empty optional that passes through
 * the number and register helpers, so one unreadable value leaves its field empty without dropping
 * the card.
 */
#include "platform/linux/SysfsCardReaders.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {

// One sysfs attribute, trimmed; none when missing or empty.
std::optional<std::string> attribute(const std::string& file) {
    const SafeWrite::FileRead read = SafeWrite::readFile(file);
    if (read.status != SafeWrite::ReadStatus::ok) return std::nullopt;
    std::string t = read.bytes;
    const char* space = " \t\r\n\v\f";
    const auto first = t.find_first_not_of(space);
    if (first == std::string::npos) return std::nullopt;
    // Cuts from the first to the last character that is not white space: for "  SD\n" that is
    // position 2, length 3 - 2 + 1 = 2.
    return t.substr(first, t.find_last_not_of(space) - first + 1);
}

std::optional<std::uint64_t> number(const std::optional<std::string>& text, int base) {
    if (!text || text->empty()) return std::nullopt;
    std::string digits = *text;
    if (base == 16 && (digits.starts_with("0x") || digits.starts_with("0X"))) digits = digits.substr(2);
    // Sixteen digits is the most that cannot overflow 64 bits in either base used here: 16
    // hexadecimal digits are exactly 64 bits, and 16 decimal digits stay below 2^64. A bare "0x"
    // is empty by now and gives none.
    if (digits.empty() || digits.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (ASCII::isDigit(c)) d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    return value;
}

// Bits [high:low] of a register written as hexadecimal digits, most
// significant first, `width` bits wide.
std::optional<unsigned> bits(const std::optional<std::string>& hex, unsigned width, unsigned high, unsigned low) {
    // The length must fit exactly, since a shorter text would shift every bit position.
    if (!hex || hex->size() * 4 != width) return std::nullopt;
    unsigned value = 0;
    // Runs from `high` down to `low`, both included. The test comes before the decrement, so the
    // loop also ends properly when `low` is 0.
    for (unsigned bit = high + 1; bit-- > low;) {
        // Finds the digit that holds the bit, counted from the left. For bit 59 of 64 that is (63
        // - 59) / 4 = 1, the second digit, and 59 % 4 = 3 picks its top bit.
        const std::size_t digit = (width - 1 - bit) / 4;
        const auto nibble = number(std::string(1, (*hex)[digit]), 16);
        if (!nibble) return std::nullopt;
        value = (value << 1) | static_cast<unsigned>((*nibble >> (bit % 4)) & 1);
    }
    return value;
}

// The SD physical-layer version its SCR register states.
std::optional<std::string> standardVersion(const std::optional<std::string>& scr) {
    // For "0235804300000000" the second digit gives v = 2, the top bit of "8" gives v3 = 1, v4 is
    // 0, and bits 41 to 38 read 0001, so vx = 1 and the result is "5.0".
    const auto v = bits(scr, 64, 59, 56);
    const auto v3 = bits(scr, 64, 47, 47);
    const auto v4 = bits(scr, 64, 42, 42);
    const auto vx = bits(scr, 64, 41, 38);
    if (!v || !v3 || !v4 || !vx) return std::nullopt;
    if (*v == 0) return "1.0";
    if (*v == 1) return "1.1";
    if (*v != 2) return std::nullopt;
    if (*v3 == 0) return "2.0";
    // Must come before the test of v4: a vx from 1 to 5 stands for 5.0 to 9.0 whatever v4 says.
    if (*vx >= 1 && *vx <= 5) return std::to_string(4 + *vx) + ".0";
    return *v4 ? "4.0" : "3.0";
}

// "Class 10, U3, V30" from the card's SD status register.
std::string speedClasses(const std::optional<std::string>& ssr) {
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    // The codes 0 to 3 stand for twice their value and 4 stands for 10, so 3 gives "Class 6".
    // Higher codes are left out, as are a U or V grade of zero.
    if (const auto c = bits(ssr, 512, 447, 440); c && *c <= 4) add("Class " + std::to_string(*c == 4 ? 10 : 2 * *c));
    if (const auto u = bits(ssr, 512, 399, 396); u && *u > 0) add("U" + std::to_string(*u));
    if (const auto v = bits(ssr, 512, 391, 384); v && *v > 0) add("V" + std::to_string(*v));
    return out;
}

// The kernel counts this size in units of 512 bytes, whatever the device's own sector size. An
// unreadable size becomes 0, which diskSize() turns into none.
std::uint64_t diskBytes(const std::string& block) {
    return number(attribute(block + "/size"), 10).value_or(0) * 512;
}

// The whole disks below /sys/class/block whose name starts with `prefix`.
std::vector<std::string> wholeDisks(const std::string& root, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& entry : FileWalk::children(root + "/class/block")) {
        if (!entry.name.starts_with(prefix)) continue;
        const std::string block = root + "/class/block/" + entry.name;
        // Partitions have this attribute and whole disks do not, so "mmcblk0p1" is skipped while
        // "mmcblk0" stays.
        if (FileWalk::entryExists(block + "/partition")) continue;
        out.push_back(entry.name);
    }
    return out;
}

std::optional<std::int64_t> signedNumber(std::optional<std::uint64_t> n) {
    // A value above INT64_MAX would turn negative in the cast, so it counts as unknown.
    if (!n || *n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

std::optional<std::int64_t> diskSize(const std::string& block) {
    const std::uint64_t bytes = diskBytes(block);
    return bytes > 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(bytes)) : std::nullopt;
}

}  // namespace

std::vector<SDCardFacts> SysfsCardReaders::sdCards() const {
    std::vector<SDCardFacts> cards;
    for (const std::string& disk : wholeDisks(root_, "mmcblk")) {
        // The boot and RPMB areas of an eMMC chip appear as block devices of their own, such as
        // "mmcblk0boot0", and have no partition attribute, so wholeDisks() lets them through.
        if (disk.find("boot") != std::string::npos || disk.find("rpmb") != std::string::npos) continue;
        const std::string block = root_ + "/class/block/" + disk;
        const std::string card = block + "/device/";
        const std::optional<std::string> type = attribute(card + "type");
        // A disk whose type cannot be read is kept and named by its size below; a type other than
        // SD or MMC is dropped.
        if (type && *type != "SD" && *type != "MMC") continue;
        const std::uint64_t size = diskBytes(block);
        SDCardFacts facts;
        facts.wholeDisk = disk;
        // The family follows from the capacity, with limits in binary units: 64,000,000,000 bytes
        // is above 32 GiB (34,359,738,368) and gives "SDXC", while 32,000,000,000 bytes is below
        // it and gives "SDHC".
        facts.family = type && *type == "MMC" ? "MMC" : size > (32ULL << 30) ? "SDXC" : size > (2ULL << 30) ? "SDHC" : "SD";
        facts.speedClasses = speedClasses(attribute(card + "ssr"));
        facts.manufacturerID = signedNumber(number(attribute(card + "manfid"), 16));
        facts.productName = attribute(card + "name");
        const auto hw = number(attribute(card + "hwrev"), 16);
        const auto fw = number(attribute(card + "fwrev"), 16);
        // Needs both halves, converted from hexadecimal to decimal: "0x8" and "0x0" give "8.0".
        if (hw && fw) facts.revision = std::to_string(*hw) + "." + std::to_string(*fw);
        facts.serial = attribute(card + "serial");
        facts.manufacturingDate = attribute(card + "date");
        facts.standardVersion = standardVersion(attribute(card + "scr"));
        facts.capacityBytes = diskSize(block);
        cards.push_back(std::move(facts));
    }
    return cards;
}

// Lists namespaces, not controllers: a drive with two namespaces appears twice, with its own disk
// name and capacity each time.
std::vector<NVMeDriveFacts> SysfsCardReaders::nvmeDrives() const {
    std::vector<NVMeDriveFacts> drives;
    for (const std::string& disk : wholeDisks(root_, "nvme")) {
        const std::string block = root_ + "/class/block/" + disk;
        // A namespace's device is its controller, which names the drive.
        const std::string ctrl = block + "/device/";
        NVMeDriveFacts facts;
        facts.wholeDisk = disk;
        facts.model = attribute(ctrl + "model");
        facts.firmwareRevision = attribute(ctrl + "firmware_rev");
        facts.serial = attribute(ctrl + "serial");
        facts.capacityBytes = diskSize(block);
        drives.push_back(std::move(facts));
    }
    return drives;
}

// Created on first use and then shared by later callers; C++ makes the initialization of a local
// static thread-safe.
std::shared_ptr<const CardReaders> CardReaders::system() {
    static const std::shared_ptr<const CardReaders> readers = std::make_shared<SysfsCardReaders>();
    return readers;
}

}  // namespace ferrow
