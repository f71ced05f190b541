/*
 * Turns the text reports of system_profiler and ioreg into card and drive facts. Both JSON reports
 * go through itemsOf, which passes on only items that name their disk, and each item then fills
 * one record. The bus mode comes in a second step: addBusModes needs cards whose serial is already
 * filled, since the serial is what links a card to its slot in the ioreg listing.
 */
#include "platform/mac/SystemProfilerCards.hpp"

#include <cmath>
#include <regex>

#include "foundation/ASCII.hpp"
#include "foundation/JSONValue.hpp"

namespace ferrow::SystemProfilerCards {

namespace {

// A missing key and a value that is not a string both give none, so one odd field leaves the rest
// of the record usable.
std::optional<std::string> textOf(const JSONObject& o, std::string_view key) {
    const JSONValue* v = o.get(key);
    const std::string* s = v ? v->stringValue() : nullptr;
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::optional<std::int64_t> bytesOf(const JSONObject& o, std::string_view key) {
    const JSONValue* v = o.get(key);
    if (!v) return std::nullopt;
    if (auto i = v->intValue()) return *i;
    // Converting a double outside the integer's range is undefined, so the bound sits just under
    // 2^63, about 9.223e18. Infinities and NaN are refused as well.
    if (auto d = v->doubleValue(); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

// The items of the report's readers that name their whole disk; none when
// the report is not of the expected shape.
std::vector<JSONObject> itemsOf(std::string_view json, const char* type) {
    const std::optional<JSONObject> top = parseJSONObject(json);
    if (!top) return {};
    const JSONValue* readers = top->get(type);
    if (!readers || !readers->arrayValue()) return {};
    std::vector<JSONObject> out;
    for (const JSONValue& reader : *readers->arrayValue()) {
        const JSONObject* r = reader.objectValue();
        if (!r) return {};  // the readers must all be objects
        const JSONValue* items = r->get("_items");
        // A reader without an item array, such as one with no card, is passed over, while a reader
        // that is not an object rejects the whole report.
        if (!items || !items->arrayValue()) continue;
        for (const JSONValue& item : *items->arrayValue()) {
            const JSONObject* i = item.objectValue();
            // Callers dereference the disk name without a test and rely on this filter.
            if (i && textOf(*i, "bsd_name")) out.push_back(*i);
        }
    }
    return out;
}

// "SDXC Card (UHS-I U3)": the family is the first word, the speed classes
// what the brackets hold.
void splitCardName(const std::string& name, SDCardFacts& card) {
    const auto start = name.find_first_not_of(' ');
    if (start == std::string::npos) return;
    const auto end = name.find(' ', start);
    // With no space after the first word, the whole rest of the name is the family.
    card.family = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto open = name.find('(');
    const auto close = name.find(')');
    // Without an opening bracket ahead of a closing one, the speed classes stay unset.
    if (open != std::string::npos && close != std::string::npos && open < close)
        card.speedClasses = name.substr(open + 1, close - open - 1);
}

}  // namespace

std::vector<SDCardFacts> cardReaders(std::string_view json) {
    std::vector<SDCardFacts> cards;
    for (const JSONObject& item : itemsOf(json, "SPCardReaderDataType")) {
        SDCardFacts card;
        card.wholeDisk = *textOf(item, "bsd_name");
        if (const auto name = textOf(item, "_name")) splitCardName(*name, card);
        card.manufacturerID = parseHex(textOf(item, "spcardreader_card_manufacturer-id"));
        card.productName = textOf(item, "spcardreader_card_productname");
        card.revision = textOf(item, "spcardreader_card_productrevision");
        card.serial = textOf(item, "spcardreader_card_serialnumber");
        card.manufacturingDate = textOf(item, "spcardreader_card_manufacturing_date");
        card.standardVersion = textOf(item, "spcardreader_card_specversion");
        card.capacityBytes = bytesOf(item, "size_in_bytes");
        card.smartStatus = textOf(item, "smart_status");
        cards.push_back(std::move(card));
    }
    return cards;
}

std::vector<NVMeDriveFacts> nvmeDrives(std::string_view json) {
    std::vector<NVMeDriveFacts> drives;
    for (const JSONObject& item : itemsOf(json, "SPNVMeDataType")) {
        NVMeDriveFacts drive;
        drive.wholeDisk = *textOf(item, "bsd_name");
        drive.model = textOf(item, "device_model");
        // The item's general name stands in only when no device model is given.
        if (!drive.model) drive.model = textOf(item, "_name");
        drive.firmwareRevision = textOf(item, "device_revision");
        drive.serial = textOf(item, "device_serial");
        drive.capacityBytes = bytesOf(item, "size_in_bytes");
        drive.smartStatus = textOf(item, "smart_status");
        drives.push_back(std::move(drive));
    }
    return drives;
}

namespace {

// Cuts the listing into one piece per slot marker and takes the first piece whose card serial
// matches. A card whose serial is missing or not hexadecimal is left as it was.
void addBusMode(SDCardFacts& card, std::string_view ioregText) {
    const std::optional<std::int64_t> serial = parseHex(card.serial);
    if (!serial) return;
    static const std::regex serialNumber(R"re("Serial Number"=(\d+))re");
    static const std::regex uhs(R"re("UHS-II Mode Enabled"=(Yes|No))re");
    static const std::regex speed(R"re("Speed Mode" = "([^"]+)")re");
    const std::string_view marker = "AppleSDXCSlot";
    const std::string_view opening = "\"Card Characteristics\" = {";
    std::size_t at = ioregText.find(marker);
    // Each piece runs from the end of one marker to the start of the next, or to the end of the
    // text.
    while (at != std::string_view::npos) {
        const std::size_t start = at + marker.size();
        const std::size_t next = ioregText.find(marker, start);
        const std::string piece(ioregText.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        // Advanced before any of the checks below, since each of their continues would otherwise
        // look at the same slot forever.
        at = next;
        const std::size_t open = piece.find(opening);
        // A marker with no card characteristics after it describes no card to compare.
        if (open == std::string::npos) continue;
        const std::size_t from = open + opening.size();
        const std::size_t close = piece.find('}', from);
        const std::string characteristics = piece.substr(from, close == std::string::npos ? std::string::npos : close - from);
        std::smatch m;
        if (!std::regex_search(characteristics, m, serialNumber)) continue;
        const std::string digits = m[1].str();
        std::uint64_t number = 0;
        // The largest 64-bit number has 20 digits, so longer text is refused before any
        // arithmetic.
        bool fits = digits.size() <= 20;
        for (char c : digits) {
            if (!fits) break;
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, as unsigned arithmetic would wrap silently and could
            // produce a false match.
            if (number > (UINT64_MAX - d) / 10) fits = false;
            else number = number * 10 + d;
        }
        if (!fits) continue;
        // The slot reports the serial's low 32 bits.
        if ((number & 0xFFFFFFFFULL) != (static_cast<std::uint64_t>(*serial) & 0xFFFFFFFFULL)) continue;
        if (std::regex_search(characteristics, m, uhs)) card.uhsII = m[1].str() == "Yes";
        // Searched in the whole piece, because the speed mode may stand outside the braces of the
        // characteristics.
        if (std::regex_search(piece, m, speed)) card.busMode = m[1].str();
        return;
    }
}

}  // namespace

void addBusModes(std::vector<SDCardFacts>& cards, std::string_view ioregText) {
    for (SDCardFacts& card : cards) addBusMode(card, ioregText);
}

// Trims blanks, drops one "0x", then reads an optional sign and the digits. Text with no digits, a
// foreign character or a value beyond 64 signed bits gives none.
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
    // The negative side reaches one further than the positive, as in two's complement.
    const std::uint64_t limit = negative ? (1ULL << 63) : (1ULL << 63) - 1;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        int d;
        if (ASCII::isDigit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // Asks beforehand whether value * 16 + d would pass the limit, so the sum below cannot
        // overflow.
        if (value > (limit - static_cast<std::uint64_t>(d)) / 16) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    if (negative) return value == (1ULL << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

}  // namespace ferrow::SystemProfilerCards
