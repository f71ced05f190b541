/*
 * Turns the files of a card into dated library paths in two stages. facts() walks the folder,
 * settles a machine for each file and reads capture tags through exiftool; arrange() hands such
 * facts to an Arrangement, which places panorama and hyperlapse sets first, then main photos and
 * videos, then sidecars and leftovers. Those three passes share the names already given out, the
 * set members and the new stems, so a later pass relies on what the earlier ones stored.
 * captureEpoch() picks the moment that dates a file and stamp() writes it into folder and file
 * names. clutterEntries() needs the entries arrange() returned, because a "._" file follows the
 * new name of its partner.
 */
#include "destinations/CatalogLayout.hpp"

#include <sys/stat.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <regex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/PathComponent.hpp"
#include "foundation/PathText.hpp"
#include "foundation/ScratchFile.hpp"

namespace ferrow::CatalogLayout {

// Lookups in these three sets pass lower-cased text without the dot, so an entry with a capital or
// a dot would never match. An extension in videoExts also lets captureEpoch() fall back to the
// modification time, which a photo never gets.
const std::set<std::string, std::less<>> videoExts = {"mp4", "mov", "osv", "lrf"};
const std::set<std::string, std::less<>> photoExts = {"jpg", "jpeg", "dng", "raf", "hif",  "heif", "heic", "tif",
                                                      "tiff", "arw", "nef", "cr2", "cr3", "orf", "rw2", "png"};
// A file with one of these extensions takes the new stem of the photo or video it lies beside; see
// rest().
const std::set<std::string, std::less<>> companionExts = {"srt", "thm", "wav", "xmp"};

namespace {

namespace fs = std::filesystem;

constexpr double kExifToolTimeout = 600;

// Folds letter case for comparisons and for the extensions written into new names. Plain ASCII
// takes the short path; other text goes through ICU with the root locale, so the result does not
// change with the user's language (in a Turkish locale "I" would become a dotless i).
std::string lower(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ASCII::lowercased(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Lists the ASCII white space itself because std::isspace depends on the C locale and has no
// defined result for a negative char, which bytes of UTF-8 text can be.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string withoutWhite(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!isWhite(c)) out.push_back(c);
    return out;
}

// A slug or a name part that came from outside (a camera's tags, the
// registry) as one piece of a file name: it can never add a folder level.
std::string namePart(std::string_view text) {
    std::string out = PathComponent::sanitize(text);
    return out;
}

// A path without "/" is returned whole; one that ends in "/" gives an empty text.
std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// yyyyMMdd as the folders yyyy/MM/dd.
std::string catalogDayFolder(const std::string& d) {
    if (d.size() < 8) return d;
    return d.substr(0, 4) + "/" + d.substr(4, 2) + "/" + d.substr(d.size() - 2);
}

// A file directly below the root has the empty parent, so callers that join a parent and a name
// must leave out the "/" in that case.
std::string parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The text after the last ".", or empty without one.
std::string extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

// Cuts at the last dot only: "DSCF0001.JPG.xmp" becomes "DSCF0001.JPG", which is why rest()
// applies it twice to such a sidecar.
std::string withoutExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The wall-clock digits of a "DJI_yyyyMMddHHmmss_" name.
std::optional<TimeZone::Civil> nameDigits(std::string_view name) {
    // The digits fill positions 4 to 17 and the "_" stands at 18, so a name needs at least 19
    // characters; the size test has to come before name[18] is read.
    if (name.rfind("DJI_", 0) != 0 || name.size() < 4 + 14 + 1 || name[18] != '_') return std::nullopt;
    for (std::size_t i = 4; i < 18; ++i)
        if (!ASCII::isDigit(name[i])) return std::nullopt;
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (name[i] - '0');
        return v;
    };
    // The fields are not checked for range here: month 13 passes, and captureEpoch() turns it down
    // when the digits give no instant.
    TimeZone::Civil c;
    c.year = num(4, 4);
    c.month = num(8, 2);
    c.day = num(10, 2);
    c.hour = num(12, 2);
    c.minute = num(14, 2);
    c.second = num(16, 2);
    return c;
}

std::int64_t epochOf(TimeZone::Instant at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

TimeZone::Instant instantOf(std::int64_t epoch) { return TimeZone::Instant(std::chrono::seconds(epoch)); }

std::string twoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// A blank fleet number and "0" both count as none. Shortcode "ab" with fleet " 12 " gives "ab.12",
// with "0" it gives "ab-u".
std::string unitName(const Unit& unit) {
    const std::string fleet = ASCII::trimmed(unit.fleetID);
    if (!fleet.empty() && fleet != "0") return unit.shortcode + "." + fleet;
    return unit.shortcode + "-u";
}

// An empty key or a unit without a shortcode counts as not found, so machine() goes on to its next
// key instead of building a name that starts with "." or "-".
std::optional<std::string> unitUnder(const std::string& key, const Registry& registry) {
    if (key.empty()) return std::nullopt;
    const auto it = registry.find(key);
    if (it == registry.end() || it->second.shortcode.empty()) return std::nullopt;
    return unitName(it->second);
}

// Brings a model or make into the form of a registry key: "DJI Mini 3" becomes "Mini3". Letter
// case is kept because the registry compares exactly. The make "DJI" alone leaves an empty key,
// which unitUnder() refuses.
std::string modelKey(std::string_view text) {
    std::string key = withoutWhite(text);
    if (key.size() >= 3 && ASCII::lowercased(key.substr(0, 3)) == "dji") key.erase(0, 3);
    return key;
}

// ---- The working state of one arrangement ----

class Arrangement {
public:
    // zone and existing are kept as references, so both must outlive the object; arrange() uses it
    // within a single expression. One object serves one run, since the names given out and the
    // stems are never reset and run() moves the entries away.
    Arrangement(const TimeZone& zone, std::string fallbackDay, const Existing& existing, std::string card)
        : zone_(zone), fallbackDay_(std::move(fallbackDay)), existing_(existing), card_(std::move(card)) {}

    std::vector<Entry> run(const std::vector<FileFacts>& input);

private:
    // Where a main file went: its catalog folder and its new name without the extension, to which
    // a sidecar adds its own suffix.
    struct Stem {
        std::string folder;
        std::string newStem;
    };

    bool isTaken(const std::string& folder, const std::string& candidate);
    std::string unique(const std::string& folder, const std::function<std::string(int)>& rule);
    std::string fallbackDayPath() const;
    std::string slugOf(const FileFacts& f) const;
    void sets(const std::vector<const FileFacts*>& files);
    void primaries(const std::vector<const FileFacts*>& files);
    void rest(const std::vector<const FileFacts*>& files);

    const TimeZone& zone_;
    const std::string fallbackDay_;
    const Existing& existing_;
    const std::string card_;
    // Lower-cased "folder/name" of each name unique() has given out in this run.
    std::unordered_set<std::string> taken_;
    // Folder to the lower-cased names found there, so existing_ is asked once per folder however
    // many files land in it.
    std::unordered_map<std::string, std::unordered_set<std::string>> existingCache_;
    // Relative paths of set members; the later passes skip them so that no file gets two entries.
    std::unordered_set<std::string> clustered_;
    // Old parent folder, "|" and lower-cased old stem to the main file's new place. Filled by
    // primaries() and read by rest().
    std::unordered_map<std::string, Stem> stems_;
    // For each folder and numbering rule (known by its first two
    // candidates), the number to try next: the ones before it are taken, and
    // stay taken.
    std::unordered_map<std::string, int> nextTry_;
    std::vector<Entry> entries_;
};

// Compares without regard to letter case, because a destination may treat "A.jpg" and "a.jpg" as
// the same file. Checks the names given out in this run first, then those already at the
// destination.
bool Arrangement::isTaken(const std::string& folder, const std::string& candidate) {
    const std::string lowered = lower(candidate);
    if (taken_.count(lower(folder + "/" + candidate))) return true;
    auto it = existingCache_.find(folder);
    if (it == existingCache_.end()) {
        std::unordered_set<std::string> names;
        // An empty existing_ function would throw when called, so without one the folder counts as
        // empty.
        if (existing_)
            for (const auto& name : existing_(folder)) names.insert(lower(name));
        it = existingCache_.emplace(folder, std::move(names)).first;
    }
    return it->second.count(lowered) > 0;
}

// Returns the first free name of rule(0), rule(1) and so on, and reserves it. The rule must give a
// different name for each number, or the loop would not end once its name is taken.
std::string Arrangement::unique(const std::string& folder, const std::function<std::string(int)>& rule) {
    // Thousands of files of one second (a camera without a clock) would
    // otherwise try every taken number again, one file after another.
    int& next = nextTry_[lower(folder + "/" + rule(0) + '\0' + rule(1))];
    for (int n = next;; ++n) {
        const std::string candidate = rule(n);
        if (isTaken(folder, candidate)) continue;
        taken_.insert(lower(folder + "/" + candidate));
        next = n + 1;
        return candidate;
    }
}

std::string Arrangement::fallbackDayPath() const { return catalogDayFolder(fallbackDay_); }

// The focal length goes only with a camera slug: "x-t5" and 23 give "x-t5-23mm", while a file
// without a camera is named by its machine alone.
std::string Arrangement::slugOf(const FileFacts& f) const {
    if (f.camera.empty()) return namePart(f.machine);
    std::string slug = namePart(f.camera);
    if (f.focalMM) slug += "-" + std::to_string(*f.focalMM) + "mm";
    return slug;
}

// The set kind of a path ("pan" or "hyp"), or empty.
std::string clusterKind(const std::string& relativePath) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        const auto slash = relativePath.find('/', start);
        const std::string part =
            relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // Drops the file name, so only folders decide: a file that is itself called "PANORAMA" belongs
    // to no set.
    if (!parts.empty()) parts.pop_back();
    // The whole folder name has to match, in any letter case, and the folder nearest the root wins
    // when a path holds both kinds.
    for (const auto& folder : parts) {
        const std::string upper = ASCII::uppercased(folder);
        if (upper == "PANORAMA") return "pan";
        if (upper == "HYPERLAPSE") return "hyp";
    }
    return "";
}

// Moves each panorama or hyperlapse as a unit: files of one kind in one source folder form one set
// and share one new folder. It takes files of every type in there, sidecars included, and must run
// before the other passes, which would otherwise scatter the frames by their own times.
void Arrangement::sets(const std::vector<const FileFacts*>& files) {
    std::map<std::string, std::vector<const FileFacts*>> groups;
    for (const FileFacts* f : files) {
        const std::string kind = clusterKind(f->relativePath);
        if (kind.empty()) continue;
        groups[kind + "|" + parentOf(f->relativePath)].push_back(f);
    }
    for (const auto& [key, members] : groups) {
        // The kind is read back from the front of the key, which works because both kinds have
        // three letters; a longer kind would need another way to split it.
        const std::string kind = key.substr(0, 3);
        std::optional<std::int64_t> setTime;
        std::string machine;
        for (const FileFacts* m : members) {
            // The earliest capture time among the members dates the whole set, so frames shot
            // across midnight stay under the day the set began.
            if (const auto t = captureEpoch(*m, zone_); t && (!setTime || *t < *setTime)) setTime = t;
            if (machine.empty() && !m->machine.empty()) machine = m->machine;
        }
        if (machine.empty()) machine = std::string(unknownMachine);
        machine = namePart(machine);
        // A set in which no member has a time still keeps its own folder, under the fallback day
        // and with the bare yyyyMMdd as its time text, rather than going to "_unsorted".
        const std::string dayPath = setTime ? stamp(*setTime, zone_, "yyyy/MM/dd") : fallbackDayPath();
        const std::string stampText = setTime ? stamp(*setTime, zone_, "yyyy-MM-dd_HH.mm.ss") : fallbackDay_;
        const std::string folder = "Photographs/Catalog/" + dayPath;
        const std::string base = stampText + "-" + machine + "-" + kind;
        // The number goes on the folder, not on the frames: a second set of the same second and
        // machine becomes "…-pan-1".
        const std::string setName =
            unique(folder, [&](int n) { return n == 0 ? base : base + "-" + std::to_string(n); });
        const std::string prefix = kind == "pan" ? "PANO_" : "HYPERLAPSE_";
        for (const FileFacts* m : members) {
            std::string name = lastComponent(m->relativePath);
            // Strips the prefix the folder name already expresses: "PANO_0001.JPG" is filed as
            // "0001.JPG". The size test keeps a file named just "PANO_" from ending up without a
            // name.
            if (name.size() > prefix.size() && ASCII::uppercased(name.substr(0, prefix.size())) == prefix)
                name.erase(0, prefix.size());
            entries_.push_back({m->relativePath, folder + "/" + setName + "/" + name});
            clustered_.insert(m->relativePath);
        }
    }
}

// Names main photos and videos by time and slug, and records each new stem for rest(). A media
// file without a capture time gets no entry here; rest() then files it under "_unsorted".
void Arrangement::primaries(const std::vector<const FileFacts*>& files) {
    for (const FileFacts* f : files) {
        if (clustered_.count(f->relativePath)) continue;
        const std::string name = lastComponent(f->relativePath);
        const std::string ext = lower(extensionOf(name));
        const bool video = videoExts.count(ext) > 0;
        if (!video && !photoExts.count(ext)) continue;
        const auto epoch = captureEpoch(*f, zone_);
        if (!epoch) continue;
        const std::string folder =
            std::string(video ? "Videos" : "Photographs") + "/Catalog/" + stamp(*epoch, zone_, "yyyy/MM/dd");
        const std::string stampText = stamp(*epoch, zone_, "yyyy-MM-dd_HH.mm.ss");
        const std::string slug = slugOf(*f);
        // An .lrf file gets a name of its own kind, such as "2024-06-14_12.00.00-ab.12_LRF.mp4",
        // so it does not compete with the .mp4 of the same second for one name.
        const std::string extText = ext == "lrf" ? "_LRF.mp4" : "." + ext;
        // Decides where a repeat number goes. A video named by its machine gets
        // "2024-06-14_12.00.00-ab.12-1.mp4"; a photo, or a video with a camera slug, gets
        // "2024-06-14_12.00.00-1-x-t5-23mm.jpg".
        const bool numberLast = video && f->camera.empty();
        const std::string chosen = unique(folder, [&](int n) {
            if (n == 0) return stampText + "-" + slug + extText;
            if (numberLast) return stampText + "-" + slug + "-" + std::to_string(n) + extText;
            return stampText + "-" + std::to_string(n) + "-" + slug + extText;
        });
        // An .lrf registers no stem, since it shares its old stem with the main clip and sorts by
        // path; sidecars are to follow the clip, not the "_LRF" name.
        if (ext != "lrf") {
            const std::string key = parentOf(f->relativePath) + "|" + lower(withoutExtension(name));
            // emplace keeps the first file of a stem. With DSCF0001.JPG and DSCF0001.RAF side by
            // side, the JPG sorts first and the sidecars take its name, number included.
            stems_.emplace(key, Stem{folder, chosen.substr(0, chosen.size() - extText.size())});
        }
        entries_.push_back({f->relativePath, folder + "/" + chosen});
    }
}

// Places what the first two passes left: sidecars beside their main file, dated sidecars without
// one under Videos, and the remainder under "_unsorted". It needs stems_ complete, so it runs
// last.
void Arrangement::rest(const std::vector<const FileFacts*>& files) {
    std::unordered_set<std::string> placed;
    for (const auto& e : entries_) placed.insert(e.relativePath);
    for (const FileFacts* f : files) {
        if (placed.count(f->relativePath) || clustered_.count(f->relativePath)) continue;
        const std::string name = lower(lastComponent(f->relativePath));
        std::string suffix;
        std::string stem;
        // Tested before the plain extension because "clip.srt.xmp" describes the subtitle file.
        // Treated as ".xmp" it would lose ".srt" and compete with the clip's own .xmp for a name.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".srt.xmp") == 0) {
            suffix = ".srt.xmp";
            stem = name.substr(0, name.size() - 8);
        } else if (const std::string ext = extensionOf(name); name.find('.') != std::string::npos &&
                                                              companionExts.count(ext)) {
            suffix = "." + ext;
            stem = withoutExtension(name);
            // Matches both ways of naming an .xmp: "dscf0001.xmp" and "dscf0001.jpg.xmp" each come
            // down to the stem "dscf0001".
            if (ext == "xmp" && stem.find('.') != std::string::npos) stem = withoutExtension(stem);
        }
        if (!suffix.empty()) {
            // Only a main file in the same source folder matches, since cameras reuse file names
            // from folder to folder. The folder part keeps its letter case; the stem was lowered
            // on both sides.
            if (const auto it = stems_.find(parentOf(f->relativePath) + "|" + stem); it != stems_.end()) {
                // Follows its primary; a second companion that would land on
                // the same name (DSCF0001.xmp beside DSCF0001.JPG.xmp) takes
                // the next free number instead of replacing the first.
                const Stem& primary = it->second;
                const std::string chosen = unique(primary.folder, [&](int n) {
                    return n == 0 ? primary.newStem + suffix : primary.newStem + "-" + std::to_string(n) + suffix;
                });
                entries_.push_back({f->relativePath, primary.folder + "/" + chosen});
                continue;
            }
            // facts() reads times for photos and videos only, so a sidecar it describes can be
            // dated here only by the digits of a "DJI_" name, read in the zone given to arrange().
            if (const auto epoch = captureEpoch(*f, zone_)) {
                const std::string folder = "Videos/Catalog/" + stamp(*epoch, zone_, "yyyy/MM/dd");
                const std::string base = stamp(*epoch, zone_, "yyyy-MM-dd_HH.mm.ss") + "-" + namePart(f->machine);
                const std::string chosen = unique(folder, [&](int n) {
                    return n == 0 ? base + suffix : base + "-" + std::to_string(n) + suffix;
                });
                entries_.push_back({f->relativePath, folder + "/" + chosen});
                continue;
            }
        }
        // Keeps the whole relative path below the folder, so files of the same name from different
        // source folders stay apart.
        entries_.push_back({f->relativePath, unsortedFolder(fallbackDay_, card_) + f->relativePath});
    }
}

std::vector<Entry> Arrangement::run(const std::vector<FileFacts>& input) {
    std::vector<const FileFacts*> files;
    for (const auto& f : input)
        if (lastComponent(f.relativePath).rfind('.', 0) != 0) files.push_back(&f);
    // Numbers for equal names are handed out in this order, so the result depends on the paths and
    // not on the order in which the caller lists the files.
    std::stable_sort(files.begin(), files.end(),
                     [](const FileFacts* a, const FileFacts* b) { return a->relativePath < b->relativePath; });
    // The order is fixed: sets() marks the members primaries() must skip, and primaries() stores
    // the stems rest() looks up.
    sets(files);
    primaries(files);
    rest(files);
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.relativePath < b.relativePath; });
    return std::move(entries_);
}

// ---- exiftool's answer ----

std::string tagText(const JSONObject& object, std::string_view tag) {
    const JSONValue* v = object.get(tag);
    if (!v) return "";
    if (const auto* s = v->stringValue()) return *s;
    if (v->isInt()) return std::to_string(*v->intValue());
    if (v->isRawNumber()) return std::get<JSONRawNumber>(v->v).text;
    if (v->isDouble()) return JSONValue(*v->doubleValue()).dumps();
    return "";
}

// Accepts only an optional sign followed by digits to the very end. An empty text, a lone sign or
// a date left as "2024:06:14 12:00:00" gives none instead of a number cut short.
std::optional<std::int64_t> tagEpoch(const JSONObject& object, std::string_view tag) {
    const std::string text = tagText(object, tag);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!ASCII::isDigit(text[i])) return std::nullopt;
        const int digit = text[i] - '0';
        // Negative values are built downwards, as the smallest 64-bit number has no positive
        // counterpart. Both limits are tested before the multiplication, since signed overflow is
        // undefined: with a maximum ending in 807, a last digit of 8 after the same leading digits
        // is refused.
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
    }
    return value;
}

// A recorded date as an epoch. A date at or before 1970 is no date: a
// QuickTime clip whose camera wrote none holds zero, which reads as
// 1904-01-01, and a clock never set counts from 1970; the file is then
// dated as one without a recorded date.
std::optional<std::int64_t> recordedDate(const JSONObject& object, std::string_view tag) {
    const auto epoch = tagEpoch(object, tag);
    if (epoch && *epoch <= 0) return std::nullopt;
    return epoch;
}

bool holdsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// ---- Naming ingredients ----

std::optional<std::int64_t> captureEpoch(const FileFacts& f, const TimeZone& zone) {
    std::string name = lastComponent(f.relativePath);
    // A "com_" in front of the camera's own name would hide the "DJI_" digits, so it is taken off
    // before they are looked for.
    if (name.rfind("com_", 0) == 0) name.erase(0, 4);
    const auto digits = nameDigits(name);
    if (!digits) {
        // A file with a camera slug trusts the wall-clock time first, others the UTC creation
        // time; the second one serves when the first is absent.
        const auto& first = f.camera.empty() ? f.createUTC : f.stillWall;
        const auto& second = f.camera.empty() ? f.stillWall : f.createUTC;
        if (first) return first;
        if (second) return second;
        // Only a video falls back to its modification time. Other files stay without a time, and
        // arrange() then puts a photo under "_unsorted".
        if (videoExts.count(lower(extensionOf(name)))) return f.modified;
        return std::nullopt;
    }
    // A name whose digits are no real date has no capture time: it never
    // rolls over into another day.
    const auto asUTC = TimeZone::named("UTC").instant(*digits);
    const auto local = zone.instant(*digits);
    if (!asUTC || !local) return std::nullopt;
    const std::int64_t u = epochOf(*asUTC);
    // The digits read as UTC, less the true UTC creation time, give the offset the device's clock
    // was set to. For a name of 12:00:00 and a creation time of 10:00:03, d is 7197 and the
    // remainder 897, so t becomes 7200; the 3 seconds between them are within the limit and the
    // result is 10:00:00 UTC.
    if (f.createUTC && *f.createUTC > 1000000000) {
        const std::int64_t d = u - *f.createUTC;
        // The nearest whole quarter hour, halfway rounding away from zero.
        const std::int64_t rem = d % 900;
        std::int64_t t = d - rem;
        if (rem >= 450) t += 900;
        else if (rem <= -450) t -= 900;
        // A difference further than 5 seconds from a quarter hour is not taken as a zone offset;
        // the digits are then read in the given zone. Quarter hours are used because some zones,
        // such as +05:45, are not on the half hour.
        if (std::llabs(d - t) <= 5) return u - t;
    }
    return epochOf(*local);
}

// Epoch 1718359200 in a zone two hours ahead of UTC, with "yyyy-MM-dd_HH.mm.ss", gives
// "2024-06-14_12.00.00". Letter case matters in the pattern: "MM" is the month and "mm" the
// minute.
std::string stamp(std::int64_t epoch, const TimeZone& zone, std::string_view pattern) {
    const TimeZone::Civil c = zone.civil(instantOf(epoch));
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const std::string_view rest = pattern.substr(i);
        if (rest.rfind("yyyy", 0) == 0) {
            std::string y = std::to_string(c.year);
            while (y.size() < 4) y = "0" + y;
            out += y;
            i += 4;
        } else if (rest.rfind("MM", 0) == 0) {
            out += twoDigits(c.month), i += 2;
        } else if (rest.rfind("dd", 0) == 0) {
            out += twoDigits(c.day), i += 2;
        } else if (rest.rfind("HH", 0) == 0) {
            out += twoDigits(c.hour), i += 2;
        } else if (rest.rfind("mm", 0) == 0) {
            out += twoDigits(c.minute), i += 2;
        } else if (rest.rfind("ss", 0) == 0) {
            out += twoDigits(c.second), i += 2;
        } else {
            out.push_back(pattern[i++]);
        }
    }
    return out;
}

// Tries the serial, then the model, then the make, from the most to the least specific. The serial
// is looked up exactly as given; the other two go through modelKey().
std::string machine(std::string_view serial, std::string_view model, std::string_view make, const Registry& registry) {
    if (const auto unit = unitUnder(std::string(serial), registry)) return *unit;
    for (const std::string_view text : {model, make})
        if (const auto unit = unitUnder(modelKey(text), registry)) return *unit;
    return std::string(unknownMachine);
}

std::string cameraSlug(std::string_view make, std::string_view model, std::string_view product) {
    // Runs before the make is looked at, because a DJI make further down gives an empty slug.
    for (const std::string_view text : {product, model, make})
        if (lower(text).find("pocket") != std::string::npos) return "osmo3.1";
    const std::string slug = lower(withoutWhite(model));
    // An empty result makes the caller name the file by its machine. That holds for a DJI make as
    // well as for a missing make or model.
    if (slug.empty() || make.empty() || ASCII::uppercased(make).rfind("DJI", 0) == 0) return "";
    return slug;
}

// In "XF18-55mmF2.8-4" the group takes 18 and the rest of the pattern passes over "-55" up to
// "mm". lensInfo is consulted only when lensModel has no match; a number too large for 64 bits
// ends the search with none.
std::optional<std::int64_t> focalMM(std::string_view lensModel, std::string_view lensInfo) {
    static const std::regex pattern(R"((\d+)[-\d]*mm)", std::regex::icase);
    for (const std::string_view text : {lensModel, lensInfo}) {
        std::match_results<std::string_view::const_iterator> m;
        if (!std::regex_search(text.begin(), text.end(), m, pattern)) continue;
        const std::string digits = m[1].str();
        std::int64_t value = 0;
        for (char c : digits) {
            if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value;
    }
    return std::nullopt;
}

std::vector<Entry> arrange(const std::vector<FileFacts>& files, const TimeZone& zone, const std::string& fallbackDay,
                           const Existing& existing, const std::string& card) {
    return Arrangement(zone, fallbackDay, existing, card).run(files);
}

std::string unsortedFolder(const std::string& fallbackDay, const std::string& card) {
    // Ends in "/", so callers append a relative path directly.
    std::string folder = "Photographs/Catalog/" + catalogDayFolder(fallbackDay) + "/_unsorted/";
    if (!card.empty()) folder += namePart(card) + "/";
    return folder;
}

std::vector<Entry> clutterEntries(const std::vector<std::string>& clutter, const std::vector<Entry>& arranged,
                                  const std::string& fallbackDay, const std::string& card) {
    std::map<std::string, const Entry*> byPath;
    // The map points into arranged, which therefore has to stay unchanged until the loop below is
    // done.
    for (const Entry& e : arranged) byPath.emplace(e.relativePath, &e);
    std::vector<Entry> out;
    for (const std::string& path : clutter) {
        const std::string name = lastComponent(path);
        // "100/._A.JPG" belongs to "100/A.JPG". If that went to
        // "Photographs/Catalog/2024/06/14/N.jpg", this one goes to
        // "Photographs/Catalog/2024/06/14/._N.jpg". A file called just "._" has no partner, hence
        // the size test.
        if (name.size() > 2 && name.rfind("._", 0) == 0) {
            const std::string folder = parentOf(path);
            const std::string own = (folder.empty() ? "" : folder + "/") + name.substr(2);
            if (const auto it = byPath.find(own); it != byPath.end()) {
                const std::string& destination = it->second->destination;
                const std::string place = parentOf(destination);
                out.push_back({path, (place.empty() ? "" : place + "/") + "._" + lastComponent(destination)});
                continue;
            }
        }
        out.push_back({path, unsortedFolder(fallbackDay, card) + path});
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.relativePath < b.relativePath; });
    return out;
}

// ---- File facts ----

std::vector<std::string> exiftoolArguments() {
    // "-d %s" prints dates as epoch seconds, the only form tagEpoch() accepts, and "-j" gives the
    // JSON that facts() parses. QuickTimeUTC makes exiftool treat the clock in a QuickTime file as
    // UTC. A tag dropped from this list reaches fill() as missing.
    return {"-api",      "QuickTimeUTC=1", "-m",         "-j",           "-d",        "%s",
            "-CreateDate", "-DateTimeOriginal", "-Make", "-Model",        "-ProductName", "-LensModel",
            "-LensInfo", "-FileModifyDate"};
}

DeviceOf devicesIn(Devices devices) {
    // The function owns the map, so it stays usable after the caller's own copy is gone.
    return [devices = std::move(devices)](const std::string& relativePath) -> std::optional<Device> {
        const auto it = devices.find(relativePath);
        if (it == devices.end()) return std::nullopt;
        return it->second;
    };
}

std::vector<FileFacts> facts(const fs::path& localDCIM, const DeviceOf& devices, const Registry& registry,
                             const ToolCommand& exiftool, const std::function<void(const std::string&)>& notes,
                             const RecordOf& known) {
    // A card of many files makes every per-file structure here large: the
    // facts are filled in place, and exiftool's answer is read a record at a
    // time rather than held whole.
    std::string root = localDCIM.string();
    std::vector<FileFacts> out;
    {
        const std::vector<WalkedFile> walked = FileWalk::regularFiles(root);
        // Takes the root as the walk spells it, because the SourceFile of each exiftool record is
        // later compared with this same text.
        if (!walked.empty()) root = walked.front().root;
        out.reserve(walked.size());
        for (const auto& f : walked) {
            if (f.name().rfind('.', 0) == 0) continue;
            out.emplace_back();
            out.back().relativePath = f.relativePath();
        }
    }

    // Machines, and the one most files came from.
    std::vector<bool> ownMachine(out.size(), false);
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::optional<Device> known = devices ? devices(out[i].relativePath) : std::nullopt;
        if (!known) continue;
        const Device& d = *known;
        // A device with no serial, make or model tells nothing, so the file counts as having none
        // and takes the dominant machine below. A device the registry does not know keeps
        // "unknown-u" and is left out of the count.
        if (d.serial.empty() && d.make.empty() && d.model.empty()) continue;
        out[i].machine = machine(d.serial, d.model, d.make, registry);
        ownMachine[i] = true;
        if (out[i].machine != unknownMachine) ++counts[out[i].machine];
    }
    // Of machines with equal counts, the first one met in walk order wins.
    std::string dominant(unknownMachine);
    int best = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!ownMachine[i] || out[i].machine == unknownMachine) continue;
        if (const int n = counts[out[i].machine]; n > best) best = n, dominant = out[i].machine;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        FileFacts& f = out[i];
        // Files without a device of their own, often sidecars, take the machine most of the card
        // came from, so they are named like the files around them.
        if (!ownMachine[i]) f.machine = dominant;
        if (f.machine == unknownMachine && ASCII::lowercased(f.relativePath).find("videveri") != std::string::npos)
            f.machine = "videveri";
    }
    if (!exiftool) return out;

    // A file's extension as the walk gives it, lower case, without the dot.
    const auto extension = [](const FileFacts& f) {
        const std::string suffix = PyPath::suffix(lastComponent(f.relativePath));
        return ASCII::lowercased(suffix.empty() ? "" : suffix.substr(1));
    };
    // The media files, by their place below the root.
    const std::string prefix = root + "/";
    // The keys are views into the relativePath texts in out. From here on, out must not grow or be
    // reordered and those paths must not change, or the lookups would read freed memory.
    std::unordered_map<std::string_view, std::size_t> media;
    std::vector<std::size_t> listed, own;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::string ext = extension(out[i]);
        if (!videoExts.count(ext) && !photoExts.count(ext)) continue;
        media.emplace(out[i].relativePath, i);
        // A line break in a name would split it into several arguments of
        // the file list; such a file is named on the command line instead.
        (holdsLineBreak(out[i].relativePath) || holdsLineBreak(root) ? own : listed).push_back(i);
    }
    // Fills in the facts of each record of one exiftool answer; a record
    // read later for the same file replaces an earlier one. An answer that
    // cannot be read whole gives no file any facts.
    const auto fill = [&](const JSONObject& object, FileFacts& f) {
        const bool video = videoExts.count(extension(f)) > 0;
        f.modified = tagEpoch(object, "FileModifyDate");
        // Set before the focal length and the times, which both depend on whether there is a
        // camera slug.
        f.camera = cameraSlug(tagText(object, "Make"), tagText(object, "Model"), tagText(object, "ProductName"));
        f.focalMM = f.camera.empty() ? std::nullopt : focalMM(tagText(object, "LensModel"), tagText(object, "LensInfo"));
        if (video) {
            f.createUTC = recordedDate(object, "CreateDate");
            // A video named by its machine keeps no wall-clock time, so captureEpoch() has only
            // its creation time to go by, and after that the modification time.
            f.stillWall = f.camera.empty() ? std::nullopt : recordedDate(object, "DateTimeOriginal");
        } else {
            f.createUTC = std::nullopt;
            f.stillWall = recordedDate(object, "DateTimeOriginal");
            if (!f.stillWall) f.stillWall = recordedDate(object, "CreateDate");
        }
    };
    // Fills facts while the answer is still being parsed, and takes them back if the parse fails
    // at a later point. Files whose facts stand are added to read, which the notes below rely on.
    const auto take = [&](const std::string& answer, std::set<std::size_t>& read) {
        std::vector<std::size_t> touched;
        const bool whole = JSONValue::parseItems(answer, [&](JSONValue&& item) {
            const JSONObject* object = item.objectValue();
            const std::optional<std::string> source = object ? object->getString("SourceFile") : std::nullopt;
            // A record for a path outside the root, or for a file not asked about, is ignored.
            if (!source || source->compare(0, prefix.size(), prefix) != 0) return;
            const auto found = media.find(std::string_view(*source).substr(prefix.size()));
            if (found == media.end()) return;
            fill(*object, out[found->second]);
            touched.push_back(found->second);
        });
        for (const std::size_t i : touched) {
            if (whole) {
                read.insert(i);
                continue;
            }
            // Clears only what fill() sets; the machine came from the device and stays.
            FileFacts& f = out[i];
            f.createUTC = f.stillWall = f.focalMM = f.modified = std::nullopt;
            f.camera.clear();
        }
    };
    std::set<std::size_t> read;
    if (known) {
        // The run's own read of a file serves, its modification time taken
        // from the file as it is now; only the files it has no read of are
        // read here.
        std::vector<std::size_t> unknown;
        for (const std::size_t i : listed) {
            const std::string path = prefix + out[i].relativePath;
            std::optional<JSONObject> record = known(path);
            // lstat describes the entry itself and does not follow a link. When it fails, the file
            // joins those exiftool reads below, even though a record was at hand.
            struct stat st {};
            if (!record || ::lstat(path.c_str(), &st) != 0) {
                unknown.push_back(i);
                continue;
            }
            // Has to be stored before fill() runs, which takes the modification time from the
            // record.
            record->set("FileModifyDate", std::to_string(static_cast<long long>(st.st_mtim.tv_sec)));
            fill(*record, out[i]);
            read.insert(i);
        }
        listed = std::move(unknown);
    }
    if (!listed.empty()) {
        std::string text;
        // exiftool reads its argument file one argument per line, which is why names holding a
        // line break were kept out of this list.
        for (const std::size_t i : listed) text += prefix + out[i].relativePath + "\n";
        // The list has to exist until exiftool has returned, so the call stays inside this scope.
        // If the file cannot be created, the listed files keep only their path and machine.
        if (auto list = ScratchFile::create(text, ".args")) {
            text = std::string();
            // The list is named by its absolute path: a long-lived
            // exiftool does not share this process's working folder.
            std::error_code ec;
            const fs::path listPath = fs::absolute(list->path(), ec);
            auto args = exiftoolArguments();
            args.push_back("-@");
            args.push_back(ec ? list->path() : listPath.string());
            take(exiftool(args, {}, kExifToolTimeout).stdoutText, read);
        }
    }
    if (!own.empty()) {
        std::vector<std::string> names;
        // Each name goes to the command as one separate argument, so a line break inside it does
        // no harm.
        for (const std::size_t i : own) names.push_back(prefix + out[i].relativePath);
        take(exiftool(exiftoolArguments(), names, kExifToolTimeout).stdoutText, read);
        for (const std::size_t i : own) {
            if (notes)
                notes("Catalog: the name \"" + PathText::visibleLineBreaks(out[i].relativePath) + "\" holds a line break — " +
                      (read.count(i) ? "its capture facts were read on exiftool's command line, not from the file list."
                                     : "exiftool gave no facts for it, so it is filed by its name alone."));
        }
    }
    return out;
}

}  // namespace ferrow::CatalogLayout
