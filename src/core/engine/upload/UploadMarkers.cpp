#include "engine/upload/UploadMarkers.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "destinations/RcloneRunner.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow::UploadMarkers {

namespace {

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A folder of its own in the temporary folder, made under a fresh random
// name and removed with what it holds when the object goes.
class MarkerStage {
public:
    static std::optional<MarkerStage> make() {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = tmp && *tmp ? tmp : "/tmp";
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        std::string pattern = folder + "/ferrow-markers-XXXXXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
        return MarkerStage(std::filesystem::path(pattern));
    }
    MarkerStage(MarkerStage&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    MarkerStage& operator=(MarkerStage&&) = delete;
    MarkerStage(const MarkerStage&) = delete;
    MarkerStage& operator=(const MarkerStage&) = delete;
    ~MarkerStage() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit MarkerStage(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The part of `remotePath` below the destination's root `root` (both as
// RcloneTarget::path gives them), when it is a plain relative path: no empty,
// "." or ".." part, no line break. Anything else is not staged.
std::optional<std::string> belowRoot(const std::string& root, const std::string& remotePath) {
    if (root.empty() || remotePath.size() <= root.size() || remotePath.compare(0, root.size(), root) != 0)
        return std::nullopt;
    std::string rest = remotePath.substr(root.size());
    const char last = root.back();
    if (last != '/' && last != ':') {
        if (rest.front() != '/') return std::nullopt;
        rest.erase(0, 1);
    }
    if (rest.empty() || rest.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = rest.find('/', start);
        const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return rest;
}

// A marker in a local folder destination is written there directly, as a
// whole file renamed into place: a tool run for a few bytes costs far more
// than the write (half a second at the end of every run). None for a
// destination that is not a local folder: rclone writes it then. `why`
// receives the reason of a write that failed.
std::optional<bool> writeLocal(const CardSession& session, std::string_view dest, std::string_view name,
                               std::string& why) {
    const auto destination = DestinationCheck::uploadDestination(session);
    if (!destination || !destination->localFolder()) return std::nullopt;
    std::string folder(dest);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const auto path = destination->folderOf(folder);
    if (!path) return std::nullopt;
    const auto written = SafeWrite::atomic(content(name), std::filesystem::path(*path) / std::string(name));
    if (!written) why = written.error().message;
    return written.ok();
}

// Every marker of `targets` in one rclone run from a staged copy of the
// folders below the destination's root; true only when the run copied all
// of them. Logs nothing: the caller tells the outcome; `why` receives the
// reason when the run was made and failed.
bool writeTogether(CardSession& session, const std::vector<MarkerTarget>& targets, std::string_view name,
                   std::string& why) {
    const auto& target = session.settings().rclone;
    if (!target || DestinationCheck::leftItsDrive(session)) return false;  // told per marker
    const std::string root = target->path("");
    std::set<std::string> relatives;
    for (const auto& t : targets) {
        const auto relative = belowRoot(root, markerPath(t.dest, name));
        if (!relative) return false;
        relatives.insert(*relative);
    }
    auto stage = MarkerStage::make();
    if (!stage) return false;
    std::string listed;
    for (const std::string& relative : relatives) {
        const std::filesystem::path file = stage->path() / relative;
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return false;
        // A marker is written again on its own when this run fails: no
        // flush to disk is needed for it.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        const bool written = SafeWrite::writeAll(fd, content(name)).ok();
        if (::close(fd) != 0 || !written) return false;
        listed += relative;
        listed += '\n';
    }
    auto list = ScratchFile::create(listed, ".list");
    if (!list) {
        why = list.error().message;
        return false;
    }
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.stop = session.stopToken();
    const auto result = ProcessRunner::run(
        target->binary, RcloneRunner::copyListedArgs(*target, stage->path().string(), root, list->path()), 60, options);
    if (!result.ok()) why = RcloneRunner::failureText(result.stderrText + result.stdoutText, result.status, result.timedOut);
    return result.ok();
}

// Deletes the "._" files below `folder`, never following a link below it;
// false when a folder could not be read or a file could not be deleted.
bool tidyFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    bool whole = true;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path here = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(here, ec);
        if (ec) {
            whole = false;
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::file_status st = it->symlink_status(ec);
            if (ec) {
                whole = false;
                break;
            }
            if (fs::is_directory(st)) {
                pending.push_back(it->path());
            } else if (fs::is_regular_file(st) && it->path().filename().string().rfind("._", 0) == 0) {
                if (::unlink(it->path().c_str()) != 0 && errno != ENOENT) whole = false;
            }
        }
        if (ec) whole = false;
    }
    return whole;
}

}  // namespace

std::string content(std::string_view name) { return "ferrow " + std::string(name) + "\n"; }

std::string markerPath(std::string_view dest, std::string_view name) {
    std::string out(dest);
    if (!out.empty() && out.back() == '/') out.pop_back();
    out += "/";
    out += name;
    return out;
}

void addSentinel(std::vector<MarkerTarget>& list, const MarkerTarget& target) {
    for (const auto& existing : list)
        if (existing == target) return;
    list.push_back(target);
}

bool writeSentinel(CardSession& session, std::string_view dest, std::string_view name, std::string_view) {
    const std::string remotePath = markerPath(dest, name);
    session.log("Writing sentinel " + std::string(name) + "…", "");
    // Never into a bare mount point on the system disk.
    if (const auto moved = DestinationCheck::leftItsDrive(session)) {
        session.log("Warning: failed to write " + std::string(name) + ": " + *moved, "fail");
        return false;
    }

    std::string why;
    if (const std::optional<bool> local = writeLocal(session, dest, name, why)) {
        if (!*local) session.log("Warning: failed to write " + std::string(name) + ": " + why, "info");
        return *local;
    }

    auto file = ScratchFile::create(content(name), ".sentinel");
    if (!file) {
        session.log("Warning: sentinel error (" + std::string(name) + "): " + file.error().message, "info");
        return false;
    }
    const auto& target = session.settings().rclone;
    if (!target) {
        session.log("Warning: failed to write " + std::string(name) + ": no upload destination configured", "info");
        return false;
    }
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.stop = session.stopToken();
    const auto result =
        ProcessRunner::run(target->binary, RcloneRunner::copytoArgs(*target, file->path(), remotePath), 60, options);
    if (!result.ok()) {
        session.log("Warning: failed to write " + std::string(name) + ": " +
                        RcloneRunner::failureText(result.stderrText + result.stdoutText, result.status, result.timedOut),
                    "info");
        return false;
    }
    return true;
}

bool writeSentinels(CardSession& session, const std::vector<MarkerTarget>& targets, std::string_view name) {
    const auto destination = DestinationCheck::uploadDestination(session);
    // A local folder's markers are each written directly (writeSentinel).
    if (targets.size() > 1 && !(destination && destination->localFolder())) {
        std::string why;
        if (writeTogether(session, targets, name, why)) {
            for (std::size_t i = 0; i < targets.size(); ++i) session.log("Writing sentinel " + std::string(name) + "…", "");
            return true;
        }
        if (!why.empty())
            session.log("Note: writing " + std::string(name) + " to " + std::to_string(targets.size()) +
                            " places at once failed (" + why + ") — each is written on its own",
                        "info");
    }
    // One marker, or the run together failed: each on its own, which tells
    // what became of each.
    bool arrived = true;
    for (const auto& t : targets) arrived = writeSentinel(session, t.dest, name, t.role) && arrived;
    return arrived;
}

std::unique_ptr<Heartbeat> Heartbeat::start(std::shared_ptr<CardSession> session, std::vector<MarkerTarget> targets,
                                            double interval) {
    std::unique_ptr<Heartbeat> beat(new Heartbeat());
    session->post(EngineEvent::Heartbeat{secondsSince1970()});
    StoppableThread& thread = beat->thread_;
    thread.start("heartbeat", [&thread, session = std::move(session), targets = std::move(targets), interval] {
        while (!thread.waitFor(interval)) {
            // A refresh that fails is logged by writeSentinel; the upload goes on.
            (void)writeSentinels(*session, targets, uploading);
            session->post(EngineEvent::Heartbeat{secondsSince1970()});
        }
    });
    return beat;
}

void Heartbeat::stop() { thread_.stop(); }

Heartbeat::~Heartbeat() { stop(); }

int removeAppleDouble(CardSession& session, const std::vector<std::string>& folders) {
    const auto destination = DestinationCheck::uploadDestination(session);
    if (!destination || !destination->localFolder()) return 0;  // only a folder is tidied
    if (DestinationCheck::leftItsDrive(session)) return 0;  // said where the run found it gone
    // Each folder is walked here: a tool run per folder would cost far more
    // than the walk. What each found is told in the folders' order.
    const std::set<std::string> unique(folders.begin(), folders.end());
    int count = 0;
    for (const std::string& folder : unique) {
        const auto path = destination->folderOf(folder);
        if (!path) {
            session.log("Note: could not tidy the ._ files in " + folder, "info");
            continue;
        }
        // A folder of the local target that is not there (no registry drops
        // were ever pushed, say) has nothing to tidy, and is no news.
        struct stat st {};
        if (::stat(path->c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                session.log("Note: could not tidy the ._ files in " + folder, "info");
            continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        if (tidyFolder(*path)) {
            ++count;
        } else {
            session.log("Note: could not tidy the ._ files in " + folder, "info");
        }
    }
    return count;
}

}  // namespace ferrow::UploadMarkers
