/*
 * Works out where a card's staging copy goes and makes sure it has room before copying starts.
 * prepare() sizes the card, checks the cache drive, creates the folder, subtracts what need not be
 * copied, and books the space in the reservations that runs share. If the room is short it tries
 * to relocate the staging root, then measures and books again. stagingPath() and
 * findResumableStaging() build on one folder layout, so a later run can find an earlier copy.
 */
#include "engine/copy/StagingFolder.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <system_error>
#include <vector>

#include "engine/shared/CardFiles.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/copy/Pass2Marker.hpp"
#include "engine/copy/StagingRelocation.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathComponent.hpp"
#include "foundation/SizeFigures.hpp"
#include "platform/StatVFS.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "destinations/StorageArea.hpp"
#include "platform/VolumesRoot.hpp"

namespace fs = std::filesystem;

namespace ferrow::StagingFolder {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Empty parts are dropped, so "/a//b/" gives "a" and "b"; doubled or trailing slashes change
// neither the depth nor the last name.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// The folders between the mount and the DCIM folder, in order.
std::vector<std::string> parentsBelowMount(const CardSession& session, const fs::path& src) {
    // Only depths are compared, so src must lie under the mount. For the mount "/Volumes/C" (depth
    // 2) and "/Volumes/C/X/DCIM", dropping "DCIM" leaves three parts, and the result is "X". A
    // DCIM folder directly on the mount gives an empty list.
    const std::size_t mountDepth = components(session.mount().string()).size();
    std::vector<std::string> parts = components(src.string());
    if (!parts.empty()) parts.pop_back();
    if (parts.size() <= mountDepth) return {};
    return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(mountDepth), parts.end());
}

std::string dcimName(const fs::path& src) {
    const std::vector<std::string> parts = components(src.string());
    return parts.empty() ? std::string() : parts.back();
}

bool createFolder(CardSession& session, const fs::path& staging) {
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (!ec && fs::is_directory(staging, ec)) return true;
    // No error but no folder either: the log line still needs a reason, so one is supplied.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    session.log("ABORT \u2014 cannot create staging directory " + staging.string() + ": " + ec.message(), "fail");
    return false;
}

// The large-card threshold in bytes; none when it cannot be one (negative,
// or beyond what 64 bits hold), so that no card counts as large.
std::optional<std::uint64_t> largeCardBytes(int thresholdGB) {
    if (thresholdGB < 0) return std::nullopt;
    const std::uint64_t gb = static_cast<std::uint64_t>(thresholdGB);
    if (gb > (std::numeric_limits<std::uint64_t>::max() >> 30)) return std::nullopt;
    // One GB here is 2^30 bytes: 256 gives 274,877,906,944. A threshold of 0 gives 0, which every
    // card reaches.
    return gb << 30;
}

}  // namespace

std::string cardFolderName(std::string_view card) {
    // A name of which nothing is left becomes "_", since an empty component would drop the card's
    // level from the path and put its dates directly under the staging root.
    std::string name = PathComponent::sanitize(card);
    return name.empty() ? std::string("_") : name;
}

fs::path stagingPath(const CardSession& session, const fs::path& src) {
    // The layout is root, card, date, then the folders above DCIM on the card, so that two DCIM
    // folders under different parents do not share a staging folder. findResumableStaging()
    // rebuilds this layout and must change with it.
    fs::path path = session.settings().stagingRoot / cardFolderName(session.card()) / session.date();
    for (const std::string& part : parentsBelowMount(session, src)) path /= part;
    return path;
}

std::optional<fs::path> findResumableStaging(const CardSession& session, const fs::path& src,
                                             std::string_view fingerprint) {
    const fs::path cardFolder = session.settings().stagingRoot / cardFolderName(session.card());
    const std::vector<std::string> parents = parentsBelowMount(session, src);
    const std::string dcim = dcimName(src);
    const std::vector<FileWalk::FolderEntry> entries = FileWalk::children(cardFolder.string());
    // Each folder of the card stands in for the date of stagingPath(). The listing is walked from
    // its end, so of several matches the last listed wins.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->isDir) continue;
        fs::path candidate = cardFolder / it->name;
        for (const std::string& part : parents) candidate /= part;
        // Both are required: the DCIM folder must be there, and the marker must match this card's
        // fingerprint, or another card's content could be resumed.
        if (FileWalk::entryExists(candidate / dcim) && Pass2Marker::matches(candidate, dcim, fingerprint)) return candidate;
    }
    return std::nullopt;
}

std::uint64_t treeBytes(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const WalkedFile& f : FileWalk::regularFiles(folder.string())) total += f.size;
    return total;
}

std::uint64_t cardBytes(CardSession& session, const fs::path& src) {
    std::uint64_t total = 0;
    for (const WalkedFile& f : session.walks().walk(src.string())->files) total += f.size;
    return total;
}

std::uint64_t freeBytes(const fs::path& path) {
    fs::path p = path;
    // The folder may not have been made yet, so its nearest existing ancestor is measured. A
    // relative path that runs out of parents ends up as "/".
    while (!FileWalk::entryExists(p) && p != "/" && !p.empty()) {
        fs::path parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    if (p.empty()) p = "/";
    const auto st = StatVFS::bounded(p.string());
    // A volume that cannot be measured counts as full, so prepare() does not start a copy there
    // while anything is left to copy.
    return st ? StatVFS::availableBytes(*st) : 0;
}

std::uint64_t availableBytes(const CardSession& session, const fs::path& folder) {
    // A probe in the settings, when set, replaces the measuring of the volume.
    const std::uint64_t free =
        session.settings().freeBytesProbe ? session.settings().freeBytesProbe(folder) : freeBytes(folder);
    const std::uint64_t outstanding =
        session.settings().reservations->outstanding(folder, &session, [](const fs::path& dir) { return treeBytes(dir); });
    // Guards the unsigned subtraction: with 10 GB free and 12 GB outstanding the result is 0, not
    // a huge number.
    return outstanding > free ? 0 : free - outstanding;
}

std::uint64_t skippedBytes(const FolderFindings& found, const fs::path& src) {
    std::uint64_t total = 0;
    for (const std::string& rel : found.skippedDuplicates) {
        struct stat st {};
        // A file that cannot be read here adds nothing, which leaves the space asked for larger
        // rather than smaller.
        if (::stat((src / rel).c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

// What is still to be copied into the staging folder: the card's files less
// the skipped duplicates and less what an earlier run already copied there.
// Without the card's walk, the card bytes less the skipped duplicates.
std::uint64_t stillToCopy(const FolderFindings& found, const fs::path& src, const fs::path& staging,
                          std::uint64_t cardBytes) {
    // The copy sits in a folder of the DCIM folder's own name inside the staging folder, so that
    // is where files already copied are looked for.
    if (found.cardFiles) return CardFiles::bytesToCopy(staging / dcimName(src), *found.cardFiles, found.skippedDuplicates);
    const std::uint64_t skippedTotal = skippedBytes(found, src);
    return skippedTotal < cardBytes ? cardBytes - skippedTotal : cardBytes;
}

// Each empty result follows an "ABORT" line in the log, so the caller need not explain it again.
// The settings' reservations must be set before the call.
std::optional<Prepared> prepare(CardSession& session, const fs::path& src, const FolderFindings& found) {
    Prepared prepared;
    prepared.cardBytes = cardBytes(session, src);

    if (const auto threshold = largeCardBytes(session.settings().largeCardThresholdGB);
        threshold && prepared.cardBytes >= *threshold) {
        // This is the volume's free space without other runs' bookings taken off, and the answer
        // to the question is not used here.
        const std::uint64_t free = freeBytes(session.settings().stagingRoot);
        (void)session.questions().ask(question::LargeCard{session.card(), static_cast<double>(prepared.cardBytes) / kGiB,
                                                         static_cast<double>(free) / kGiB});
    }

    // The cache drive is asked for again as the folder is made: unmounted
    // since the card arrived, its mount-point folder would take the copy
    // onto the system disk, where the drive hides it once mounted again.
    if (const std::optional<DriveIdentity>& drive = session.settings().stagingDrive;
        drive && !StorageArea::onItsDrive(session.settings().stagingRoot, drive, VolumesRoot::roots())) {
        session.log("ABORT \u2014 the cache drive " + drive->mountPoint +
                        " is not mounted any more. Nothing was copied or erased; connect it, or choose another under "
                        "Settings \u2192 General, and insert the card again.",
                    "fail");
        return std::nullopt;
    }
    fs::path staging = stagingPath(session, src);
    if (!createFolder(session, staging)) return std::nullopt;

    // The staging folder now exists and may hold files of an earlier run, which lower the figure.
    std::uint64_t needed = stillToCopy(found, src, staging, prepared.cardBytes);
    StagingReservations& reservations = *session.settings().reservations;
    // The booking counts what the staging folder will hold in the end, since
    // other runs see it less what the folder already holds.
    const auto book = [&] { reservations.reserve(&session, staging, needed + treeBytes(staging)); };

    std::uint64_t available = 0;
    {
        // Measuring and booking share one lock. Otherwise two runs that each need 60 GB could both
        // see the same 100 GB free and both go ahead.
        auto booking = reservations.lockForBooking();
        available = availableBytes(session, staging);
        if (available >= needed) {
            // With 40 GB still to copy and 60 GB already in the folder, 100 GB are booked, of
            // which other runs see 40 GB as outstanding.
            book();
            prepared.neededBytes = needed;
            prepared.staging = staging;
            return prepared;
        }
    }

    // Too little room: look for another place. No lock is held meanwhile,
    // because the pilot may be asked.
    if (const auto root = StagingRelocation::relocateStaging(session, needed, available)) {
        // stagingPath() takes the root from the session's settings, so the new root has to be set
        // before the path is built again.
        session.setStagingRoot(*root);
        staging = stagingPath(session, src);
        if (!createFolder(session, staging)) return std::nullopt;
        // Counted again, because the new place may hold other files of an earlier run than the old
        // one did.
        needed = stillToCopy(found, src, staging, prepared.cardBytes);
    }

    {
        // Measured afresh even when no other place was found: while no lock was held, other runs
        // may have booked space or given it back, so the earlier figure no longer decides.
        auto booking = reservations.lockForBooking();
        available = availableBytes(session, staging);
        book();
    }
    prepared.neededBytes = needed;
    if (available < needed) {
        const auto [freeFigure, neededFigure] = SizeFigures::distinct(available, needed, kGiB);
        session.log("ABORT \u2014 the cache drive has " + freeFigure + " GB free but " + session.card() +
                        " contains " + neededFigure +
                        " GB.  Choose a cache drive with more free space (the card was not changed).",
                    "fail");
        return std::nullopt;
    }
    // Set only once the room is known to suffice.
    prepared.staging = staging;
    return prepared;
}

}  // namespace ferrow::StagingFolder
