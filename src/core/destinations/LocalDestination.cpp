/*
 * Decides whether a chosen folder can receive a card's files, and words the reason when it cannot.
 * validate expands the path and runs check under a time limit; check looks at the path, asks probe
 * for the file system's type, room and write flag, and then proves write access with a small test
 * file. Refusals are built as Failure values, which turn themselves into an errno code and a
 * sentence for the pilot. One function maps file system names to a Kind, both for probing and for
 * the mount-table lookup used when the folder does not answer.
 */
#include "destinations/LocalDestination.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "foundation/ASCII.hpp"
#include "foundation/SizeFigures.hpp"
#include "foundation/BoundedCall.hpp"
#include "platform/MountTable.hpp"
#include "platform/StatVFS.hpp"

namespace ferrow::LocalDestination {

namespace {

struct KindRow {
    Kind kind;
    std::string_view raw;
    std::string_view label;
    bool network;
};

// The row for "other" must stay last, because row() falls back to the last one. The network flag
// selects the advice given when writing is refused.
constexpr std::array<KindRow, 11> kKinds = {{
    {Kind::apfs, "apfs", "a Mac disk (APFS)", false},
    {Kind::hfs, "hfs", "a Mac disk (HFS+)", false},
    {Kind::exfat, "exfat", "an exFAT disk", false},
    {Kind::fat, "fat", "a FAT disk", false},
    {Kind::ntfs, "ntfs", "an NTFS disk", false},
    {Kind::nfs, "nfs", "an NFS network share", true},
    {Kind::smb, "smb", "an SMB network share", true},
    {Kind::afp, "afp", "an AFP network share", true},
    {Kind::webdav, "webdav", "a WebDAV share", true},
    {Kind::icloud, "icloud", "a cloud drive", false},
    {Kind::other, "other", "this folder", false},
}};

const KindRow& row(Kind kind) {
    for (const auto& r : kKinds)
        if (r.kind == kind) return r;
    return kKinds.back();
}

// HOME wins over the password database, so a changed environment is respected. The result is empty
// when neither gives a folder, and kind() has to cope with that.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// With HOME at "/home/a", "~/x" becomes "/home/a/x", the slash coming from the input. The form
// "~name/x" is not expanded and stays as typed.
std::string expandTilde(std::string_view path) {
    if (path == "~") return homeFolder();
    if (path.substr(0, 2) == "~/") return homeFolder() + std::string(path.substr(1));
    return std::string(path);
}

bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// Eight hex digits give about 4.3 billion names, so leftovers or parallel checks in one folder
// hardly ever meet; O_EXCL in check settles the rare clash.
std::string randomTag() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(kHex[rd() % 16]);
    return out;
}

// An empty result means that no mount entry holds the path; kind() then gives "other" unless the
// path itself decides.
std::string fsTypeOf(const std::string& path) {
    const auto entries = MountTable::visible(MountTable::current());
    if (auto entry = MountTable::entryFor(entries, path)) return entry->fsType;
    return {};
}

}  // namespace

std::string_view rawValue(Kind kind) { return row(kind).raw; }

std::string_view label(Kind kind) { return row(kind).label; }
bool isNetwork(Kind kind) { return row(kind).network; }

// The visitor needs an overload for each alternative of the value, so a new failure type does not
// compile until it has a sentence here and a code in error().
std::string Failure::message() const {
    struct Visitor {
        std::string operator()(const Missing& f) const {
            return "The folder “" + f.path +
                   "” isn't there. If it is on a network share or an external disk, connect or mount it, then try again.";
        }
        std::string operator()(const NotADirectory& f) const {
            return "“" + f.path + "” is a file, not a folder. Choose a folder.";
        }
        std::string operator()(const ReadOnly& f) const {
            return "This folder is read-only (" + std::string(label(f.kind)) +
                   "). Pick a folder you can write to, or remount the disk with write access.";
        }
        std::string operator()(const PermissionDenied& f) const {
            // On a share the server has a say in write access, so the advice is about the login
            // and the mount rather than about folder permissions.
            if (isNetwork(f.kind))
                return "The system won't let Ferrow write to this share. Check that you are logged in to it with write "
                       "access, and that the share is mounted writable for your user.";
            return "The system won't let Ferrow write here. Open the folder's permissions in the file manager and "
                   "give your user write access, or choose another folder.";
        }
        std::string operator()(const NoSpace& f) const {
            // Negative amounts are raised to 0 before the cast, because as an unsigned number -1
            // would read as an enormous size.
            const auto [free, needed] = SizeFigures::distinct(static_cast<std::uint64_t>(std::max<std::int64_t>(f.free, 0)),
                                                              static_cast<std::uint64_t>(std::max<std::int64_t>(f.needed, 0)),
                                                              1e9);
            return "Not enough free space: " + free + " GB free, " + needed + " GB needed for this card.";
        }
        std::string operator()(const TimedOut& f) const {
            return "The folder didn't answer in time (" + std::string(label(f.kind)) +
                   "). A stalled or sleeping network share looks like this — reconnect to it and try again. "
                   "Nothing was copied or erased.";
        }
        std::string operator()(const WriteFailed& f) const {
            return "Couldn't write a test file to the folder: " + f.text;
        }
        std::string operator()(const IsOffloadStorage& f) const {
            return "“" + f.path + "” is where Ferrow keeps its own working files. Choose a different folder.";
        }
        std::string operator()(const Empty&) const { return "Choose a folder first."; }
    };
    return std::visit(Visitor{}, value);
}

// Callers can tell the refusals apart by errno value, except that a folder of Ferrow's own and an
// empty choice share EINVAL.
Error Failure::error() const {
    struct Code {
        int operator()(const Missing&) const { return ENOENT; }
        int operator()(const NotADirectory&) const { return ENOTDIR; }
        int operator()(const ReadOnly&) const { return EROFS; }
        int operator()(const PermissionDenied&) const { return EACCES; }
        int operator()(const NoSpace&) const { return ENOSPC; }
        int operator()(const TimedOut&) const { return ETIMEDOUT; }
        int operator()(const WriteFailed&) const { return EIO; }
        int operator()(const IsOffloadStorage&) const { return EINVAL; }
        int operator()(const Empty&) const { return EINVAL; }
    };
    return Error{std::visit(Code{}, value), message()};
}

Kind kind(std::string_view fsType, std::string_view path, std::string_view home) {
    const std::string h(home);
    for (const std::string& prefix : {h + "/Library/Mobile Documents", h + "/Library/CloudStorage/iCloud"}) {
        // The path decides before the file system type, since such a folder lies on an ordinary
        // disk and would otherwise be named after it. With an empty home the prefixes would start
        // at "/Library", hence the test. The comparison is a plain prefix, so names that continue
        // after "iCloud" match too.
        if (!h.empty() && path.substr(0, prefix.size()) == prefix) return Kind::icloud;
    }
    // Linux names as the mount table gives them, beside the Mac ones: a
    // FUSE block mount ("fuseblk") is how ntfs-3g mounts an NTFS drive; the
    // Linux-native and other FUSE file systems have no kind of their own.
    const std::string t = ASCII::lowercased(fsType);
    if (t == "apfs") return Kind::apfs;
    if (t == "hfs" || t == "hfsplus") return Kind::hfs;
    if (t == "exfat") return Kind::exfat;
    if (t == "msdos" || t == "fat" || t == "fat32" || t == "vfat") return Kind::fat;
    if (t == "ntfs" || t == "ntfs3" || t == "ufsd_ntfs" || t == "fuseblk") return Kind::ntfs;
    if (t == "nfs" || t == "nfs4") return Kind::nfs;
    if (t == "smbfs" || t == "cifs" || t == "smb3") return Kind::smb;
    if (t == "afpfs") return Kind::afp;
    if (t == "webdav" || t == "davfs" || t == "fuse.davfs") return Kind::webdav;
    return Kind::other;
}

// Gives no result when the file system query fails. It asks the folder's own file system and can
// block on a stalled share, which is why validate reaches it only through the bounded worker.
std::optional<Info> probe(const std::string& path) {
    struct statvfs sv {};
    if (StatVFS::query(path, sv) != 0) return std::nullopt;
    Info info;
    info.kind = kind(fsTypeOf(path), path, homeFolder());
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize: 1000000 blocks of 4096 bytes are 4096000000 bytes free.
    const auto free = static_cast<unsigned long long>(sv.f_bavail) * static_cast<unsigned long long>(sv.f_frsize);
    // Volumes reporting more than a signed 64-bit number can hold are capped, so the figure never
    // turns negative.
    info.freeBytes = free > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(free);
    info.readOnly = (sv.f_flag & ST_RDONLY) != 0;
    return info;
}

// Links are followed, so the answer describes the file system of the link's target. None means
// that the path could not be examined.
std::optional<FileSystemID> fileSystemOf(const std::string& path) {
    struct statx sx {};
    unsigned int mask = STATX_BASIC_STATS;
#ifdef STATX_MNT_ID
    // Asked for only where the system headers know this field, so the code also builds with older
    // ones.
    mask |= STATX_MNT_ID;
#endif
    if (::statx(AT_FDCWD, path.c_str(), 0, mask, &sx) != 0) return std::nullopt;
    FileSystemID id;
    // The major number fills the upper 32 bits and the minor the lower: device 8:1 becomes
    // 34359738369. Two different devices cannot share a value.
    id.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
#ifdef STATX_MNT_ID
    // The kernel reports in stx_mask which fields it filled in. Without this bit the mount ID
    // stays at its default instead of taking a meaningless number.
    if (sx.stx_mask & STATX_MNT_ID) id.mountID = sx.stx_mnt_id;
#endif
    return id;
}

Kind probeKindWithoutIO(const std::string& path, const std::vector<MountEntry>& mounts) {
    // The mount point that holds the path by whole components, the deepest
    // one winning: "/media/NAS" does not hold "/media/NAS2/x", and a share
    // mounted inside another mount is the share.
    const MountEntry* best = nullptr;
    for (const auto& e : mounts) {
        const std::string& mp = e.mountPoint;
        // The root is a case of its own: its mount point already ends in "/", so the test for a
        // slash after the prefix would fail for "/home".
        const bool holds = path == mp || mp == "/" ||
                           (path.size() > mp.size() && path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/');
        // At equal length the later entry in the list wins.
        if (holds && (!best || mp.size() >= best->mountPoint.size())) best = &e;
    }
    // Works on the given table and the text of the path alone, so a hanging mount cannot stall it.
    return best ? kind(best->fsType, path, homeFolder()) : Kind::other;
}

Kind probeKindWithoutIO(const std::string& path) {
    return probeKindWithoutIO(path, MountTable::visible(MountTable::current()));
}

// The order runs from cheap to costly: the avoided folders are compared as text before the disk is
// touched, and the test file is written only when everything else has passed. A path is refused
// when it equals an avoided folder or lies below it, by whole components, so avoiding "/data/a"
// still allows "/data/ab".
Result<Info> check(const std::string& path, std::int64_t neededBytes, const std::vector<std::string>& avoiding) {
    for (const auto& avoid : avoiding) {
        // An empty entry would otherwise match every absolute path, as the slash at its start
        // would pass for a component border.
        if (avoid.empty()) continue;
        if (path == avoid || (path.size() > avoid.size() && path.compare(0, avoid.size(), avoid) == 0 &&
                              path[avoid.size()] == '/'))
            return Failure{Failure::IsOffloadStorage{path}}.error();
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Failure{Failure::Missing{path}}.error();
    if (!S_ISDIR(st.st_mode)) return Failure{Failure::NotADirectory{path}}.error();
    const auto info = probe(path);
    if (!info) return Failure{Failure::Missing{path}}.error();
    if (info->readOnly) return Failure{Failure::ReadOnly{info->kind}}.error();
    if (neededBytes > 0) {
        // One twentieth is added as headroom, so a card of 100 GB asks for 105 GB. A size of zero
        // or less skips the space test.
        const std::int64_t margin = neededBytes / 20;
        // Compared by subtraction, because adding the margin first could overflow for sizes near
        // the limit.
        const std::int64_t required = neededBytes > INT64_MAX - margin ? INT64_MAX : neededBytes + margin;
        if (info->freeBytes < required) return Failure{Failure::NoSpace{info->freeBytes, neededBytes}}.error();
    }

    std::string probeFile = path;
    if (probeFile.empty() || probeFile.back() != '/') probeFile += '/';
    probeFile += ".ferrow-write-test-" + randomTag();
    // O_EXCL refuses a name that already exists, links included, so the unlink further down
    // removes a file made by this call and not one of the user's.
    const int fd = ::open(probeFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Kept at once, since later calls may change errno. Actually creating a file brings out
        // refusals that the mount flags cannot show, such as folder permissions or a quota.
        const int err = errno;
        if (err == EPERM || err == EACCES) return Failure{Failure::PermissionDenied{info->kind}}.error();
        if (err == ENOSPC || err == EDQUOT) return Failure{Failure::NoSpace{info->freeBytes, neededBytes}}.error();
        if (err == EROFS) return Failure{Failure::ReadOnly{info->kind}}.error();
        return Failure{Failure::WriteFailed{std::strerror(err)}}.error();
    }
    static constexpr std::string_view kText = "ferrow write test\n";
    const ssize_t wrote = ::write(fd, kText.data(), kText.size());
    // close and unlink can overwrite errno, so it is saved before them. The test file is removed
    // before the outcome is judged, so a failed write takes the same clean-up as a good one.
    const int writeErr = errno;
    ::close(fd);
    ::unlink(probeFile.c_str());
    if (wrote != static_cast<ssize_t>(kText.size())) {
        // A short write sets no errno; it is taken to mean that the volume ran out of room
        // partway.
        const int err = wrote < 0 ? writeErr : ENOSPC;
        if (err == ENOSPC || err == EDQUOT) return Failure{Failure::NoSpace{info->freeBytes, neededBytes}}.error();
        return Failure{Failure::WriteFailed{std::strerror(err)}}.error();
    }
    return Info{info->kind, info->freeBytes, false};
}

// The worker's lambda holds its own copies of the path, size and avoided folders, because after a
// timeout it may still be running when this function has returned. References to the arguments
// would dangle.
Result<Info> validate(std::string_view rawPath, std::int64_t neededBytes, double timeout,
                      const std::vector<std::string>& avoiding) {
    const std::string path = expandTilde(rawPath);
    // Tested after the expansion, so "~" without a known home folder is also reported as an empty
    // choice.
    if (blank(path)) return Failure{Failure::Empty{}}.error();

    // The folder may sit on a mount that hangs: the check runs on a worker
    // that is abandoned when it does not answer in time.
    auto result = BoundedCall::value<Result<Info>>(timeout, "dest-check", "",
                                                   [path, neededBytes, avoiding] { return check(path, neededBytes, avoiding); });
    // The kind for the message comes from the mount table, as asking the folder again could hang
    // in the same way.
    if (!result) return Failure{Failure::TimedOut{probeKindWithoutIO(path)}}.error();
    return std::move(*result);
}

}  // namespace ferrow::LocalDestination
