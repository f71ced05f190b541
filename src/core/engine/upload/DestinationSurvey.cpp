#include "engine/upload/DestinationSurvey.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <system_error>
#include <string>
#include <vector>

#include "destinations/RcloneNames.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/shared/CardFiles.hpp"
#include "engine/records/CardSession.hpp"
#include "destinations/UploadDestination.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "foundation/ScratchFile.hpp"
#include "engine/records/CardWipe.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"
#include "engine/copy/FolderFindings.hpp"

namespace ferrow::DestinationSurvey {

namespace {

namespace fs = std::filesystem;

// Bounds one listing: comparing files already there reads them.
constexpr double kTimeout = 86400;
// Date folders tried after the run's own ("-2" … "-99").
constexpr int kLastSuffix = 99;

// What one destination folder holds of a list of files.
struct Look {
    bool listed = false;                 // rclone reported on every file
    std::vector<std::string> differing;  // same name, other content
    std::uint64_t bytesToSend = 0;       // files not there yet (or not reported)
};

std::uint64_t sizeOf(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// True when nothing at all stands at `path` (not even a link).
bool absent(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// rclone's one-way check of the listed files with "--combined": one line
// per file, "=" same, "*" different, "+" not there, "!" not readable.
Look look(CardSession& session, const fs::path& parent, const std::string& dst, const std::vector<std::string>& files) {
    Look result;
    const auto destination = UploadDestination::of(*session.settings().rclone);
    // A local folder that is not there yet holds nothing under any name:
    // every staged file is still to go, and no tool run is needed to say so.
    const std::optional<std::string> folder = destination->folderOf(dst);
    if (folder && absent(*folder)) {
        for (const auto& f : files)
            if (CardFiles::isPlainFile(parent / f)) result.bytesToSend += sizeOf(parent / f);
        result.listed = true;
        return result;
    }
    const auto text = LaneUpload::filesFromText(files, destination->names());
    if (!text) return result;
    auto list = ScratchFile::create(*text, ".files-from");
    auto combined = ScratchFile::create("", ".combined");
    if (!list || !combined) return result;

    std::vector<std::string> args = RcloneRunner::checkArgs(*session.settings().rclone, parent.string(), dst, list->path());
    args.push_back("--combined");
    args.push_back(combined->path());
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*session.settings().rclone);
    options.mergeStderr = true;
    options.handle = session.child();
    const ProcessResult run = ProcessRunner::run(session.settings().rclone->binary, args, kTimeout, options);
    if (run.timedOut) return result;

    std::map<std::string, char> state;
    const auto read = SafeWrite::readFile(combined->path());
    if (read.status != SafeWrite::ReadStatus::ok) return result;
    std::size_t start = 0;
    while (start < read.bytes.size()) {
        std::size_t end = read.bytes.find('\n', start);
        if (end == std::string::npos) end = read.bytes.size();
        if (end - start > 2 && read.bytes[start + 1] == ' ')
            state[RcloneNames::unlisted(std::string_view(read.bytes).substr(start + 2, end - start - 2))] =
                read.bytes[start];
        start = end + 1;
    }
    result.listed = true;
    // In a local folder, a differing file that is the start of ours is what
    // an upload of ours cut short; it goes, and ours takes its place.
    for (auto& [file, mark] : state) {
        if (mark != '*' || !folder) continue;
        const fs::path there = fs::path(*folder) / file;
        std::error_code ec;
        if (!unfinishedCopy(there, parent / file) || !fs::remove(there, ec)) continue;
        session.log("Removed an unfinished copy of " + file + " at " + dst + " (an upload cut short) — it goes up whole.",
                    "info");
        mark = '+';
    }
    for (const auto& f : files) {
        const auto it = state.find(f);
        if (it == state.end() && !CardFiles::isPlainFile(parent / f)) continue;  // not staged: nothing to send
        const char mark = it == state.end() ? '!' : it->second;
        if (mark == '*') result.differing.push_back(f);
        if (mark != '=') result.bytesToSend += sizeOf(parent / f);
        if (mark != '=' && mark != '*' && mark != '+') result.listed = false;
    }
    return result;
}

}  // namespace

Chosen survey(CardSession& session, const fs::path& src, const fs::path& localDCIM, const FolderFindings& found) {
    if (!session.settings().rclone || session.settings().layout != DestinationLayout::receiving) return {};
    const auto [lanes, whole] = LaneUpload::routedLanes(session, found);
    const LaneUpload::LaneMap lists = LaneUpload::uploadLists(session, found, localDCIM, lanes, whole);
    const std::string name = localDCIM.filename().string();

    std::string date = session.date();
    for (int suffix = 2;; ++suffix) {
        std::uint64_t bytes = 0;
        bool listed = true;
        std::string taken;  // a destination folder holding other footage
        std::vector<std::string> differing;
        for (const auto& [lane, files] : lists) {
            const std::string dst = DestinationCheck::destinationIn(session, src, lane, date);
            const Look found = look(session, localDCIM.parent_path(), dst, files);
            bytes += found.bytesToSend;
            listed = listed && found.listed;
            if (!found.differing.empty() && taken.empty()) {
                taken = dst;
                differing = found.differing;
            }
        }
        if (taken.empty() || suffix > kLastSuffix) {
            if (!listed) {
                session.log("Note: " + DestinationCheck::label(session.settings()) + " could not be listed before " +
                                name + "/ goes up — nothing there is replaced all the same.",
                            "info");
            }
            return {date, listed ? std::optional<std::uint64_t>(bytes) : std::nullopt};
        }
        const std::string next = session.date() + "-" + std::to_string(suffix);
        session.log("DESTINATION ⚠ " + taken + " already holds " + std::to_string(differing.size()) +
                        " file(s) of other footage under the same names (" + CardWipe::describe(differing, 5) +
                        ") — " + name + "/ goes to " + next + " instead, so nothing there is replaced.",
                    "fail");
        session.jlog("destination_taken", {{"dcim", name},
                                           {"dest", taken},
                                           {"files", static_cast<std::int64_t>(differing.size())},
                                           {"date_folder", next}});
        date = next;
    }
}

bool unfinishedCopy(const fs::path& there, const fs::path& ours) {
    std::ifstream a(there, std::ios::binary), b(ours, std::ios::binary);
    if (!a || !b || sizeOf(there) >= sizeOf(ours)) return false;
    std::vector<char> x(1 << 16), y(1 << 16);
    for (;;) {
        a.read(x.data(), static_cast<std::streamsize>(x.size()));
        const std::streamsize n = a.gcount();
        if (n == 0) return a.eof();
        b.read(y.data(), n);
        if (b.gcount() != n || !std::equal(x.begin(), x.begin() + n, y.begin())) return false;
    }
}

}  // namespace ferrow::DestinationSurvey
