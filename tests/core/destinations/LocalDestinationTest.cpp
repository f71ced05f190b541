// Whether a local or network folder can take footage now: every sentence
// the check gives, the kinds read from the mount table, and a folder that
// does not answer.

#include "destinations/LocalDestination.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/MountTable.hpp"
#include "platform/StatVFS.hpp"
#include "support/Eventually.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"
#include "support/Unprivileged.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using Failure = LocalDestination::Failure;
using LocalDestination::Kind;

std::string sentence(const Result<LocalDestination::Info>& r) { return r ? "ok" : r.error().message; }

// statvfs as the system gives it, but with the free space of one folder's
// volume set by the test.
class FreeSpace {
public:
    // The hook is global and takes the path and the size by value, so it does not depend on the
    // constructor's arguments staying alive.
    FreeSpace(const std::string& path, std::uint64_t freeBytes) {
        StatVFS::testing::setFunction([path, freeBytes](const char* p, struct statvfs* out) {
            // The hook returns the error number itself, or 0, and not the -1 with errno that
            // statvfs uses.
            const int rc = ::statvfs(p, out) == 0 ? 0 : errno;
            // The path is compared as text, so only calls with exactly this spelling see the set
            // value. Other folders keep their real figures.
            if (rc == 0 && path == p) {
                // Free space is block size times available blocks. With blocks of 1000 bytes,
                // 104'000'000'000 becomes 104'000'000 blocks, with nothing lost in the division.
                out->f_frsize = 1000;
                out->f_bavail = freeBytes / 1000;
            }
            return rc;
        });
    }
    // Taking the hook out again keeps the invented free space from reaching the tests that run
    // later in the same process.
    ~FreeSpace() { StatVFS::testing::setFunction({}); }
};

TEST(LocalDestination, EverySentenceOfTheCheck) {
    TempFolder t;
    t.file("file.txt", "x");
    const std::string own = t.folder("support/staging").string();
    const std::string dest = t.folder("dest").string();
    const std::string missing = (t / "missing").string();
    struct Case {
        std::string path;
        std::int64_t needed;
        std::string sentence;
    };
    // The path below the working folder does not exist, yet it gets the working-files sentence and
    // not the missing-folder one, so the order of these checks matters.
    const std::vector<Case> cases{
        {"", 0, "Choose a folder first."},
        {" \t", 0, "Choose a folder first."},
        {own, 0, "“" + own + "” is where Ferrow keeps its own working files. Choose a different folder."},
        {own + "/2024/not-made", 0,
         "“" + own + "/2024/not-made” is where Ferrow keeps its own working files. Choose a different folder."},
        {missing, 0,
         "The folder “" + missing +
             "” isn't there. If it is on a network share or an external disk, connect or mount it, then try again."},
        {(t / "file.txt").string(), 0, "“" + (t / "file.txt").string() + "” is a file, not a folder. Choose a folder."},
        {dest, 0, "ok"},
        // 104 GB free takes 99 GB (plus 5 %) but not 100 GB (105 GB with the margin).
        {dest, 99'000'000'000, "ok"},
        {dest, 100'000'000'000, "Not enough free space: 104.0 GB free, 100.0 GB needed for this card."},
        {t.folder("support/staging2").string(), 0, "ok"},  // a sibling whose name extends the avoided one
    };
    // Has to stay alive through the whole loop, since its destructor restores the real free space.
    FreeSpace space(dest, 104'000'000'000);
    // The avoided list also holds an empty entry. The cases that expect "ok" show that it does not
    // match every path.
    for (const Case& c : cases)
        EXPECT_EQ(sentence(LocalDestination::validate(c.path, c.needed, 10, {own, ""})), c.sentence) << c.path;
    EXPECT_EQ(test::folderNames(dest), std::vector<std::string>{}) << "the test file is removed again";

    // A folder this user may not write to, on a local disk.
    const fs::path locked = t.folder("locked");
    // The other user must be able to pass through the temporary folder. Without this the check
    // would fail on the way and never reach the locked folder.
    fs::permissions(t.path(), fs::perms::all, fs::perm_options::add);
    // Others may list and enter the folder but not create files in it, so it is found to be a
    // folder and only the write is refused.
    fs::permissions(locked, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::string denied =
        "The system won't let Ferrow write here. Open the folder's permissions in the file manager and give your user "
        "write access, or choose another folder.";
    // Only a number comes back from the other user's run, so the sentence is compared inside it
    // and 0 stands for a match.
    EXPECT_EQ(test::runAsNobody([&] { return sentence(LocalDestination::validate(locked.string(), 0, 10, {})) == denied ? 0 : 1; }),
              0);

    // The share variant and the timed-out sentence name a network kind.
    EXPECT_EQ(Failure{Failure::PermissionDenied{Kind::smb}}.message(),
              "The system won't let Ferrow write to this share. Check that you are logged in to it with write access, "
              "and that the share is mounted writable for your user.");
    EXPECT_EQ(Failure{Failure::TimedOut{Kind::nfs}}.message(),
              "The folder didn't answer in time (an NFS network share). A stalled or sleeping network share looks "
              "like this — reconnect to it and try again. Nothing was copied or erased.");
    EXPECT_EQ(Failure{Failure::WriteFailed{"Input/output error"}}.message(),
              "Couldn't write a test file to the folder: Input/output error");
}

// One small volume serves for all three answers. The remount comes last because it ends every
// write to the volume.
TEST(LocalDestination, FullAndReadOnlyDrives) {
    TempFolder t;
    test::TmpfsMount drive((t / "drive").string(), "size=1m");
    if (!drive.mounted()) SKIP_OUTSIDE_CI() << "cannot mount a tmpfs here: " << drive.error();
    const std::string path = (t / "drive").string();
    const auto fits = LocalDestination::validate(path, 900'000, 10, {});
    ASSERT_TRUE(fits.ok()) << sentence(fits);
    // A tmpfs has no kind of its own and falls under other.
    EXPECT_EQ(fits->kind, Kind::other);
    // 1 MiB free does not take 1 MB plus its 5 % margin.
    EXPECT_TRUE(sentence(LocalDestination::validate(path, 1'000'000, 10, {})).starts_with("Not enough free space: "));
    // Read-only wins over space.
    ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    EXPECT_EQ(sentence(LocalDestination::validate(path, 50'000'000, 10, {})),
              "This folder is read-only (this folder). Pick a folder you can write to, or remount the disk with write "
              "access.");
}

TEST(LocalDestination, KindsComeFromTheMountTable) {
    // The table comes from a recorded mount list, so the kinds do not depend on what is mounted on
    // the machine running the test, and none of the paths need to exist.
    const auto table = MountTable::visible(
        MountTable::parse(test::readFile(FERROW_FIXTURES_DIR "/platform/mountinfo-kinds.txt")));
    struct Case {
        std::string path;
        Kind kind;
    };
    // A path takes the kind of the deepest mount that contains it. Data/share/2024 lies below both
    // Data and Data/share and is smb through the second; Data/shared matches only Data and stays
    // other.
    const Case cases[] = {
        {"/media/pilot/CARD/DCIM", Kind::fat},       {"/media/pilot/X4", Kind::exfat},
        {"/media/pilot/WIN/footage", Kind::ntfs},    {"/media/pilot/WIN3/x", Kind::ntfs},
        {"/media/pilot/Data/x", Kind::other},        {"/media/pilot/Pool/x", Kind::other},
        {"/media/pilot/Big/x", Kind::other},         {"/media/pilot/NAS/2024", Kind::smb},
        {"/media/pilot/NAS3/2024", Kind::smb},       {"/media/pilot/Export/a", Kind::nfs},
        {"/media/pilot/Export4/a", Kind::nfs},       {"/media/pilot/Remote/a", Kind::other},
        {"/media/pilot/Dav/a", Kind::webdav},
        // Whole components: NAS does not hold NAS2; the deepest mount wins.
        {"/media/pilot/NAS2/x", Kind::other},        {"/media/pilot/Data/share/2024", Kind::smb},
        {"/media/pilot/Data/shared", Kind::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalDestination::probeKindWithoutIO(c.path, table), c.kind) << c.path;
    EXPECT_EQ(LocalDestination::label(LocalDestination::probeKindWithoutIO("/media/pilot/NAS/x", table)),
              "an SMB network share");
    EXPECT_EQ(LocalDestination::kind("apfs", "/home/u/Library/Mobile Documents/x", "/home/u"), Kind::icloud);
}

// statvfs that never answers for one path until released.
class Hung {
public:
    // The hook holds its own reference to the state. A worker that is still stuck can therefore
    // use the lock and the condition even when the test has moved on.
    explicit Hung(std::string path) : state_(std::make_shared<State>()) {
        StatVFS::testing::setFunction([state = state_, path](const char* p, struct statvfs* out) {
            if (path == p) {
                // Waiting gives the lock up, so waiting(), finished() and release() can be called
                // while a worker is stuck here.
                std::unique_lock<std::mutex> guard(state->lock);
                ++state->waiting;
                state->cv.notify_all();
                // The condition is checked before the first sleep and after each wake-up. A
                // release that came earlier is not missed, and a spurious wake-up does not let the
                // worker through.
                state->cv.wait(guard, [&] { return state->released; });
                --state->waiting;
                ++state->finished;
            }
            // Reached by the released worker too: it gets the real answer after its delay and
            // carries on with the rest of its check.
            return ::statvfs(p, out) == 0 ? 0 : errno;
        });
    }
    // The order matters: release first, then wait until no worker is held, and only then take the
    // hook out.
    ~Hung() {
        release();
        EXPECT_TRUE(test::eventually([&] { return waiting() == 0; }, 10));
        StatVFS::testing::setFunction({});
    }
    void release() {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Never set back to false, so calls that arrive after the release pass straight through.
        state_->released = true;
        state_->cv.notify_all();
    }
    int waiting() {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->waiting;
    }
    // Counts the calls that were held and let go again, which tells a released worker from one
    // that never arrived.
    int finished() {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->finished;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable cv;
        bool released = false;
        int waiting = 0;
        int finished = 0;
    };
    // Shared with the hook, not owned by this object alone.
    std::shared_ptr<State> state_;
};

TEST(LocalDestination, AFolderThatDoesNotAnswerTimesOutAndItsWorkerIsLeftBehind) {
    TempFolder t;
    const std::string share = t.folder("share").string();
    // Declared after the temporary folder and so destroyed before it: the worker has left the wait
    // before the folder is removed.
    Hung hung(share);
    const auto t0 = std::chrono::steady_clock::now();
    // The third argument is the time limit in seconds, here half a second.
    const auto result = LocalDestination::validate(share, 0, 0.5, {});
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound proves that the limit was really waited for, with a little slack for the
    // clock. The upper one proves that the caller did not wait for the worker, which is held until
    // release() further down.
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 1.5);
    // The kind in the sentence is found from the mount table without touching the folder, so it
    // can be named even though the folder does not answer.
    EXPECT_EQ(sentence(result),
              "The folder didn't answer in time (" +
                  std::string(LocalDestination::label(LocalDestination::probeKindWithoutIO(share))) +
                  "). A stalled or sleeping network share looks like this — reconnect to it and try again. Nothing "
                  "was copied or erased.");
    // The caller is back while the worker is still stuck in the call: it
    // was abandoned, not joined. Released, it ends on its own and leaves no
    // test file behind.
    EXPECT_TRUE(test::eventually([&] { return hung.waiting() == 1; }, 10));
    // With one call waiting and none finished, the timeout was reported while the worker was still
    // inside statvfs.
    EXPECT_EQ(hung.finished(), 0);
    hung.release();
    EXPECT_TRUE(test::eventually([&] { return hung.finished() == 1; }, 10));
    // Polled, because the worker goes on after finished() has risen and may still be writing or
    // removing its test file at that moment.
    EXPECT_TRUE(test::eventually([&] { return test::folderNames(share).empty(); }, 10));
}

}  // namespace
}  // namespace ferrow
