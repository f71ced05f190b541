/*
 * Reads the fleet registry as one merged map and adds or removes entries, working on a database
 * when one is given and on zsh text files otherwise. writeOverlayEntry validates first, then hands
 * over to the database or the file writer. The file writer edits the overlay as a list of lines
 * under a lock, replaces the file in one step and parses it again to confirm the entry. laneMap,
 * nextFleetID and suggestShortcode derive their answers from merged on each call, so the store
 * keeps no entries of its own.
 */
#include "identity/FleetRegistryStore.hpp"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/ASCII.hpp"
#include "foundation/Constants.hpp"
#include "foundation/FileLocks.hpp"
#include "foundation/SQLiteError.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/UTF8.hpp"
#include "metadata/DeviceText.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

const std::string kWriteFailed = "overlay write failed: ";

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Lengths are counted in bytes, and npos as the maximum means no upper limit.
bool wholly(std::string_view text, std::size_t minimum, std::size_t maximum, bool (*allowed)(char)) {
    if (text.size() < minimum || text.size() > maximum) return false;
    for (char c : text) {
        if (!allowed(c)) return false;
    }
    return true;
}

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// Nothing zsh reads inside double quotes as anything but itself: no "$",
// backtick, backslash or control character.
bool quotable(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Whole code points are tested, not bytes: the UTF-8 form of many letters holds bytes from
        // 0x80 to 0x9F, which a byte test would take for control characters.
        const utf8::Step step = utf8::decode(text, i);
        const char32_t c = step.cp;
        if (c == '$' || c == '`' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        i += static_cast<std::size_t>(step.len);
    }
    return true;
}

std::optional<std::int64_t> signedDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    // The digits are gathered unsigned because a negative number may reach 9223372036854775808,
    // one more than the largest positive value. That one magnitude has no positive signed form to
    // negate, so it is returned as INT64_MIN directly below.
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < text.size(); ++i) {
        if (!ASCII::isDigit(text[i])) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative) return value == limit ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

// One line of the overlay exactly as it stands in the file: its bytes and
// its line break ("\n", "\r\n", "\r", or none for a last line without
// one). Lines other than the one being written are put back byte for byte,
// whatever they hold: they may be other people's registrations.
struct OverlayLine {
    std::string text;
    std::string end;
};

// The overlay's lines, or why it could not be read (the error's message is
// the errno's text alone).
Result<std::vector<OverlayLine>> readOverlayLines(const fs::path& overlay) {
    const SafeWrite::FileRead read = SafeWrite::readFile(overlay);
    if (read.status != SafeWrite::ReadStatus::ok) {
        // A failed read may carry no errno; EIO then stands in, so the error has a real code and
        // message.
        const int code = read.error ? read.error : EIO;
        return Error{code, errorText(code)};
    }
    // Lines end at LF, CR and CR LF, as the registry reader splits them.
    std::vector<OverlayLine> out;
    const std::string& bytes = read.bytes;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t brk = bytes.find_first_of("\r\n", start);
        if (brk == std::string::npos) {
            out.push_back({bytes.substr(start), ""});
            break;
        }
        // CR LF counts as one break. In "a\r\nb" the break is at 1 with width 2, so the next line
        // starts at 3; with width 1 an empty line would appear between the two.
        const std::size_t width = bytes[brk] == '\r' && brk + 1 < bytes.size() && bytes[brk + 1] == '\n' ? 2 : 1;
        out.push_back({bytes.substr(start, brk - start), bytes.substr(brk, width)});
        start = brk + width;
    }
    return out;
}

// The lines as they were, a line break after the last one.
std::string joined(std::vector<OverlayLine> lines) {
    std::string text;
    for (OverlayLine& line : lines) {
        if (line.end.empty()) line.end = "\n";
        text += line.text + line.end;
    }
    // Removing the only line leaves a single line feed, not an empty file.
    if (lines.empty()) text = "\n";
    return text;
}

}  // namespace

// A null db selects the text files; merged and writeOverlayEntry test it on each call.
FleetRegistryStore::FleetRegistryStore(fs::path systemPath_, fs::path overlayPath_,
                                       std::optional<fs::path> snapshotPath_, std::shared_ptr<RegistryDB> db_,
                                       std::string author_, Clock clock_, FleetRegistry::LogSink logSink_)
    : systemPath(std::move(systemPath_)),
      overlayPath(std::move(overlayPath_)),
      snapshotPath(std::move(snapshotPath_)),
      db(std::move(db_)),
      author(std::move(author_)),
      clock(std::move(clock_)),
      logSink(std::move(logSink_)) {}

// The ")" has to stay alone on its line, because writeFileEntry looks for such a line and refuses
// the file without it. The comment lines hold no double quotes, so neither the registry reader nor
// the search for a quoted key can match in them.
const std::string& FleetRegistryStore::overlaySkeleton() {
    static const std::string kSkeleton =
        "#!/bin/zsh\n"
        "# fleet-registry-overlay.zsh \u2014 written by Ferrow (in-app registration).\n"
        "# Merged over the system registry at load time; overlay entries win on key\n"
        "# collision.  Same value format as fleet-registry.zsh: shortcode then\n"
        "# fleetID then description then lane.  Do not hand-edit while Ferrow\n"
        "# is mid-registration \u2014 writes go through a temp-file + atomic replace.\n"
        "typeset -A FLEET_REGISTRY_OVERLAY=(\n"
        ")\n";
    return kSkeleton;
}

FleetRegistryMap FleetRegistryStore::merged() const {
    if (db) return db->entries();
    FleetRegistryMap map;
    std::error_code ec;
    if (snapshotPath && fs::exists(*snapshotPath, ec)) map = FleetRegistry::load(*snapshotPath);
    // The order sets the precedence: each later file replaces whole entries with the same key, so
    // the overlay wins over the system file, and both win over the snapshot.
    for (const fs::path* file : {&systemPath, &overlayPath}) {
        for (auto& [key, entry] : FleetRegistry::load(*file)) map[key] = std::move(entry);
    }
    return map;
}

FleetLaneMap FleetRegistryStore::laneMap() const {
    FleetLaneMap lanes;
    for (const auto& [key, entry] : merged()) lanes.emplace(key, FleetLane{entry.shortcode, entry.lane});
    return lanes;
}

std::optional<std::string> FleetRegistryStore::validate(std::string_view key, std::string_view code,
                                                        std::string_view fleetID, std::string_view desc,
                                                        std::string_view lane) {
    const std::string trimmedKey = DeviceText::trimmed(key);
    if (trimmedKey.empty()) return "Key is required.";
    if (!wholly(code, 2, 6, isLowerAlnum)) return "Shortcode must be 2-6 lowercase alphanumeric characters.";
    if (!wholly(fleetID, 1, std::string_view::npos, ASCII::isDigit)) return "Fleet ID must be a non-negative integer.";
    if (DeviceText::trimmed(desc).empty()) return "Description is required.";
    // A quote would end the quoted word early, and a bar would shift the fields after it. quotable
    // does not look for either, so this check has to stay beside it.
    for (std::string_view text : {key, desc}) {
        if (text.find('"') != std::string_view::npos || text.find('|') != std::string_view::npos) {
            return "Keys and descriptions cannot contain quotes or the | character.";
        }
    }
    // The key is tested trimmed because that is the form written. The description is written as
    // given, so a line break at its end is refused here.
    if (!quotable(trimmedKey) || !quotable(desc)) {
        return "Keys and descriptions cannot contain $, backticks, backslashes or control characters.";
    }
    if (!Constants::isRegistryLane(lane)) return "Lane must be one of: 360, fpv, photographer, pilot.";
    return std::nullopt;
}

// The key is trimmed before anything else because the registry reader trims keys too, and the
// lookups compare exact text. Declining to update an existing key is a success whose text says no
// change was made, so an ok result alone does not prove that something was written. Validation
// problems come back with code 0.
Result<std::string> FleetRegistryStore::writeOverlayEntry(std::string_view rawKey,
                                                                      const std::string& code,
                                                                      const std::string& fleetID,
                                                                      const std::string& desc,
                                                                      const std::string& lane,
                                                                      bool allowUpdate) const {
    const std::string key = DeviceText::trimmed(rawKey);
    if (auto problem = validate(key, code, fleetID, desc, lane)) return Error{0, *problem};
    const RegistryEntry entry{code, fleetID, desc, lane};
    return db ? writeDatabaseEntry(key, entry, allowUpdate) : writeFileEntry(key, entry, allowUpdate);
}

Result<std::string> FleetRegistryStore::writeDatabaseEntry(const std::string& key,
                                                                       const RegistryEntry& entry,
                                                                       bool allowUpdate) const {
    // The look and the write are one transaction: a row the registry
    // window, a fleet merge or another run writes meanwhile is never
    // overwritten by a registration that asked for no update.
    const Error failed{0, "could not save to the registry database"};
    try {
        return db->db->transaction([&]() -> Result<std::string> {
            if (!allowUpdate && db->entries().count(key)) return key + " already registered \u2014 no change made";
            if (!db->setKey(key, entry, clock.utcISOZ(), author, false)) return failed;
            return key + " registered";
        });
    } catch (const SQLiteError&) {
        return failed;
    }
}

Result<std::string> FleetRegistryStore::writeFileEntry(const std::string& key,
                                                                   const RegistryEntry& entry,
                                                                   bool allowUpdate) const {
    // Held from the first look at the file to the final parse, and taken by removeOverlayEntry as
    // well. Otherwise two writers could start from the same lines, and the second replace would
    // drop the first one's entry.
    std::lock_guard guard(FileLocks::lock(overlayPath));

    std::error_code ec;
    const fs::path folder = overlayPath.parent_path();
    // A bare file name has an empty parent path, which leaves no folder to create.
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) return Error{0, kWriteFailed + ec.message()};
    }
    if (!fs::exists(overlayPath, ec)) {
        // A new overlay starts from the skeleton; a file that appeared in
        // the meantime is never overwritten.
        auto created = SafeWrite::createExclusive(overlayPath, overlaySkeleton(),
                                                  SafeWrite::creationMode(SafeWrite::Access::followUmask));
        // EEXIST is no failure: the file that turned up is read and edited below like any other
        // overlay.
        if (!created && created.error().code != EEXIST) return Error{0, kWriteFailed + errorText(created.error().code)};
    }

    Result<std::vector<OverlayLine>> overlay = readOverlayLines(overlayPath);
    if (!overlay) return Error{0, kWriteFailed + overlay.error().message};
    std::vector<OverlayLine>& lines = *overlay;

    // Only the new entry is checked (validate); every other line stays as
    // it is.
    const std::string quotedKey = "\"" + key + "\"";
    const OverlayLine entryLine{FleetRegistry::overlayEntryLine(key, FleetRegistry::valueText(entry)), "\n"};

    std::optional<std::size_t> keyLine;
    for (std::size_t i = 0; i < lines.size() && !keyLine; ++i) {
        // The quotes are part of the search, so key AB does not match a line holding "ABC". The
        // first matching line is taken.
        if (lines[i].text.find(quotedKey) != std::string::npos) keyLine = i;
    }
    if (keyLine) {
        if (!allowUpdate) return key + " already registered in overlay \u2014 no change made";
        // Only the text changes: the line keeps its own break and its place, even if the new
        // shortcode belongs to another group.
        lines[*keyLine].text = entryLine.text;
    } else {
        // The key is not in the overlay but may be in the snapshot or system file. With
        // allowUpdate set, the new overlay entry then overrides it, since merged loads the overlay
        // last.
        if (!allowUpdate && merged().count(key)) return key + " already registered \u2014 no change made";
        // The opening quote and the bar pin the whole code: "m3| is found in "m3|7|..." but not in
        // "m30|7|...".
        const std::string codeMark = "\"" + entry.shortcode + "|";
        std::optional<std::size_t> closing;
        std::optional<std::size_t> codeLine;
        // The loop runs to the end so that the last match counts: a new entry goes after the last
        // one of its code.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (DeviceText::trimmed(lines[i].text) == ")") closing = i;
            if (lines[i].text.find(codeMark) != std::string::npos) codeLine = i;
        }
        // Required even when the entry will go beside others of its code, and tested before
        // anything is written, so a refused file stays untouched.
        if (!closing) return Error{0, "overlay file is malformed \u2014 no closing ')' found"};
        if (codeLine) {
            // Without a break here, the inserted entry would run on in the same line.
            if (lines[*codeLine].end.empty()) lines[*codeLine].end = "\n";
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*codeLine + 1), entryLine);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*closing),
                         {OverlayLine{"", "\n"}, OverlayLine{FleetRegistry::overlayGroupLine(entry.shortcode), "\n"},
                          entryLine});
        }
    }

    if (auto written = SafeWrite::atomic(joined(std::move(lines)), overlayPath); !written) {
        return Error{0, kWriteFailed + errorText(written.error().code)};
    }
    // The registry reader has the last word on whether the entry counts. A failure at this point
    // comes after the replace, so the new content stays in the file.
    if (FleetRegistry::load(overlayPath).count(key)) return key + " registered in overlay";
    return Error{0, "entry written but failed to re-parse \u2014 check overlay file for syntax errors"};
}

// Works on the overlay file even when a database is set, and compares the key as given, without
// trimming. Only the first matching line goes; a group heading above it stays. False covers an
// unreadable file, an absent key and a failed write alike.
bool FleetRegistryStore::removeOverlayEntry(std::string_view key) const {
    std::lock_guard guard(FileLocks::lock(overlayPath));
    Result<std::vector<OverlayLine>> overlay = readOverlayLines(overlayPath);
    if (!overlay) return false;
    std::vector<OverlayLine>& lines = *overlay;
    const std::string quotedKey = "\"" + std::string(key) + "\"";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.find(quotedKey) == std::string::npos) continue;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        return SafeWrite::atomic(joined(std::move(lines)), overlayPath).ok();
    }
    return false;
}

// One more than the highest number in use for the code, so gaps are not filled: 1, 2 and 5 give 6,
// and an unused code gives 1. Nothing is reserved, so a second call gives the same number until an
// entry is written.
std::int64_t FleetRegistryStore::nextFleetID(std::string_view code) const {
    std::int64_t best = 0;
    for (const auto& [key, entry] : merged()) {
        if (entry.shortcode != code) continue;
        // IDs that are not 64-bit integers are passed over, and negative ones cannot lower the
        // starting 0.
        if (const auto number = signedDecimal(entry.fleetID)) best = std::max(best, *number);
    }
    return best == INT64_MAX ? best : best + 1;
}

std::string FleetRegistryStore::suggestShortcode(std::string_view model) const {
    if (model.empty()) return {};
    std::string compact = DeviceText::removingWhitespace(model);
    // The prefix is tested in lower case but cut from the original spelling, because the lookup
    // below needs the registry key's exact case.
    if (DeviceText::lowercased(compact).rfind("dji", 0) == 0) compact.erase(0, 3);
    const FleetRegistryMap registry = merged();
    if (auto it = registry.find(compact); it != registry.end()) return it->second.shortcode;

    // With no registry entry to copy, the code is built from the full model text: the first letter
    // of each run of ASCII letters, then all the digits. "Alpha Beta 12" gives "ab" and "12", so
    // "ab12"; digits go last even when they come first in the model.
    std::string letters;
    std::string digits;
    for (std::size_t i = 0; i < model.size();) {
        const char c = model[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter) {
            letters += ASCII::lowercased(std::string(1, c));
            while (i < model.size() && ((model[i] >= 'A' && model[i] <= 'Z') || (model[i] >= 'a' && model[i] <= 'z'))) ++i;
        } else if (ASCII::isDigit(c)) {
            while (i < model.size() && ASCII::isDigit(model[i])) digits += model[i++];
        } else {
            ++i;
        }
    }
    // The cut to 6 and the padding to 2 keep the result within the shortcode lengths validate
    // accepts. "7" is padded to "7x", and a model without ASCII letters or digits gives "xx".
    std::string candidate = (letters + digits).substr(0, 6);
    if (candidate.size() >= 2) return candidate;
    return (candidate + "xx").substr(0, 2);
}

// The snapshot alone, without the system file, overlay or database. None means there is no
// snapshot path or no such file, while an empty map means the file exists but could not be read or
// holds no entries.
std::optional<FleetRegistryMap> FleetRegistryStore::valdrisk() const {
    std::error_code ec;
    if (!snapshotPath || !fs::exists(*snapshotPath, ec)) return std::nullopt;
    return FleetRegistry::load(*snapshotPath);
}

}  // namespace ferrow
