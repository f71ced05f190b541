/*
 * Names and claims the folders for kept copies, moves staged folders into them, and words the
 * status row. A folder name is built from the run's stamp and the cleaned title, claim turns it
 * into a directory made on disk, and adopt renames a staged folder to its target and measures it
 * on both sides of the move. Failures in claim and adopt come back as an Error with code 0 and a
 * sentence. The only shared data is the constant colour table.
 */
#include "destinations/LocalCopy.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "destinations/StorageAreaDevice.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/UTF8.hpp"

namespace ferrow::LocalCopy {

namespace {

namespace fs = std::filesystem;

// Titles and typed phrases are handled as code points, so that trimming, replacing and cutting
// cannot split a multi-byte character.
std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto step = utf8::decode(text, i);
        out.push_back(step.cp);
        i += static_cast<std::size_t>(step.len);
    }
    return out;
}

std::string encode(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t c : cps) utf8::append(out, c);
    return out;
}

bool isWhite(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) || c == '\n' || c == '\r'; }

// True for an empty text as well; datePart checks the stamp's length first, so its slices are
// never empty.
bool isDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Expects text that isDigits has accepted, and short enough for an int; there is no overflow
// check. The callers pass two digits at a time.
int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// "20240305-142530" becomes "2024-03-05_14.25.30", while "20241305-142530" comes back unchanged
// because of month 13. The length test must stay first, since the index and the slices after it
// rely on 15 characters. Second 60 is let through for leap seconds.
std::string datePart(std::string_view stamp) {
    if (stamp.size() != 15 || stamp[8] != '-' || !isDigits(stamp.substr(0, 8)) || !isDigits(stamp.substr(9)))
        return std::string(stamp);
    const int month = number(stamp.substr(4, 2)), day = number(stamp.substr(6, 2));
    const int hour = number(stamp.substr(9, 2)), minute = number(stamp.substr(11, 2)),
              second = number(stamp.substr(13, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::string(stamp);
    std::string out;
    out.append(stamp.substr(0, 4)).append("-").append(stamp.substr(4, 2)).append("-").append(stamp.substr(6, 2));
    out.append("_").append(stamp.substr(9, 2)).append(".").append(stamp.substr(11, 2)).append(".");
    out.append(stamp.substr(13, 2));
    return out;
}

// The order of the steps matters: " Roof: north / side. " is trimmed, loses ":" and "/", has its
// gaps joined to "Roof_north_side." and then loses the last dot. The result may be empty, which
// folderName allows for.
std::string cleanTitle(std::string_view title) {
    auto cps = scalars(title);
    // Trim white space and line ends.
    while (!cps.empty() && isWhite(cps.front())) cps.erase(cps.begin());
    while (!cps.empty() && isWhite(cps.back())) cps.pop_back();
    // Drop characters no file name may hold, and control characters.
    std::vector<char32_t> kept;
    for (char32_t c : cps) {
        // A tab or line end inside the title goes here, before the joining step, so it vanishes
        // instead of becoming "_".
        if (c <= 0x1F) continue;
        if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) continue;
        kept.push_back(c);
    }
    // White space runs become one "_".
    std::vector<char32_t> joined;
    // Joining after the removal turns "A / B" into "A_B"; done the other way round it would give
    // "A__B".
    for (std::size_t i = 0; i < kept.size();) {
        if (isWhite(kept[i])) {
            joined.push_back(U'_');
            while (i < kept.size() && isWhite(kept[i])) ++i;
        } else {
            joined.push_back(kept[i++]);
        }
    }
    auto strippable = [](char32_t c) { return c == U'.' || c == U'_' || c == U'-'; };
    while (!joined.empty() && strippable(joined.front())) joined.erase(joined.begin());
    while (!joined.empty() && strippable(joined.back())) joined.pop_back();
    // The limit counts code points, not bytes. The cut can leave a separator at the end, so the
    // end is stripped once more: with "_" in place 60, 59 characters remain.
    if (joined.size() > 60) joined.resize(60);
    while (!joined.empty() && strippable(joined.back())) joined.pop_back();
    return encode(joined);
}

std::string errorText(const std::error_code& ec) { return "FileSystemError: " + ec.message(); }

std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

struct Tally {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
};

// adopt takes this sum before and after its move, so both figures must come from the same walk to
// be comparable.
Tally tally(const fs::path& folder) {
    Tally t;
    for (const auto& f : FileWalk::regularFiles(folder.string())) {
        ++t.count;
        t.bytes += f.size;
    }
    return t;
}

// Serves both directions, colour to text and text to colour, so the two cannot drift apart.
constexpr std::array<std::pair<HUDColor, std::string_view>, 6> kColors{{
    {HUDColor::green, "green"},
    {HUDColor::yellow, "yellow"},
    {HUDColor::blue, "blue"},
    {HUDColor::red, "red"},
    {HUDColor::gray, "gray"},
    {HUDColor::orange, "orange"},
}};

}  // namespace

std::string_view rawValue(HUDColor color) {
    for (const auto& [c, raw] : kColors)
        if (c == color) return raw;
    return "gray";
}

std::optional<HUDColor> hudColorFromRaw(std::string_view raw) {
    for (const auto& [c, text] : kColors)
        if (text == raw) return c;
    return std::nullopt;
}

std::string folderName(std::string_view stamp, std::string_view title) {
    std::string out = datePart(stamp);
    const std::string cleaned = cleanTitle(title);
    if (!cleaned.empty()) out += "-" + cleaned;
    return out;
}

Result<fs::path> claim(const fs::path& repo, std::string_view folder) {
    std::error_code ec;
    fs::create_directories(repo, ec);
    if (ec) return Error{0, errorText(ec)};
    // A folder made by this call is this run's alone: making it fails for
    // every other run, whoever looked first.
    constexpr int kTries = 10000;
    for (int n = 1; n <= kTries; ++n) {
        // The first try uses the plain name, the second adds "-2". The folder must be a relative
        // name, because joining an absolute path would replace the repo.
        const fs::path candidate = repo / (n == 1 ? std::string(folder) : std::string(folder) + "-" + std::to_string(n));
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        // Only a name already taken, by a folder or anything else, leads to the next number. Other
        // errors, such as a read-only volume, end the search at once.
        if (errno != EEXIST) return Error{0, errorText(std::error_code(errno, std::generic_category()))};
    }
    return Error{0, "FileSystemError: no free folder name for " + (repo / std::string(folder)).string()};
}

// The checks that can refuse the move come before the rename, so until then the staged folder
// stays where it was. The target's parent may already have been made by that time.
Result<std::string> adopt(const fs::path& staged, const fs::path& target, std::string_view card, std::string_view session,
                 std::string_view title, std::optional<bool> sameDevice) {
    const fs::path parent = target.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error{0, errorText(ec)};

    bool same = false;
    if (sameDevice) {
        same = *sameDevice;
    } else {
        same = StorageArea::sameDevice(staged, parent);
    }
    // A rename cannot cross file systems, and copying instead would make the second copy this
    // function is meant to avoid.
    if (!same) return Error{0, "the staged copy and " + parent.string() + " are on different volumes — cannot move"};
    // symlink_status does not follow links, so a dangling link also counts as taken. Without this
    // test the rename could silently replace an empty directory.
    if (fs::exists(fs::symlink_status(target, ec))) return Error{0, target.string() + " already exists"};

    const Tally before = tally(staged);

    // The first folder moved under this parent writes the marker; later ones find it and leave its
    // card, session and title as they are.
    if (!fs::exists(fs::symlink_status(parent / marker, ec))) {
        JSONObject m;
        m.set("card", std::string(card));
        m.set("session", std::string(session));
        m.set("mission_title", std::string(title));
        m.set("created", utcNow());
        const auto written = SafeWrite::writeUnique(m.dumps(), parent, ".ferrow-local", "json");
        if (!written) {
            return Error{0, "FileSystemError: could not write " + (parent / marker).string()};
        }
    }

    fs::rename(staged, target, ec);
    if (ec) return Error{0, errorText(ec)};

    // A mismatch is reported but not undone: the folder stays at the target.
    const Tally after = tally(target);
    if (after.count != before.count || after.bytes != before.bytes)
        return Error{0, "moved folder has " + std::to_string(after.count) + " file(s), expected " +
                           std::to_string(before.count)};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f GB kept in place — no second copy",
                  static_cast<double>(before.bytes) / 1073741824.0);
    return std::string(buf);
}

// The first matching state wins: off, then missing, then a failed copy, then low space. A failed
// copy therefore hides a low-space warning.
HUDRow hudStatus(bool enabled, const std::optional<std::string>& path, double freeGB, std::string_view last) {
    if (!enabled || !path) return {"Off", HUDColor::gray};
    const std::string name = fs::path(*path).filename().string();
    std::error_code ec;
    if (!fs::exists(*path, ec)) return {"Missing: " + name, HUDColor::red};
    if (last == "failed") return {"Last copy FAILED", HUDColor::red};
    char gb[64];
    std::snprintf(gb, sizeof gb, "%.0f", freeGB);
    // The comparison uses the exact value, not the rounded text: 19.7 is shown as "20 GB" and
    // still turns the row yellow.
    if (freeGB < warnFreeGB) return {name + " — low space (" + gb + " GB)", HUDColor::yellow};
    return {name + " (" + gb + " GB free)", HUDColor::green};
}

// " stop saving " passes; two spaces between the words do not, as inner spacing is kept. No text
// counts as empty and is refused.
bool confirmPhraseOK(const std::optional<std::string>& typed) {
    auto cps = scalars(typed.value_or(""));
    while (!cps.empty() && isWhite(cps.front())) cps.erase(cps.begin());
    while (!cps.empty() && isWhite(cps.back())) cps.pop_back();
    for (char32_t& c : cps) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
    return encode(cps) == confirmPhrase;
}

}  // namespace ferrow::LocalCopy
