/*
 * Finds the hardware behind a mounted volume and derives names, a key and a capacity from it.
 * read() gets the volume's whole disk from the disk reading and looks for the same disk name among
 * the SD cards, then among the NVMe drives; the match is turned into a CardHardwareInfo. Its nvme
 * flag later decides which form identityKey() gives. reader() wraps this lookup in a callable that
 * can be stored.
 */
#include "cards/CardHardware.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "foundation/ASCII.hpp"

namespace ferrow {

namespace {

std::string lower(const std::optional<std::string>& text) { return ASCII::lowercased(text.value_or("")); }

}  // namespace

// --- derived facts -------------------------------------------------------------

std::optional<std::string> CardHardwareInfo::identityKey() const {
    // Without a serial, cards of the same model would share one key, so there is none.
    if (!serial || serial->empty()) return std::nullopt;
    // Tested before the manufacturer ID, which fromNVMeDrive leaves unset. A missing model becomes
    // an empty part instead of preventing the key.
    if (nvme) return "nvme:" + lower(productName) + "-" + lower(serial);
    if (!mfrID) return std::nullopt;
    char mfr[32];
    // At least two hexadecimal digits: 3 gives "03" and 159 gives "9f".
    std::snprintf(mfr, sizeof mfr, "%02llx", static_cast<unsigned long long>(*mfrID));
    // Only the serial is lower-cased; date and product go in as reported. ID 3, serial "AB12", no
    // date and product "SD64G" give "cid:03-ab12--SD64G".
    return "cid:" + std::string(mfr) + "-" + lower(serial) + "-" + mfgDate.value_or("") + "-" +
           productName.value_or("");
}

std::string CardHardwareInfo::vendor() const { return CardVendors::name(mfrID); }

std::optional<std::string> CardHardwareInfo::family() const {
    if (!cardClass) return std::nullopt;
    // Leading spaces are skipped, so "SDXC (Class 10, U3)" gives "SDXC"; a text of spaces alone
    // gives none.
    const auto start = cardClass->find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    const auto end = cardClass->find(' ', start);
    return cardClass->substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<std::string> CardHardwareInfo::speedClassText() const {
    if (!cardClass) return std::nullopt;
    const auto open = cardClass->find('(');
    const auto close = cardClass->find(')');
    // Brackets in the wrong order give none, while "()" gives an empty text. "SDXC (Class 10, U3)"
    // gives "Class 10, U3".
    if (open == std::string::npos || close == std::string::npos || open > close) return std::nullopt;
    return cardClass->substr(open + 1, close - open - 1);
}

// --- makers --------------------------------------------------------------------

namespace CardVendors {

std::string name(std::optional<std::int64_t> id) {
    static const std::map<std::int64_t, std::string> names{
        {1, "Panasonic"}, {2, "Toshiba"},   {3, "SanDisk"},        {27, "Samsung"},  {29, "ADATA"},
        {39, "Phison"},   {40, "Lexar"},    {49, "Silicon Power"}, {65, "Kingston"}, {159, "Kingston"},
        {116, "Transcend"}, {118, "Patriot"}, {130, "Sony"},
    };
    if (!id) return "Unknown maker";
    // An ID outside the table is shown as its number: 156 becomes "Maker 0x9C".
    if (auto it = names.find(*id); it != names.end()) return it->second;
    char text[48];
    std::snprintf(text, sizeof text, "Maker 0x%02llX", static_cast<unsigned long long>(*id));
    return text;
}

std::string nvmeBrand(std::string_view productName) {
    static constexpr std::array<std::string_view, 15> brands{
        "SanDisk", "ProGrade", "Lexar", "Sony", "Delkin", "Angelbird", "PNY", "Kingston",
        "Samsung", "Transcend", "OWC", "Wise", "Exascend", "Nextorage", "Hoodman"};
    // Matches without regard to case and anywhere in the name, and returns the table's spelling:
    // "SANDISK Extreme" gives "SanDisk". If a name contains several brands, the first in the table
    // wins.
    const std::string name = ASCII::lowercased(productName);
    for (std::string_view brand : brands)
        if (name.find(ASCII::lowercased(brand)) != std::string::npos) return std::string(brand);
    const auto start = productName.find_first_not_of(' ');
    if (start == std::string_view::npos) return "NVMe";
    const auto end = productName.find(' ', start);
    return std::string(productName.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace CardVendors

// --- reading -------------------------------------------------------------------

namespace CardHardware {

std::int64_t marketingGB(std::int64_t bytes) {
    static constexpr std::array<double, 14> sizes{2, 4, 8, 16, 32, 64, 128, 200, 256, 400, 512, 1024, 2048, 4096};
    const double g = static_cast<double>(bytes) / 1e9;
    double best = sizes[0];
    double bestDistance = std::fabs(sizes[0] - g) / sizes[0];
    for (double size : sizes) {
        // The distance is relative to the card size, so the tolerance grows with it: 8 % is about
        // 5 GB at 64 but about 20 GB at 256.
        const double distance = std::fabs(size - g) / size;
        if (distance < bestDistance) {
            best = size;
            bestDistance = distance;
        }
    }
    // 63.9 GB is 0.2 % from 64 and gives 64. 150 GB is nearest to 128 but 17 % away, so it stays
    // 150.
    if (bestDistance <= 0.08) return static_cast<std::int64_t>(best);
    return static_cast<std::int64_t>(std::round(g));
}

CardHardwareInfo fromSDCard(const SDCardFacts& card) {
    CardHardwareInfo info;
    info.mfrID = card.manufacturerID;
    info.productName = card.productName;
    info.revision = card.revision;
    info.serial = card.serial;
    info.mfgDate = card.manufacturingDate;
    info.standardVersion = card.standardVersion;
    // family() and speedClassText() take this text apart again, so the space and the brackets
    // matter. Without a family the class stays unset, even if speed classes are known.
    if (!card.family.empty())
        info.cardClass = card.family + (card.speedClasses.empty() ? "" : " (" + card.speedClasses + ")");
    info.capacityBytes = card.capacityBytes;
    info.smart = card.smartStatus;
    info.bsdName = card.wholeDisk;
    info.busMode = card.busMode;
    info.uhsII = card.uhsII;
    return info;
}

CardHardwareInfo fromNVMeDrive(const NVMeDriveFacts& drive) {
    CardHardwareInfo info;
    info.productName = drive.model;
    info.revision = drive.firmwareRevision;
    info.serial = drive.serial;
    info.capacityBytes = drive.capacityBytes;
    info.smart = drive.smartStatus;
    info.bsdName = drive.wholeDisk;
    // Without this flag identityKey() would look for a manufacturer ID, find none and give no key.
    info.nvme = true;
    return info;
}

std::optional<CardHardwareInfo> read(const std::string& mount, const DiskFactsReading& disks,
                                     const CardReaders& readers) {
    const std::optional<DiskFacts> volume = disks.facts(mount);
    if (!volume || !volume->parentWholeDisk || volume->parentWholeDisk->empty()) return std::nullopt;
    const std::string& whole = *volume->parentWholeDisk;
    // SD cards have precedence; the NVMe drives are asked for only when no card matches.
    for (const SDCardFacts& card : readers.sdCards())
        if (card.wholeDisk == whole) return fromSDCard(card);
    for (const NVMeDriveFacts& drive : readers.nvmeDrives())
        if (drive.wholeDisk == whole) return fromNVMeDrive(drive);
    return std::nullopt;
}

CardHardwareRead reader(std::shared_ptr<const CardReaders> readers) {
    // The callable shares ownership of the readers, so they live as long as it does. The disk
    // reading is passed anew at each call and not kept.
    return [readers = std::move(readers)](const std::string& mount,
                                          const DiskFactsReading* disks) -> std::optional<CardHardwareInfo> {
        if (!disks || !readers) return std::nullopt;
        return read(mount, *disks, *readers);
    };
}

}  // namespace CardHardware

}  // namespace ferrow
