/*
 * Builds a Markdown text that describes the files on a mounted card. One recursive walk fills a
 * shared Walk with counts per folder and per type, the first file of each type, the database files
 * and the small files. The report then turns those collections into sections in a fixed order, so
 * the walk has to finish before any section is written. Databases are read with SQL through
 * CardDatabaseCopy, small files by their first bytes, and media files through exiftool and ffprobe
 * when their paths are given. A tool run or database that fails costs its own lines only, and the
 * rest of the report still comes out.
 */
#include "cards/CardProbe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "cards/CardDatabaseCopy.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/Clock.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/UTF8.hpp"

namespace ferrow::CardProbe {

namespace {

namespace fs = std::filesystem;

// The limit is inclusive and one byte short of 256 KiB: a file of 262,143 bytes counts as small,
// one of 262,144 does not.
constexpr std::uint64_t smallFileLimit = 262'143;
constexpr std::size_t previewBytes = 160;
constexpr std::size_t previewedFiles = 12;

// Extensions in these three sets are lower case and without the dot, the form extensionOf returns;
// an entry such as ".db" would never match.
const std::set<std::string> databaseExtensions{"db", "sqlite", "sqlite3"};
const std::set<std::string> previewExclusions{"jpg", "jpeg", "thm"};
const std::set<std::string> identityExtensions{"mp4", "mov", "osv", "lrf", "jpg", "jpeg", "dng",
                                               "raf", "hif", "heic", "srt", "insv", "xml"};

// Starts at zero, so the map's operator[] can create an entry and the walk can add to it at once.
struct Tally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

struct Found {
    std::string path;      // full path
    std::string relative;  // below the volume
    std::uint64_t size = 0;
};

// What one walk collects. A file is counted in both tally maps, but lands in at most one of the
// two lists: databases takes it by extension whatever its size, small only when it is no database.
// The ordered maps also give the report its sorted folder and type lines.
struct Walk {
    std::map<std::string, Tally> folders;
    std::map<std::string, Tally> types;
    std::map<std::string, Found> firstOfType;
    std::vector<Found> databases;
    std::vector<Found> small;
};

// "CLIP.MP4" gives "mp4". A name without a suffix gives "(none)", so such files share one row in
// the type table.
std::string extensionOf(const std::string& name) {
    const std::string suffix = PyPath::suffix(name);
    return suffix.empty() ? "(none)" : ASCII::lowercased(suffix.substr(1));
}

// Every regular file below `folder` (links are never followed).
void walk(const std::string& root, const std::string& relativeFolder, Walk& w) {
    const std::string folder = relativeFolder.empty() ? root : root + "/" + relativeFolder;
    for (const FileWalk::FolderEntry& e : FileWalk::children(folder)) {
        const std::string relative = relativeFolder.empty() ? e.name : relativeFolder + "/" + e.name;
        if (e.isDir) {
            // The skip list holds only at the top of the volume; a folder of the same name deeper
            // down is walked like the others.
            if (relativeFolder.empty() &&
                std::find(skipTop.begin(), skipTop.end(), e.name) != skipTop.end())
                continue;
            walk(root, relative, w);
            continue;
        }
        // Names beginning with "._" are the side files macOS writes on volumes that cannot hold
        // its extended attributes; counting them would double the numbers of the real files.
        if (!e.isFile || e.name.starts_with("._")) continue;
        Found f{folder + "/" + e.name, relative, 0};
        struct stat st {};
        // A file whose lstat fails is still counted, with size 0, and so can also enter the small
        // list.
        if (::lstat(f.path.c_str(), &st) == 0) f.size = static_cast<std::uint64_t>(st.st_size);
        const std::string ext = extensionOf(e.name);
        // The tally belongs to the folder that holds the file directly. Bytes are not added to
        // parent folders, and a folder with only subfolders gets no row.
        Tally& byFolder = w.folders[relativeFolder.empty() ? "/" : relativeFolder];
        byFolder.files += 1;
        byFolder.bytes += f.size;
        Tally& byType = w.types[ext];
        byType.files += 1;
        byType.bytes += f.size;
        if (!w.firstOfType.count(ext)) w.firstOfType[ext] = f;
        if (databaseExtensions.count(ext)) w.databases.push_back(f);
        else if (f.size <= smallFileLimit && !previewExclusions.count(ext)) w.small.push_back(f);
    }
}

// The first bytes of a file, printable ASCII kept and everything else a ".".
std::string preview(const std::string& file) {
    // O_NOFOLLOW refuses a link put in the file's place since the walk, and O_NONBLOCK keeps the
    // open from hanging on a pipe. O_CLOEXEC keeps the descriptor out of the tools started later.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    std::string bytes(previewBytes, '\0');
    std::size_t have = 0;
    // A read may return fewer bytes than asked, so it goes on until 160 are there, the file ends
    // or a read fails; what was read before a failure is kept.
    while (have < previewBytes) {
        const ssize_t n = ::read(fd, bytes.data() + have, previewBytes - have);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(have);
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        // Goes by character, not by byte: "A", a line feed and a two-byte "é" come out as "A..".
        // Line feeds become dots too, so a preview stays on one report line.
        const utf8::Step step = utf8::decode(bytes, i);
        out += step.cp >= 32 && step.cp <= 126 ? static_cast<char>(step.cp) : '.';
        i += static_cast<std::size_t>(step.len);
    }
    return out;
}

std::uint64_t sizeNow(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string cut(const std::string& value) {
    // Sixty characters (code points), then an ellipsis.
    std::size_t i = 0;
    // The size test comes before the count test, so a value of exactly 60 characters returns whole
    // and one of 61 is cut. Stepping by decoded length keeps the cut from splitting a character.
    for (int count = 0; i < value.size(); ++count) {
        if (count == 60) return value.substr(0, i) + "\u2026";
        i += static_cast<std::size_t>(utf8::decode(value, i).len);
    }
    return value;
}

bool byPath(const Found& a, const Found& b) { return UnicodeText::lessThan(a.path, b.path); }

}  // namespace

std::vector<std::string> describeDB(const std::string& file) {
    const CardDatabaseCopy db = CardDatabaseCopy::open(file, "fr-probe-");
    // The copy failure has to be tested first, because the next test catches the remaining
    // failures under a different message.
    if (db.failure() == CardDatabaseCopy::Failure::copy) return {"  (could not copy)"};
    if (db.failure()) return {"  (not a readable SQLite file)"};
    std::vector<std::string> lines;
    for (const auto& row : db.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
        if (row.empty()) continue;
        const std::string& table = row[0];
        // A table name cannot be bound as an SQL parameter, so it goes into the statement text and
        // must be quoted there.
        const std::string name = CardDatabaseCopy::quoted(table);
        const auto count = db.rows("SELECT count(*) FROM " + name);
        std::string columns;
        for (const auto& column : db.rows("PRAGMA table_info(" + name + ")")) {
            // table_info rows begin with column number, name and type, hence the need for three
            // values and the use of 1 and 2. The result reads like "id INTEGER, path TEXT".
            if (column.size() < 3) continue;
            columns += (columns.empty() ? "" : ", ") + column[1] + " " + column[2];
        }
        lines.push_back("  table " + table + ": " + (count.empty() || count[0].empty() ? "?" : count[0][0]) +
                        " row(s) \u2014 " + columns);
        for (const auto& sample : db.rows("SELECT * FROM " + name + " LIMIT 2")) {
            std::string line = "      ";
            for (std::size_t i = 0; i < sample.size(); ++i) line += (i ? " | " : "") + cut(sample[i]);
            lines.push_back(line);
        }
    }
    return lines;
}

std::string report(const std::string& volumePath, const std::optional<std::string>& exiftool,
                   const std::optional<std::string>& ffprobe, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    // Resolves "." and ".." by text alone, without following links. The trailing slashes go next,
    // because paths are joined with "/" later; a bare "/" stays.
    std::string volume = fs::absolute(volumePath, ec).lexically_normal().string();
    if (ec) volume = volumePath;
    while (volume.size() > 1 && volume.back() == '/') volume.pop_back();

    Walk w;
    walk(volume, "", w);
    // Sorted before use, so the twelve previews are the first by path and not the first the walk
    // met.
    std::sort(w.databases.begin(), w.databases.end(), byPath);
    std::sort(w.small.begin(), w.small.end(), byPath);

    std::vector<std::string> lines{"# Card probe \u2014 " + volume,
                                   "generated " + Clock::format("yyyy-MM-dd'T'HH:mm:ss'Z'", Clock::Zone::utc, now),
                                   "", "## Folders (files, bytes)"};
    for (const auto& [folder, t] : w.folders)
        lines.push_back("  " + folder + ": " + std::to_string(t.files) + " file(s), " + std::to_string(t.bytes) +
                        " bytes");
    lines.insert(lines.end(), {"", "## File types"});
    for (const auto& [ext, t] : w.types)
        lines.push_back("  ." + ext + ": " + std::to_string(t.files) + " file(s), " + std::to_string(t.bytes) +
                        " bytes");
    for (const Found& db : w.databases) {
        lines.insert(lines.end(), {"", "## SQLite \u2014 " + db.relative});
        for (std::string& line : describeDB(db.path)) lines.push_back(std::move(line));
    }
    if (!w.small.empty()) {
        lines.insert(lines.end(), {"", "## Small files (first bytes)"});
        for (std::size_t i = 0; i < w.small.size() && i < previewedFiles; ++i) {
            const Found& f = w.small[i];
            // The size is taken anew here, so it can differ from the one the walk counted.
            lines.push_back("  " + f.relative + " (" + std::to_string(sizeNow(f.path)) + " bytes): " + preview(f.path));
        }
    }
    if (exiftool) {
        lines.insert(lines.end(), {"", "## Identity tags of one file per type"});
        for (const auto& [ext, f] : w.firstOfType) {
            if (!identityExtensions.count(ext)) continue;
            const ProcessResult r = ProcessRunner::run(
                *exiftool,
                {"-s", "-G1", "-Make", "-Model", "-SerialNumber", "-BodySerialNumber", "-InternalSerialNumber",
                 "-CameraSerialNumber", "-Encoder", "-Software", "-Firmware", "-LensModel", "-CreateDate",
                 "-DateTimeOriginal", "-OffsetTime", "-VideoFrameRate", "-ImageSize", f.path},
                20);
            // The file's line is added before the result is tested, so a failed exiftool run still
            // shows which file was tried.
            lines.push_back("  [." + ext + "] " + f.relative);
            if (!r.ok()) continue;
            for (const std::string& line : UnicodeText::splitLines(r.stdoutText)) lines.push_back("      " + line);
        }
    }
    if (ffprobe) {
        // One video stands for the card: the first .mov, or the first .mp4 when there is no .mov.
        // Other types get no ffprobe section.
        auto video = w.firstOfType.find("mov");
        if (video == w.firstOfType.end()) video = w.firstOfType.find("mp4");
        if (video != w.firstOfType.end()) {
            // "file:" names the path as a local file, and v:0 limits the answer to the first video
            // stream.
            const ProcessResult r = ProcessRunner::run(
                *ffprobe,
                {"-v", "error", "-select_streams", "v:0", "-show_entries",
                 "stream=codec_name,width,height,r_frame_rate,avg_frame_rate,pix_fmt,bit_rate", "-of", "default=nw=1",
                 "file:" + video->second.path},
                20);
            lines.insert(lines.end(), {"", "## ffprobe \u2014 " + video->second.relative});
            if (r.ok())
                for (const std::string& line : UnicodeText::splitLines(r.stdoutText)) lines.push_back("  " + line);
        }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace ferrow::CardProbe
