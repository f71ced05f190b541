/*
 * Records which catalog destinations a card's files would get, and later checks those records
 * against the dated library of an outside filing tool. One JSON file is written per run; loading
 * turns the files back into expectations, skipping those that cannot be read or decoded. Comparing
 * judges each item by name and size in its expected day folder, then by time stamp, size and
 * extension in that day and its neighbours. The report sorts the findings into four groups per
 * card and derives one status from them. The library folders are only listed and their files'
 * sizes taken.
 */
#include "destinations/CatalogShadow.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_map>

#include "foundation/ASCII.hpp"
#include "foundation/Clock.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/PathComponent.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/TimeZone.hpp"

namespace ferrow::CatalogShadow {

namespace {

namespace fs = std::filesystem;

struct Listed {
    std::string name;
    std::int64_t size = 0;
};

// A plain file's size, never through a link.
std::optional<std::int64_t> sizeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

// Lowercased and without the dot, so "CLIP.MP4" gives "mp4"; a name without a dot gives an empty
// string. Size rules and extension comparisons below rely on this form.
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : ASCII::lowercased(name.substr(dot + 1));
}

std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Expects the lowercased form that extensionOf returns; "MP4" would not be recognised as "mp4".
bool exactSize(const std::string& ext) { return ext == "srt" || CatalogLayout::videoExts.count(ext) > 0; }

// Empty parts are dropped, so a leading, doubled or trailing slash does not shift the positions
// that judge reads: "a//b/" gives "a" and "b".
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) parts.push_back(std::move(part));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Accepts plain digits only, no sign or space. The limit of nine digits keeps the value at or
// below 999999999, which fits an int, so atoi cannot overflow.
std::optional<int> number(const std::string& text) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ASCII::isDigit)) return std::nullopt;
    return std::atoi(text.c_str());
}

std::string twoDigits(int v) { return (v < 10 && v >= 0 ? "0" : "") + std::to_string(v); }

// Pads as the library's folders are expected to be spelled: 2024, 5, 1 gives "2024/05/01". An
// unpadded part would name a different folder.
std::string dayFolder(int year, int month, int day) {
    std::string y = std::to_string(year);
    while (y.size() < 4) y = "0" + y;
    return y + "/" + twoDigits(month) + "/" + twoDigits(day);
}

// Remembers folder listings for the length of one comparison, because many items share a day and
// each search may also visit the days beside it. A file added to a folder after its first listing
// is not seen until a new Library is made.
class Library {
public:
    const std::vector<Listed>& list(const fs::path& folder) {
        const auto it = cache_.find(folder.string());
        if (it != cache_.end()) return it->second;
        std::vector<Listed> entries;
        for (const auto& entry : FileWalk::children(folder.string())) {
            // Hidden files are left out, and the size check below also drops subfolders and links,
            // so neither can become a match.
            if (entry.name.rfind('.', 0) == 0) continue;
            if (const auto size = sizeOf(folder / entry.name)) entries.push_back({entry.name, *size});
        }
        // The reference stays valid while further folders are added, since an unordered_map does
        // not move its elements when it grows. An empty listing is cached too.
        return cache_.emplace(folder.string(), std::move(entries)).first->second;
    }

private:
    std::unordered_map<std::string, std::vector<Listed>> cache_;
};

// Reads the destination by position: part 0 selects the root, part 1 is skipped because the root
// stands for it, parts 2 to 4 are year, month and day, and the last part is the file name. The
// expected name is tried first; the search by time runs only when that name is absent from the
// expected day. Whatever cannot be interpreted ends as not filed rather than as a mismatch.
Finding judge(const Item& item, const Roots& roots, Library& library) {
    const Finding notFiled{item, Verdict::NotFiled{}, std::nullopt};
    const auto parts = components(item.destination);
    // Six parts is the shortest usable form: kind, catalog folder, year, month, day, name. With
    // fewer, the last part would be one of the date folders instead of a file name.
    if (parts.size() < 6 || roots.empty()) return notFiled;
    const auto root = roots.find(parts[0]);
    if (root == roots.end()) return notFiled;
    const std::string& name = parts.back();
    const std::string ext = extensionOf(name);
    const fs::path day = root->second / parts[2] / parts[3] / parts[4];

    for (const auto& entry : library.list(day)) {
        if (entry.name != name) continue;
        const std::string found = (day / entry.name).string();
        // A file with the expected name settles the matter at once, whichever way the size falls;
        // no better candidate is looked for in other days.
        if (sizeMatches(item.size, entry.size, ext)) return {item, Verdict::Exact{}, found};
        return {item,
                Verdict::Mismatch{"same name, different size (" + std::to_string(item.size) + " vs " +
                                  std::to_string(entry.size) + " bytes)"},
                found};
    }

    // Without a time stamp in its own name an item can be matched only by exact name above, so the
    // search ends here.
    const auto expected = nameEpoch(name);
    const auto year = number(parts[2]), month = number(parts[3]), dayOfMonth = number(parts[4]);
    if (!expected || !year || !month || !dayOfMonth) return notFiled;
    const TimeZone utc = TimeZone::named("UTC");
    // Midnight as an instant lets the neighbouring days be reached by adding 24 hours, which
    // carries over month and year ends: the day before 2024/03/01 comes out as 2024/02/29. UTC has
    // no clock changes that would make a day longer or shorter.
    const auto midnight = utc.instant({*year, *month, *dayOfMonth, 0, 0, 0});
    if (!midnight) return notFiled;

    struct Best {
        std::string path, name;
        std::int64_t diff = 0;
        std::string folder;
    };
    std::optional<Best> best;
    // The window of 54000 seconds is 15 hours, so a candidate can lie in the day before or after
    // but no further: 23:00 plus 15 hours is 14:00 on the next day.
    for (const int offset : {-1, 0, 1}) {
        const auto c = utc.civil(*midnight + std::chrono::hours(24 * offset));
        const std::string folderText = dayFolder(c.year, c.month, c.day);
        const fs::path folder = root->second / folderText;
        for (const auto& entry : library.list(folder)) {
            if (extensionOf(entry.name) != ext) continue;
            if (!sizeMatches(item.size, entry.size, ext)) continue;
            const auto time = nameEpoch(entry.name);
            if (!time) continue;
            const std::int64_t diff = *time - *expected;
            if (std::llabs(diff) > timeWindow) continue;
            // The smallest distance wins regardless of sign. On a tie the candidate seen first
            // stays, so an earlier day is preferred over a later one.
            if (!best || std::llabs(diff) < std::llabs(best->diff))
                best = Best{(folder / entry.name).string(), entry.name, diff, folderText};
        }
    }
    if (!best) return notFiled;
    const std::int64_t d = best->diff;
    // Time zone offsets differ by whole quarter hours, that is 900 seconds. A difference of 7200
    // leaves no remainder and passes on as explainable; 7230 leaves 30 and is a mismatch. A
    // negative difference keeps a negative remainder, which is still not zero.
    if (d != 0 && d % 900 != 0)
        return {item,
                Verdict::Mismatch{"nearest match is " + std::to_string(d) + "s from the expected time: " + best->name},
                best->path};
    // Hours and minutes both carry the sign: 20700 seconds reads "5h 45m", and -5400 reads "-1h
    // -30m". The rest of the name is not compared in this case.
    if (d != 0)
        return {item,
                Verdict::Intentional{"Valdrisk dated it " + std::to_string(d / 3600) + "h " +
                                     std::to_string(d % 3600 / 60) +
                                     "m off (zone / UTC rule the app corrects): " + best->name},
                best->path};
    if (best->name == name)
        // Same name, time and size, only in the day folder beside the
        // expected one: filed, in a day folder of its own choosing.
        return {item,
                Verdict::Intentional{"Valdrisk filed it under the day " + best->folder + " with the same name"},
                best->path};
    // Time, size and extension agree from here on, so only the rest of the name can differ. This
    // one known difference in naming is accepted; others fall through to the mismatch below.
    if (withoutExtension(best->name).find("-ava") != std::string::npos &&
        withoutExtension(name).find("-av1") != std::string::npos)
        return {item, Verdict::Intentional{"Valdrisk still names the original Avata `ava`; the app says `av1`"},
                best->path};
    return {item,
            Verdict::Mismatch{"same time and size, different name: expected " + name + ", Valdrisk has " +
                              best->name},
            best->path};
}

// All or nothing: a single item without destination, rel or size rejects the whole record, so a
// card is never judged on part of its files.
std::optional<Expectation> decode(const std::string& text) {
    const auto object = parseJSONObject(text);
    if (!object) return std::nullopt;
    Expectation e;
    const auto card = object->getString("card");
    const auto date = object->getString("date");
    const auto recorded = object->getString("recorded");
    const JSONValue* items = object->get("items");
    if (!card || !date || !recorded || !items || !items->arrayValue()) return std::nullopt;
    e.card = *card;
    e.date = *date;
    e.recorded = *recorded;
    for (const auto& value : *items->arrayValue()) {
        const JSONObject* item = value.objectValue();
        if (!item) return std::nullopt;
        const auto destination = item->getString("destination");
        const auto rel = item->getString("rel");
        const auto size = item->getInt("size");
        if (!destination || !rel || !size) return std::nullopt;
        e.items.push_back({*rel, *destination, *size});
    }
    return e;
}

// Appends `piece`, every "/" in it escaped: a "/" of the record appears only
// inside strings.
void appendEscapingSlashes(std::string& out, std::string_view piece) {
    for (char c : piece) {
        if (c == '/') out += "\\/";
        else out.push_back(c);
    }
}

// The record as json.dumps(indent=2) writes it, written an item at a time: a
// card of many files would otherwise hold its record three times over.
std::string encode(const Expectation& e) {
    std::string text;
    // The level is the depth at which the value sits, so the lines of a nested object are indented
    // to fit the surrounding text written by hand.
    const auto value = [&text](const JSONValue& v, int level) {
        std::string piece;
        v.renderInto(piece, 2, level);
        appendEscapingSlashes(text, piece);
    };
    text += "{\n  \"card\": ";
    value(e.card, 1);
    text += ",\n  \"date\": ";
    value(e.date, 1);
    text += ",\n  \"items\": ";
    if (e.items.empty()) {
        text += "[]";
    } else {
        text += "[\n";
        for (std::size_t i = 0; i < e.items.size(); ++i) {
            const Item& item = e.items[i];
            text += "    ";
            value(JSONObject{{"destination", item.destination}, {"rel", item.rel}, {"size", item.size}}, 2);
            text += i + 1 < e.items.size() ? ",\n" : "\n";
        }
        text += "  ]";
    }
    text += ",\n  \"recorded\": ";
    value(e.recorded, 1);
    text += "\n}";
    return text;
}

}  // namespace

Result<fs::path> record(const std::string& card, const std::string& date, const fs::path& dcim,
                        std::vector<CatalogLayout::Entry> entries, const fs::path& folder,
                        std::optional<std::int64_t> now) {
    Expectation e;
    e.card = card;
    e.date = date;
    e.items.reserve(entries.size());
    // The size is taken before the path is moved out of the entry. Entries whose file is missing,
    // a link or not a regular file are left out of the record.
    for (auto& entry : entries)
        if (const auto size = sizeOf(dcim / entry.relativePath))
            e.items.push_back({std::move(entry.relativePath), std::move(entry.destination), *size});
    // Swapping with an empty vector releases the memory before the text is built; clear() would
    // keep the capacity.
    std::vector<CatalogLayout::Entry>().swap(entries);
    if (e.items.empty()) return Error{0, "no file of the card could be sized"};
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto instant = now ? std::chrono::system_clock::time_point(std::chrono::seconds(*now))
                             : std::chrono::system_clock::now();
    e.recorded = Clock::format("yyyy-MM-dd'T'HH:mm:ss'Z'", Clock::Zone::utc, instant);
    // Colons and letters are dropped for the file name: "2024-05-01T12:30:45Z" becomes
    // "20240501123045".
    std::string digits;
    for (char c : e.recorded)
        if (ASCII::isDigit(c)) digits.push_back(c);
    // The card and date are outside names: one file name, never a path.
    const fs::path file = folder / PathComponent::sanitize(date + "-" + card + "-" + digits + ".json");
    if (auto written = SafeWrite::atomic(encode(e), file); !written) return written.error();
    return file;
}

std::vector<Expectation> load(const fs::path& folder) {
    std::vector<std::string> names;
    // The length test leaves out a file named just ".json"; the ending is matched in lower case
    // only.
    for (const auto& entry : FileWalk::children(folder.string()))
        if (entry.name.size() > 5 && entry.name.compare(entry.name.size() - 5, 5, ".json") == 0)
            names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    std::vector<Expectation> out;
    for (const auto& name : names) {
        const SafeWrite::FileRead read = SafeWrite::readFile(folder / name);
        if (read.status != SafeWrite::ReadStatus::ok) continue;
        if (auto e = decode(read.bytes)) out.push_back(std::move(*e));
    }
    return out;
}

// One Library serves all items of the card, and each call starts with a fresh one, so a later
// comparison sees what has been filed since.
std::vector<Finding> compare(const Expectation& expectation, const Roots& roots) {
    Library library;
    std::vector<Finding> out;
    out.reserve(expectation.items.size());
    for (const auto& item : expectation.items) out.push_back(judge(item, roots, library));
    return out;
}

std::string report(const std::vector<Expectation>& expectations, const Roots& roots, int bar) {
    std::vector<std::string> lines = {
        "Catalog shadow comparison — the app's Catalog names against Valdrisk's Harlowen (read-only)"};
    int explained = 0, waiting = 0;
    for (const auto& e : expectations) {
        const auto results = compare(e, roots);
        // The groups hold pointers into results, which must therefore outlive them and stay
        // unchanged.
        std::vector<const Finding*> exact, intentional, mismatch, notFiled;
        for (const auto& r : results) {
            if (std::holds_alternative<Verdict::Exact>(r.verdict)) exact.push_back(&r);
            else if (std::holds_alternative<Verdict::Intentional>(r.verdict)) intentional.push_back(&r);
            else if (std::holds_alternative<Verdict::Mismatch>(r.verdict)) mismatch.push_back(&r);
            else notFiled.push_back(&r);
        }
        std::string status;
        // A mismatch outweighs files still missing: three exact, one mismatched and one not filed
        // give MISMATCH. Without the mismatch the same card would be PENDING.
        if (!mismatch.empty()) {
            status = "MISMATCH";
        } else if (notFiled.empty()) {
            status = "EXPLAINED";
            ++explained;
        } else {
            status = "PENDING";
            ++waiting;
        }
        lines.push_back(status + "  " + e.card + " " + e.date + ": " + std::to_string(results.size()) +
                        " file(s) · " + std::to_string(exact.size()) + " exact · " +
                        std::to_string(intentional.size()) + " intentional · " + std::to_string(mismatch.size()) +
                        " mismatch · " + std::to_string(notFiled.size()) + " not filed yet");
        // The lists are cut at 5, 20 and 5 lines to keep the report readable; the counts above
        // still cover all files.
        for (std::size_t i = 0; i < intentional.size() && i < 5; ++i)
            lines.push_back("    ≈ " + intentional[i]->item.rel + ": " +
                            std::get<Verdict::Intentional>(intentional[i]->verdict).reason);
        for (std::size_t i = 0; i < mismatch.size() && i < 20; ++i)
            lines.push_back("    ✗ " + mismatch[i]->item.rel + " → " + mismatch[i]->item.destination + ": " +
                            std::get<Verdict::Mismatch>(mismatch[i]->verdict).reason);
        for (std::size_t i = 0; i < notFiled.size() && i < 5; ++i)
            lines.push_back("    … " + notFiled[i]->item.rel + " → " + notFiled[i]->item.destination);
    }
    // The bar is only printed here; reaching it triggers nothing.
    lines.push_back("Cards fully explained: " + std::to_string(explained) + " of " + std::to_string(bar) +
                    " needed for cutover (" + std::to_string(waiting) + " still waiting for Valdrisk to file them, " +
                    std::to_string(expectations.size()) + " recorded).");
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::optional<std::int64_t> nameEpoch(const std::string& name) {
    // yyyy-MM-dd_HH.mm.ss
    static constexpr char shape[] = "dddd-dd-dd_dd.dd.dd";
    // sizeof counts the terminating zero, hence the minus one: a name needs at least 19
    // characters. Anything after the stamp is ignored, so "2024-05-01_12.30.45-av1.mp4" is
    // accepted.
    if (name.size() < sizeof shape - 1) return std::nullopt;
    for (std::size_t i = 0; i + 1 < sizeof shape; ++i) {
        if (shape[i] == 'd' ? !ASCII::isDigit(name[i]) : name[i] != shape[i]) return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t len) { return std::atoi(name.substr(at, len).c_str()); };
    const auto instant = TimeZone::named("UTC").instant(
        {num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)});
    if (!instant) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(instant->time_since_epoch()).count();
}

bool sizeMatches(std::int64_t expected, std::int64_t found, const std::string& ext) {
    if (exactSize(ext)) return expected == found;
    // Below 10000000 bytes the tolerance is a fixed 100000, from there on one percent of the
    // expected size. Both rules give 100000 at the boundary, so there is no jump; 25000000 allows
    // 250000.
    const std::int64_t tolerance = expected < 10000000 ? 100000 : expected / 100;
    return std::llabs(found - expected) <= tolerance;
}

}  // namespace ferrow::CatalogShadow
