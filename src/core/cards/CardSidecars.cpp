/*
 * Turns the SQLite databases in a card's MISC folder into SidecarIndex values. read() lists the
 * folder and hands each candidate to readIndex(), which opens a copy, takes the family from the
 * file name, then queries the version, the columns of video_info_table and last the clip rows. A
 * clip is kept only when its file name is also in clipNames. A database that fails to open is left
 * out, while one without a video table still yields an index, just without clips.
 */
#include "cards/CardSidecars.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "cards/CardDatabaseCopy.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"

namespace ferrow::CardSidecars {

namespace {

// A plain decimal integer ("-" allowed in front); anything else is 0.
std::int64_t integer(const std::string& text) {
    if (text.empty()) return 0;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return 0;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!ASCII::isDigit(text[i])) return 0;
        const int digit = text[i] - '0';
        // Tested before multiplying, so the value cannot overflow: 9223372036854775807 is kept and
        // one more gives 0. As the sign is applied last, the lowest 64-bit value gives 0 too.
        if (value > (INT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return text[0] == '-' ? -value : value;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool allOf(std::string_view text, bool (*test)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool isAlnum(char c) { return ASCII::isDigit(c) || (c >= 'a' && c <= 'z'); }

}  // namespace

std::pair<SidecarIndex::Family, std::string> family(const std::string& fileName) {
    const std::string name = ASCII::lowercased(fileName);
    if (name == "dji_finfo.db") return {SidecarIndex::Family::goggles, ""};
    if (name.size() > 5 && name.ends_with(".db")) {
        const std::string_view stem = std::string_view(name).substr(0, name.size() - 3);
        // "fc3582.db" gives the module code "FC3582", and "wm169_edcf.db" gives "WM169" through
        // the next test. allOf refuses an empty text, so "_edcf.db" stays unknown.
        if (stem.starts_with("fc") && allOf(stem.substr(2), ASCII::isDigit))
            return {SidecarIndex::Family::aircraft, ASCII::uppercased(fileName.substr(0, fileName.size() - 3))};
        if (stem.ends_with("_edcf") && allOf(stem.substr(0, stem.size() - 5), isAlnum))
            return {SidecarIndex::Family::aircraft, ASCII::uppercased(std::string(stem.substr(0, stem.size() - 5)))};
    }
    return {SidecarIndex::Family::unknown, ""};
}

std::optional<SidecarIndex> readIndex(const std::string& file, const std::set<std::string>& clipNames) {
    const CardDatabaseCopy db = CardDatabaseCopy::open(file, "fr-sidecar-");
    if (db.failure()) return std::nullopt;

    SidecarIndex index;
    index.file = lastComponent(file);
    std::tie(index.family, index.moduleCode) = family(index.file);

    const auto version = db.rows("SELECT version FROM version_table LIMIT 1");
    if (!version.empty() && !version[0].empty()) index.version = integer(version[0][0]);

    std::set<std::string> columns;
    for (const auto& row : db.rows("PRAGMA table_info(video_info_table)"))
        if (row.size() >= 2) columns.insert(row[1]);
    if (columns.empty()) return index;

    // A column the table lacks is selected as a constant, 0 or an empty text, so a row has nine
    // fields whatever the table holds and the fixed positions row[1] to row[8] below stay right.
    // The left join keeps index rows that have no video row.
    std::string sql = "SELECT g.file_name";
    for (const char* column : {"duration", "frame_num", "frame_den", "resolution_width", "resolution_height",
                               "slowmotion_rate", "encode_format"})
        sql += columns.count(column) ? std::string(", v.") + column : std::string(", 0");
    sql += columns.count("model_name") ? ", v.model_name" : ", ''";
    sql += " FROM gis_info_table g LEFT JOIN video_info_table v ON v.ID = g.video_index";

    for (const auto& row : db.rows(sql)) {
        if (row.size() < 9) continue;
        // entries counts each full row, matched just those whose file is on the card. The model
        // name is taken before that test, so an index whose clips are all gone can still tell it.
        ++index.entries;
        const std::string name = lastComponent(row[0]);
        if (index.modelName.empty()) index.modelName = row[8];
        if (!clipNames.count(name)) continue;
        ++index.matched;
        // Keyed by the bare file name: when two rows share a name the later one replaces the clip,
        // though matched has counted both.
        index.clips[name] = SidecarClip{name,
                                        integer(row[1]),
                                        integer(row[2]),
                                        integer(row[3]),
                                        integer(row[4]),
                                        integer(row[5]),
                                        integer(row[6]),
                                        integer(row[7])};
    }
    return index;
}

CardSidecarInfo read(const std::string& cardRoot, const std::set<std::string>& clipNames) {
    CardSidecarInfo info;
    // A linked MISC folder could lead off the card: only a real one is read.
    const std::string misc = cardRoot + "/MISC";
    struct stat st {};
    if (::lstat(misc.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return info;
    for (const auto& entry : FileWalk::children(misc)) {
        const std::string lower = ASCII::lowercased(entry.name);
        // On macOS, names starting with "._" are companion files holding metadata, not databases.
        if (!lower.ends_with(".db") || entry.name.starts_with("._")) continue;
        if (auto index = readIndex(misc + "/" + entry.name, clipNames)) info.indexes.push_back(std::move(*index));
    }
    return info;
}

std::string deviceClass(const CardSidecarInfo& info) { return info.deviceClass(); }

std::string sourceIndex(const CardSidecarInfo& info) { return info.sourceIndex(); }

std::string history(const CardSidecarInfo& info) { return info.history(); }

}  // namespace ferrow::CardSidecars
