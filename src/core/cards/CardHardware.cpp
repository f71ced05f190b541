#include "cards/CardHardware.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

#include "foundation/ASCII.hpp"
#include "foundation/JSONValue.hpp"

namespace ferrow {

namespace {

std::optional<std::string> textOf(const JSONObject& o, std::string_view key) {
    const JSONValue* v = o.get(key);
    const std::string* s = v ? v->stringValue() : nullptr;
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::optional<std::int64_t> bytesOf(const JSONObject& o, std::string_view key) {
    const JSONValue* v = o.get(key);
    if (!v) return std::nullopt;
    if (auto i = v->intValue()) return *i;
    if (auto d = v->doubleValue(); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

// The first item of the report's readers whose "bsd_name" is `wholeDisk`.
std::optional<JSONObject> itemFor(std::string_view json, const char* type, const std::string& wholeDisk) {
    const std::optional<JSONObject> top = parseJSONObject(json);
    if (!top) return std::nullopt;
    const JSONValue* readers = top->get(type);
    if (!readers || !readers->arrayValue()) return std::nullopt;
    for (const JSONValue& reader : *readers->arrayValue()) {
        const JSONObject* r = reader.objectValue();
        if (!r) return std::nullopt;  // the readers must all be objects
        const JSONValue* items = r->get("_items");
        if (!items || !items->arrayValue()) continue;
        for (const JSONValue& item : *items->arrayValue()) {
            const JSONObject* i = item.objectValue();
            if (i && textOf(*i, "bsd_name") == wholeDisk) return *i;
        }
    }
    return std::nullopt;
}

std::string lower(const std::optional<std::string>& text) { return ASCII::lowercased(text.value_or("")); }

}  // namespace

// --- derived facts -------------------------------------------------------------

std::optional<std::string> CardHardwareInfo::identityKey() const {
    if (!serial || serial->empty()) return std::nullopt;
    if (nvme) return "nvme:" + lower(productName) + "-" + lower(serial);
    if (!mfrID) return std::nullopt;
    char mfr[32];
    std::snprintf(mfr, sizeof mfr, "%02llx", static_cast<unsigned long long>(*mfrID));
    return "cid:" + std::string(mfr) + "-" + lower(serial) + "-" + mfgDate.value_or("") + "-" +
           productName.value_or("");
}

std::string CardHardwareInfo::vendor() const { return CardVendors::name(mfrID); }

std::optional<std::string> CardHardwareInfo::family() const {
    if (!cardClass) return std::nullopt;
    const auto start = cardClass->find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    const auto end = cardClass->find(' ', start);
    return cardClass->substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<std::string> CardHardwareInfo::speedClassText() const {
    if (!cardClass) return std::nullopt;
    const auto open = cardClass->find('(');
    const auto close = cardClass->find(')');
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
    if (auto it = names.find(*id); it != names.end()) return it->second;
    char text[48];
    std::snprintf(text, sizeof text, "Maker 0x%02llX", static_cast<unsigned long long>(*id));
    return text;
}

std::string nvmeBrand(std::string_view productName) {
    static constexpr std::array<std::string_view, 15> brands{
        "SanDisk", "ProGrade", "Lexar", "Sony", "Delkin", "Angelbird", "PNY", "Kingston",
        "Samsung", "Transcend", "OWC", "Wise", "Exascend", "Nextorage", "Hoodman"};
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

std::optional<std::int64_t> parseHex(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = *text;
    const auto first = t.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    t = t.substr(first, t.find_last_not_of(" \t") - first + 1);
    if (ASCII::lowercased(t).starts_with("0x")) t = t.substr(2);
    if (t.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) return std::nullopt;
    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? (1ULL << 63) : (1ULL << 63) - 1;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        int d;
        if (ASCII::isDigit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        if (value > (limit - static_cast<std::uint64_t>(d)) / 16) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    if (negative) return value == (1ULL << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

std::int64_t marketingGB(std::int64_t bytes) {
    static constexpr std::array<double, 14> sizes{2, 4, 8, 16, 32, 64, 128, 200, 256, 400, 512, 1024, 2048, 4096};
    const double g = static_cast<double>(bytes) / 1e9;
    double best = sizes[0];
    double bestDistance = std::fabs(sizes[0] - g) / sizes[0];
    for (double size : sizes) {
        const double distance = std::fabs(size - g) / size;
        if (distance < bestDistance) {
            best = size;
            bestDistance = distance;
        }
    }
    if (bestDistance <= 0.08) return static_cast<std::int64_t>(best);
    return static_cast<std::int64_t>(std::round(g));
}

std::optional<CardHardwareInfo> parseCardReader(std::string_view profilerJSON, const std::string& wholeDisk) {
    const std::optional<JSONObject> item = itemFor(profilerJSON, "SPCardReaderDataType", wholeDisk);
    if (!item) return std::nullopt;
    CardHardwareInfo info;
    info.mfrID = parseHex(textOf(*item, "spcardreader_card_manufacturer-id"));
    info.productName = textOf(*item, "spcardreader_card_productname");
    info.revision = textOf(*item, "spcardreader_card_productrevision");
    info.serial = textOf(*item, "spcardreader_card_serialnumber");
    info.mfgDate = textOf(*item, "spcardreader_card_manufacturing_date");
    info.standardVersion = textOf(*item, "spcardreader_card_specversion");
    info.cardClass = textOf(*item, "_name");
    info.capacityBytes = bytesOf(*item, "size_in_bytes");
    info.smart = textOf(*item, "smart_status");
    info.bsdName = wholeDisk;
    return info;
}

std::optional<CardHardwareInfo> parseNVMe(std::string_view nvmeJSON, const std::string& wholeDisk) {
    const std::optional<JSONObject> item = itemFor(nvmeJSON, "SPNVMeDataType", wholeDisk);
    if (!item) return std::nullopt;
    CardHardwareInfo info;
    info.productName = textOf(*item, "device_model");
    if (!info.productName) info.productName = textOf(*item, "_name");
    info.revision = textOf(*item, "device_revision");
    info.serial = textOf(*item, "device_serial");
    info.capacityBytes = bytesOf(*item, "size_in_bytes");
    info.smart = textOf(*item, "smart_status");
    info.bsdName = wholeDisk;
    info.nvme = true;
    return info;
}

void addBusInfo(CardHardwareInfo& info, std::string_view ioregText) {
    const std::optional<std::int64_t> serial = parseHex(info.serial);
    if (!serial) return;
    static const std::regex serialNumber(R"re("Serial Number"=(\d+))re");
    static const std::regex uhs(R"re("UHS-II Mode Enabled"=(Yes|No))re");
    static const std::regex speed(R"re("Speed Mode" = "([^"]+)")re");
    const std::string_view marker = "AppleSDXCSlot";
    const std::string_view opening = "\"Card Characteristics\" = {";
    std::size_t at = ioregText.find(marker);
    if (at == std::string_view::npos) return;
    while (at != std::string_view::npos) {
        const std::size_t start = at + marker.size();
        const std::size_t next = ioregText.find(marker, start);
        const std::string piece(ioregText.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        at = next;
        const std::size_t open = piece.find(opening);
        if (open == std::string::npos) continue;
        const std::size_t from = open + opening.size();
        const std::size_t close = piece.find('}', from);
        const std::string characteristics = piece.substr(from, close == std::string::npos ? std::string::npos : close - from);
        std::smatch m;
        if (!std::regex_search(characteristics, m, serialNumber)) continue;
        const std::string digits = m[1].str();
        std::uint64_t number = 0;
        bool fits = digits.size() <= 20;
        for (char c : digits) {
            if (!fits) break;
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (number > (UINT64_MAX - d) / 10) fits = false;
            else number = number * 10 + d;
        }
        if (!fits) continue;
        if ((number & 0xFFFFFFFFULL) != (static_cast<std::uint64_t>(*serial) & 0xFFFFFFFFULL)) continue;
        if (std::regex_search(characteristics, m, uhs)) info.uhsII = m[1].str() == "Yes";
        if (std::regex_search(piece, m, speed)) info.busMode = m[1].str();
        return;
    }
}

std::optional<CardHardwareInfo> read(const std::string& mount, const DiskFactsReading& disks,
                                     const CardReaderReports& reports) {
    const std::optional<DiskFacts> volume = disks.facts(mount);
    if (!volume || !volume->parentWholeDisk || volume->parentWholeDisk->empty()) return std::nullopt;
    const std::optional<std::string> whole = volume->parentWholeDisk;
    if (const auto profiler = reports.cardReaders()) {
        if (auto facts = parseCardReader(*profiler, *whole)) {
            if (const auto slots = reports.slotListing()) addBusInfo(*facts, *slots);
            return facts;
        }
    }
    if (const auto nvme = reports.nvmeDevices()) return parseNVMe(*nvme, *whole);
    return std::nullopt;
}

CardHardwareRead reader(std::shared_ptr<const CardReaderReports> reports) {
    return [reports = std::move(reports)](const std::string& mount,
                                          const DiskFactsReading* disks) -> std::optional<CardHardwareInfo> {
        if (!disks || !reports) return std::nullopt;
        return read(mount, *disks, *reports);
    };
}

}  // namespace CardHardware

}  // namespace ferrow
