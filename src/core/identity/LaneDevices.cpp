/*
 * Folds registry entries into one device per unit, works out which devices this machine has met,
 * and reduces a device list to a digest. Data runs from group to visible, which filters by a set
 * such as the one seenSerials gathers; fingerprint takes a device list on its own. While grouping,
 * isModelKey decides which keys stay out and displayName makes the name. Two things live as long
 * as the process: the compiled patterns, which do not change after their first use, and the log
 * positions in LogScans, which a mutex guards. Keys, codes and ids are sorted through
 * UnicodeText::lessThan, so the order in which the registry map is iterated does not show in the
 * result.
 */
#include "identity/LaneDevices.hpp"

#include <openssl/evp.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <iterator>

#include "foundation/ASCII.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/UnicodeText.hpp"
#include "identity/FleetRegistry.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/RegistryDB.hpp"

namespace ferrow::LaneDevices {

namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

// Gives null when the source does not compile. matcher turns that null into no matcher, so a
// broken pattern matches nothing and displayName leaves its text alone. The flags are 0, so a
// pattern that ignores case has to say so itself with (?i).
const RegexPattern* compile(const char16_t* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    RegexPattern* p = RegexPattern::compile(UnicodeString(source), 0, parseError, status);
    if (U_FAILURE(status)) {
        delete p;
        return nullptr;
    }
    return p;
}

// The patterns are compiled once and live as long as the process.
const RegexPattern* modelCode() {
    // Used with wholeMatch: "FC3582" fits, while "FC35821" has a digit too many and does not.
    static const RegexPattern* p = compile(u"FC\\d{3,4}");
    return p;
}
const RegexPattern* modelKeyDesc() {
    static const RegexPattern* p = compile(
        u"(?i)encoder|product name|model key|model code|module code|sensor module|unit unconfirmed|cap variant");
    return p;
}
const RegexPattern* avoidName() {
    static const RegexPattern* p = compile(u"(?i)camera[- ]module|module camera|camera serial|stills namespace");
    return p;
}
const RegexPattern* bareUnitCode() {
    // Fits a description that is nothing but a unit code, such as "M3.2"; group does not want that
    // as a readable name.
    static const RegexPattern* p = compile(u"\\w+\\.\\d+");
    return p;
}
const RegexPattern* serialNote() {
    // Takes the white space before the bracket along, so "Neo (internal 2), spare" becomes "Neo,
    // spare".
    static const RegexPattern* p = compile(u"(?i)\\s*\\((internal|serial)[^)]*\\)");
    return p;
}
const RegexPattern* serialTail() {
    // The leading white space is required, so a description that begins with "serial" is not cut
    // down to nothing.
    static const RegexPattern* p =
        compile(u"(?i)\\s+(body|aircraft|device|camera[- ]module)?\\s*serial\\b.*$");
    return p;
}

// The matcher keeps a reference to the text, not a copy. The string passed in must outlive it and
// must not be changed while the matcher is still to be used.
std::unique_ptr<RegexMatcher> matcher(const RegexPattern* pattern, const UnicodeString& text) {
    if (!pattern) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status)) return nullptr;
    return m;
}

// An evaluation that fails counts as no match.
bool wholeMatch(const RegexPattern* pattern, const UnicodeString& text) {
    auto m = matcher(pattern, text);
    UErrorCode status = U_ZERO_ERROR;
    return m && m->matches(status) && U_SUCCESS(status);
}
bool contains(const RegexPattern* pattern, const UnicodeString& text) {
    auto m = matcher(pattern, text);
    UErrorCode status = U_ZERO_ERROR;
    return m && m->find(0, status) && U_SUCCESS(status);
}

std::string utf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Unicode white space and line breaks off both ends.
UnicodeString trimmedWhite(const UnicodeString& text) {
    // Both ends move by whole code points, so a surrogate pair is not split. For text that is all
    // white space, start reaches end, the second loop does not run and the result is empty.
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t before = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(before))) break;
        end = before;
    }
    // This is a read-only alias into the buffer of text, so text has to outlive the result. Both
    // callers use it up within the same full expression.
    return text.tempSubStringBetween(start, end);
}

std::string trimmedFleetID(const std::string& fleetID) {
    return utf8(trimmedWhite(UnicodeString::fromUTF8(fleetID)));
}

struct CodePointLess {
    bool operator()(const std::string& a, const std::string& b) const { return UnicodeText::lessThan(a, b); }
};

std::string sha1Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    return ASCII::lowerHex(digest, length);
}

// (shortcode, fleet number) of a device id, split at its first ".".
std::pair<std::string, std::int64_t> sortKey(const std::string& id) {
    // "M3.12" gives ("M3", 12). A tail that is empty, overflows or is not a number to its last
    // character, such as "12a", counts as 0, and so does an id without a dot.
    const auto dot = id.find('.');
    const std::string head = id.substr(0, dot);
    std::int64_t number = 0;
    if (dot != std::string::npos) {
        const std::string tail = id.substr(dot + 1);
        std::int64_t parsed = 0;
        const auto [end, error] = std::from_chars(tail.data(), tail.data() + tail.size(), parsed);
        if (error == std::errc() && end == tail.data() + tail.size() && !tail.empty()) number = parsed;
    }
    return {head, number};
}

// The detected serial of one run-log line, when it is a "session_start"
// record that names one.
std::optional<std::string> detectedSerial(std::string_view line) {
    // The plain text search comes first because logs can be long: a line without the quoted word
    // never reaches the JSON parser.
    if (line.empty() || line.find("\"session_start\"") == std::string_view::npos) return std::nullopt;
    const std::optional<JSONValue> parsed = JSONValue::parse(line);
    if (!parsed) return std::nullopt;
    const JSONObject* object = parsed->objectValue();
    if (!object) return std::nullopt;
    auto serial = object->getString("detected_serial");
    if (!serial || serial->empty()) return std::nullopt;
    return std::string(*serial);
}

// What the run logs said so far. Logs only grow, so each file is read from
// where the last call stopped; a file that is shorter than that or another
// file under the same name is read again from its start.
class LogScans {
public:
    static LogScans& shared() {
        static LogScans scans;
        return scans;
    }

    // Returns a copy, so the caller can go through it without holding the lock. A file that cannot
    // be examined gives an empty set; one that can be examined but not opened still gives the
    // serials found earlier.
    std::set<std::string> serials(const std::filesystem::path& file) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) return {};
        // Held through the whole read, because the offset and the serials of a scan have to
        // advance together.
        std::lock_guard<std::mutex> guard(lock_);
        Scan& scan = scans_[file.string()];
        // A fresh Scan drops the old serials as well as the offset, since they came from content
        // that is gone. A new map entry holds zeros and starts at offset 0 in either case.
        if (scan.device != st.st_dev || scan.inode != st.st_ino ||
            static_cast<std::uint64_t>(st.st_size) < scan.offset)
            scan = Scan{st.st_dev, st.st_ino, 0, {}};
        std::set<std::string> out = scan.serials;
        std::ifstream in(file, std::ios::binary);
        if (!in) return out;
        in.seekg(static_cast<std::streamoff>(scan.offset));
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        for (std::size_t lf; (lf = rest.find('\n', start)) != std::string::npos; start = lf + 1) {
            if (auto serial = detectedSerial(std::string_view(rest).substr(start, lf - start)))
                scan.serials.insert(*serial);
        }
        // start is just past the last line feed in rest. If rest is "a\nb\npart", start is 4, so
        // the offset grows by 4 and the next call begins at "part" again.
        scan.offset += start;
        out = scan.serials;
        // A last line still being written counts now and is read again later.
        if (auto serial = detectedSerial(std::string_view(rest).substr(start))) out.insert(*serial);
        return out;
    }

private:
    struct Scan {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t offset = 0;  // just past the last line feed read
        std::set<std::string> serials;
    };
    std::mutex lock_;
    std::map<std::string, Scan> scans_;
};

}  // namespace

// Three tests in turn, one hit being enough: the key is a model code as a whole, the key has a
// character that marks a model, or the description speaks of one. group leaves out the keys for
// which this is true.
bool isModelKey(std::string_view key, std::string_view desc) {
    const UnicodeString k = UnicodeString::fromUTF8(key);
    if (wholeMatch(modelCode(), k)) return true;
    // One lower-case ASCII letter or hyphen is enough: "L2D-20c" is a model key, while "1581F5"
    // goes on to the description test. Bytes of non-ASCII characters fall outside the range.
    if (std::any_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) return true;
    return contains(modelKeyDesc(), UnicodeString::fromUTF8(desc));
}

// Cuts in steps: the part after a spaced em dash, then bracketed serial notes, then a trailing
// serial phrase, then spaces and commas at the ends. "Mavic 3 aircraft serial — spare" becomes
// "Mavic 3 aircraft serial" and then "Mavic 3".
std::string displayName(std::string_view desc, std::string_view key) {
    std::string_view head = desc;
    if (const auto dash = desc.find(" \u2014 "); dash != std::string_view::npos) head = desc.substr(0, dash);
    UnicodeString text = UnicodeString::fromUTF8(head);
    if (auto m = matcher(serialNote(), text)) {
        UErrorCode status = U_ZERO_ERROR;
        UnicodeString replaced = m->replaceAll(UnicodeString(), status);
        if (U_SUCCESS(status)) text = replaced;
    }
    if (auto m = matcher(serialTail(), text)) {
        UErrorCode status = U_ZERO_ERROR;
        if (m->find(0, status) && U_SUCCESS(status)) {
            // The position is read before the text is cut, since the matcher refers to that same
            // text.
            const int32_t at = m->start(status);
            if (U_SUCCESS(status)) text.truncate(at);
        }
    }
    std::string name = utf8(text);
    const auto first = name.find_first_not_of(" ,");
    if (first == std::string::npos) return std::string(key);
    const auto last = name.find_last_not_of(" ,");
    return name.substr(first, last - first + 1);
}

std::vector<FleetDevice> group(const FleetRegistryMap& registry) {
    // Holds pointers into the registry, which must therefore stay unchanged until the grouping is
    // done.
    std::vector<std::pair<std::string, const RegistryEntry*>> pairs;
    for (const auto& [key, entry] : registry) pairs.emplace_back(key, &entry);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return UnicodeText::lessThan(a.first, b.first); });

    std::vector<std::pair<std::string, std::string>> order;  // (code, fleet ID) by first sighting
    std::map<std::pair<std::string, std::string>, std::vector<DeviceKey>> groups;
    for (const auto& [key, entry] : pairs) {
        if (entry->shortcode.empty()) continue;
        const std::string fleetID = trimmedFleetID(entry->fleetID);
        // The ID is compared after trimming, so " 7" and "7" are one unit. As text "07" and "7"
        // differ and make two units. Blank and "0" mean no unit.
        if (fleetID.empty() || fleetID == "0") continue;
        if (isModelKey(key, entry->description)) continue;
        const std::pair<std::string, std::string> unit{entry->shortcode, fleetID};
        auto [it, first] = groups.try_emplace(unit);
        if (first) order.push_back(unit);
        it->second.push_back({key, entry->shortcode, fleetID, entry->description, entry->lane});
    }

    std::vector<FleetDevice> devices;
    for (const auto& unit : order) {
        std::vector<DeviceKey> keys = groups.at(unit);
        std::stable_sort(keys.begin(), keys.end(),
                         [](const DeviceKey& a, const DeviceKey& b) { return UnicodeText::lessThan(a.key, b.key); });
        // Descriptions of camera modules and bare unit codes make poor names, so they are passed
        // over. If that leaves none, all the keys of the unit compete.
        std::vector<const DeviceKey*> candidates;
        for (const DeviceKey& k : keys) {
            const UnicodeString desc = UnicodeString::fromUTF8(k.desc);
            if (!contains(avoidName(), desc) && !wholeMatch(bareUnitCode(), trimmedWhite(desc)))
                candidates.push_back(&k);
        }
        if (candidates.empty())
            for (const DeviceKey& k : keys) candidates.push_back(&k);
        const DeviceKey* best = candidates.front();
        // Length is counted in code points, so an accented letter counts once however many bytes
        // it takes. Only a longer description replaces the best one, so a tie goes to the lowest
        // key.
        int32_t longest = UnicodeString::fromUTF8(best->desc).countChar32();
        for (const DeviceKey* k : candidates) {
            const int32_t n = UnicodeString::fromUTF8(k->desc).countChar32();
            if (n > longest) {
                best = k;
                longest = n;
            }
        }
        FleetDevice device;
        device.id = keys.front().code + "." + keys.front().fleetID;
        device.name = displayName(best->desc, best->key);
        device.lane = keys.front().lane;
        std::set<std::string> lanes;
        for (const DeviceKey& k : keys) lanes.insert(k.lane);
        device.mixed = lanes.size() > 1;
        // Comes last because best points into keys, and the id, name, lane and mixed flag are all
        // read from it.
        device.keys = std::move(keys);
        devices.push_back(std::move(device));
    }
    // The number is compared as a number, so "M3.2" comes before "M3.10". Ids that tie, such as
    // "M3.07" and "M3.7", keep the order of first sighting.
    std::stable_sort(devices.begin(), devices.end(), [](const FleetDevice& a, const FleetDevice& b) {
        const auto ka = sortKey(a.id);
        const auto kb = sortKey(b.id);
        if (ka.first != kb.first) return UnicodeText::lessThan(ka.first, kb.first);
        return ka.second < kb.second;
    });
    return devices;
}

// Keeps the order of devices. With an empty seen set and showAll off, the result is empty.
std::vector<FleetDevice> visible(const std::vector<FleetDevice>& devices, const std::set<std::string>& seen,
                                 bool showAll) {
    if (showAll) return devices;
    std::vector<FleetDevice> out;
    for (const FleetDevice& d : devices) {
        if (std::any_of(d.keys.begin(), d.keys.end(), [&](const DeviceKey& k) { return seen.contains(k.key); }))
            out.push_back(d);
    }
    return out;
}

// Joins four sources into one set. Model keys may get in from the registry, but they select
// nothing in visible as long as the devices come from group, which puts no model key into a unit.
std::set<std::string> seenSerials(const JSONFileStore& prefs, const std::filesystem::path& logDir,
                                  const FleetRegistryStore& registry) {
    std::set<std::string> out;
    const JSONObject stored = prefs.load();
    if (const JSONValue* value = stored.get("seen_serials")) {
        if (const JSONArray* array = value->arrayValue()) {
            for (const JSONValue& element : *array)
                if (const std::string* text = element.stringValue()) out.insert(*text);
        }
    }
    // Errors end the listing without throwing: a missing log folder gives no rounds, and a failure
    // midway keeps what was found so far.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(logDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 6 || name.compare(name.size() - 6, 6, ".jsonl") != 0) continue;
        for (const std::string& serial : LogScans::shared().serials(it->path())) out.insert(serial);
    }
    // Rows imported from the older files or brought in from other machines
    // carry another author.
    if (registry.db && !registry.author.empty()) {
        for (const RegistryDB::KeyRow& row : registry.db->keyRows())
            if (row.updatedBy == registry.author) out.insert(row.key);
    }
    // Overlay keys count whoever wrote them; no author is compared here.
    for (const auto& [key, entry] : FleetRegistry::load(registry.overlayPath)) out.insert(key);
    return out;
}

std::string fingerprint(const std::vector<FleetDevice>& devices) {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> rows;
    for (const FleetDevice& d : devices) {
        std::vector<std::pair<std::string, std::string>> keys;
        for (const DeviceKey& k : d.keys) keys.emplace_back(k.key, k.lane);
        // The lane breaks ties, so equal keys with different lanes also end up in a fixed order.
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return UnicodeText::lessThan(a.first, b.first);
            return UnicodeText::lessThan(a.second, b.second);
        });
        rows.emplace_back(d.id, std::move(keys));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return UnicodeText::lessThan(a.first, b.first); });
    // The digest is taken over nested arrays such as [["M3.2", [["K1", "pilot"], ["K2", "fpv"]]]].
    // Changing the nesting, the sorting or what goes in gives unchanged devices a new digest,
    // which then no longer equals one stored earlier.
    JSONArray array;
    for (const auto& [id, keys] : rows) {
        JSONArray pairs;
        for (const auto& [key, lane] : keys) pairs.emplace_back(JSONArray{JSONValue(key), JSONValue(lane)});
        array.emplace_back(JSONArray{JSONValue(id), JSONValue(std::move(pairs))});
    }
    return sha1Hex(JSONValue(std::move(array)).dumps());
}

}  // namespace ferrow::LaneDevices
