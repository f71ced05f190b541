#include "engine/copy/VerifiedCopy.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/ContentHash.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Tells when a file of a folder was opened for reading and closed again:
// the stamped files' reads are the only such opens in these tests.
class LandingReadWatch {
public:
    explicit LandingReadWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE);
    }
    ~LandingReadWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    LandingReadWatch(const LandingReadWatch&) = delete;
    LandingReadWatch& operator=(const LandingReadWatch&) = delete;

    // Whether `name` was read (or is, within `seconds`).
    bool waitForRead(const std::string& name, double seconds) {
        if (seen_.count(name)) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (fd_ >= 0) {
            using std::chrono::milliseconds;
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) seen_[event->name] = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (seen_.count(name)) return true;
        }
        return false;
    }

private:
    int fd_;
    std::map<std::string, bool> seen_;
};

// Another file put at `path` with `content`, as exiftool leaves a rewrite:
// written beside it and renamed into its place.
void landingRewrite(const fs::path& path, const std::string& content) {
    const fs::path beside = path.string() + "_exiftool_tmp";
    test::writeFile(beside, content);
    fs::rename(beside, path);
}

// `content` written into the file at `path` itself, its times put back.
void landingWriteInPlace(const fs::path& path, const std::string& content) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    ::close(fd);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Card files in a verified copy. Each file as copied is held open, so that
// no file written later takes its inode number.
struct LandingFolder {
    TempFolder t;
    fs::path dcim = t.folder("DCIM");
    fs::path media = t.folder("DCIM/100MEDIA");
    FolderFindings found;
    std::vector<int> held;

    LandingFolder(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const fs::path p = t.file(std::string("DCIM/100MEDIA/") + name, std::string("card bytes of ") + name);
            found.cardContent.emplace(std::string("100MEDIA/") + name, ProvenContent{{}, *FileIdentity::of(p), {}});
            held.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        }
    }
    ~LandingFolder() {
        for (const int fd : held) ::close(fd);
    }
    LandingFolder(const LandingFolder&) = delete;
    LandingFolder& operator=(const LandingFolder&) = delete;
    std::string pathOf(const std::string& name) const { return fs::absolute(media / name).lexically_normal().string(); }
};

// Each stamped file is read as soon as its rewrite lands, while the other
// files are still to be rewritten: the first file's read has ended before
// the second's rewrite begins. Its digests are those of the bytes it was
// left with.
TEST(VerifiedCopy, AFileIsReadAsSoonAsItsRewriteLands) {
    LandingFolder folder{"A.MP4", "B.MP4"};
    LandingReadWatch watch(folder.media);
    bool readBeforeTheNext = false;
    const auto rewritten =
        VerifiedCopy::rewrittenBy(folder.dcim.string(), folder.found, [&](const VerifiedCopy::LandedHook& landed) {
            landingRewrite(folder.media / "A.MP4", "A stamped");
            landed(folder.pathOf("A.MP4"));
            readBeforeTheNext = watch.waitForRead("A.MP4", 60);
            landingRewrite(folder.media / "B.MP4", "B stamped");
            landed(folder.pathOf("B.MP4"));
        });
    EXPECT_TRUE(readBeforeTheNext) << "A.MP4 was not read before B.MP4 was rewritten";
    ASSERT_EQ(rewritten.size(), 2u);
    for (const char* name : {"A.MP4", "B.MP4"}) {
        const StampedFile& stamped = rewritten.at(std::string("100MEDIA/") + name);
        ASSERT_TRUE(stamped.hash) << name;
        EXPECT_EQ(stamped.hash->md5Text(), ContentHash::ofFile(folder.media / name)->md5) << name;
        EXPECT_EQ(stamped.file, FileIdentity::of(folder.media / name)) << name;
    }
}

// A read taken as a file landed stands only while the file is still the one
// read once every write has ended: whatever came after it, the digests are
// those of the bytes the file was left with, and a file no write replaced
// has none.
TEST(VerifiedCopy, AStampedFileIsProvenAsItsLastWriteLeftIt) {
    struct Case {
        const char* what;
        const char* stamped;  // the file's bytes as its rewrite left them
        // What comes after the file was told landed and read; `tell` tells
        // it again.
        std::function<void(const fs::path&, const std::function<void()>& tell)> after;
        bool told;          // the file is told landed at first
        const char* bytes;  // the file's bytes in the end
    };
    const Case cases[] = {
        {"rewritten again, not told", "stamped",
         [](const fs::path& p, const auto&) { landingRewrite(p, "stamped again"); }, true, "stamped again"},
        {"rewritten again and told again", "stamped",
         [](const fs::path& p, const auto& tell) {
             landingRewrite(p, "stamped twice");
             tell();
         },
         true, "stamped twice"},
        {"written into in place, its times put back", "stamped stamp",
         [](const fs::path& p, const auto&) { landingWriteInPlace(p, "STAMPED"); }, true, "STAMPED stamp"},
        {"never told", "stamped", [](const fs::path&, const auto&) {}, false, "stamped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LandingFolder folder{"CLIP.MP4"};
        LandingReadWatch watch(folder.media);
        const fs::path clip = folder.media / "CLIP.MP4";
        const auto rewritten =
            VerifiedCopy::rewrittenBy(folder.dcim.string(), folder.found, [&](const VerifiedCopy::LandedHook& landed) {
                landingRewrite(clip, c.stamped);
                if (!c.told) return;
                landed(folder.pathOf("CLIP.MP4"));
                ASSERT_TRUE(watch.waitForRead("CLIP.MP4", 60));
                c.after(clip, [&] { landed(folder.pathOf("CLIP.MP4")); });
            });
        ASSERT_EQ(test::readFile(clip), c.bytes);
        ASSERT_EQ(rewritten.count("100MEDIA/CLIP.MP4"), 1u);
        const StampedFile& stamped = rewritten.at("100MEDIA/CLIP.MP4");
        ASSERT_TRUE(stamped.hash);
        EXPECT_EQ(stamped.hash->md5Text(), ContentHash::ofFile(clip)->md5);
        EXPECT_EQ(stamped.hash->sha256Text(), ContentHash::ofFile(clip)->sha256);
        EXPECT_EQ(stamped.file, FileIdentity::of(clip));
    }
}

// A file told landed whose write failed (exiftool left it as it was) is no
// rewrite: no digest is kept for it, though it was told.
TEST(VerifiedCopy, AFileWhoseWriteFailedKeepsNoDigest) {
    LandingFolder folder{"A.MP4", "B.MP4"};
    const auto rewritten =
        VerifiedCopy::rewrittenBy(folder.dcim.string(), folder.found, [&](const VerifiedCopy::LandedHook& landed) {
            landed(folder.pathOf("A.MP4"));
            landingRewrite(folder.media / "B.MP4", "B stamped");
            landed(folder.pathOf("B.MP4"));
            // A path outside the folder, and one of no card file, are not taken.
            landed("/etc/passwd");
            landed(folder.pathOf("NOT_ON_CARD.MP4"));
        });
    ASSERT_EQ(rewritten.size(), 1u);
    EXPECT_EQ(rewritten.count("100MEDIA/A.MP4"), 0u);
    ASSERT_TRUE(rewritten.at("100MEDIA/B.MP4").hash);
    EXPECT_EQ(rewritten.at("100MEDIA/B.MP4").hash->md5Text(), ContentHash::ofFile(folder.media / "B.MP4")->md5);
}

}  // namespace
}  // namespace ferrow
