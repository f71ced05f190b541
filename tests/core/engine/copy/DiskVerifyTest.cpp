#include "engine/copy/DiskVerify.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ContentHash.hpp"
#include "foundation/FileIdentity.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/MediaPayload.hpp"
#include "support/Ext4Volume.hpp"
#include "support/MediaFixtures.hpp"
#include "support/MisreadingReader.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

std::string pattern(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i * 31 % 251));
    return s;
}

// A card folder and an identical staged copy.
struct Pair {
    TempFolder tmp;
    fs::path card = tmp / "card" / "DCIM";
    fs::path staged = tmp / "staging" / "DCIM";

    void both(const std::string& rel, const std::string& content) const {
        for (const fs::path& root : {card, staged}) {
            fs::create_directories((root / rel).parent_path());
            writeFile(root / rel, content);
        }
    }
};

TEST(DiskVerify, IdenticalTreesAreProvedFromTheDiskWithProgressToTheEnd) {
    Pair p;
    p.both("100MEDIA/DJI_0001.MP4", pattern(5 * 1024 * 1024 + 17, 'a'));  // more than one 4 MiB block
    p.both("100MEDIA/DJI_0002.JPG", pattern(4096, 'b'));
    p.both("100MEDIA/empty.SRT", "");
    p.both("MISC/IDX/a b #;.bin", pattern(777, 'c'));

    std::vector<double> fractions;
    const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 60, 8, {},
                                                 [&](double f) { fractions.push_back(f); });
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.files, 4);
    EXPECT_EQ(r.bytes, 5u * 1024 * 1024 + 17 + 4096 + 777);
    EXPECT_TRUE(r.mismatches.empty());
    EXPECT_FALSE(r.timedOut);
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    for (double f : fractions) EXPECT_LE(f, 1.0);
    // The temporary folder is on a disk file system: every staged file with
    // content is read past the page cache; none falls back to a plain read.
    EXPECT_EQ(r.plainReads, 0);
    EXPECT_EQ(r.directReads + r.evictedReads, 4);
}

TEST(DiskVerify, EveryKindOfDifferenceIsListedSortedAndExclusionsAreNotCounted) {
    Pair p;
    p.both("a/same.MP4", pattern(1000, 'a'));
    p.both("b/flipped.MP4", pattern(3000, 'b'));
    p.both("c/short.MP4", pattern(2000, 'c'));
    p.both("d/excluded-and-different.MP4", pattern(500, 'd'));
    fs::create_directories(p.card / "e");
    writeFile(p.card / "e" / "missing.JPG", pattern(100, 'e'));

    // One byte flipped, size and modification time kept.
    std::string flipped = readFile(p.staged / "b/flipped.MP4");
    flipped[1234] ^= 0x01;
    writeFile(p.staged / "b/flipped.MP4", flipped);
    writeFile(p.staged / "c/short.MP4", pattern(1999, 'c'));
    writeFile(p.staged / "d/excluded-and-different.MP4", pattern(500, 'x'));

    const DiskVerify::Comparison r =
        DiskVerify::run(p.card.string(), p.staged.string(), 60, 3, {"d/excluded-and-different.MP4"});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.files, 4);
    EXPECT_EQ(r.bytes, 1000u + 3000 + 2000 + 100);
    EXPECT_EQ(r.mismatches, (std::vector<std::string>{"b/flipped.MP4", "c/short.MP4 (missing or size differs)",
                                                      "e/missing.JPG (missing or size differs)"}));
    EXPECT_EQ(r.mismatchedFiles, (std::vector<std::string>{"b/flipped.MP4", "c/short.MP4", "e/missing.JPG"}));
}

TEST(DiskVerify, AnEmptyCardIsProvedAtOnce) {
    Pair p;
    fs::create_directories(p.card);
    fs::create_directories(p.staged);
    double last = -1;
    const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 60, 8, {},
                                                 [&](double f) { last = f; });
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.files, 0);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(last, 1.0);
}

TEST(DiskVerify, ARunPastItsTimeLimitStopsWithoutWaitingForItsWorkers) {
    Pair p;
    // Sparse files read quickly from the disk but take seconds to hash.
    for (const fs::path& root : {p.card, p.staged}) {
        fs::create_directories(root);
        for (const char* name : {"big1.MP4", "big2.MP4"}) {
            const int fd = ::open((root / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
            ::close(fd);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 0.3, 2, {});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.files, 2);
    EXPECT_TRUE(r.mismatches.empty());
    EXPECT_LT(took, 2.0);
    // The workers left behind stop at their next look at the stop flag.
    EXPECT_TRUE(DiskVerify::waitUntilIdle(10));
}

std::string sha1(const std::string& content) {
    TempFolder t;
    writeFile(t / "f", content);
    const ProcessResult r = ProcessRunner::run("/usr/bin/sha1sum", {(t / "f").string()}, 30);
    return r.stdoutText.substr(0, 40);
}

// A card file is proved only when two reads of it agree with each other and
// with its staged copy: the copy's own read (its digest, which the staged
// bytes must match) and a second read of the card now. A reader that gave
// the copy other bytes than the card holds is told apart from a staged copy
// that lost what it was given.
TEST(DiskVerify, ACardFileIsProvedOnlyWhenTwoReadsOfItAgreeWithItsCopy) {
    struct Case {
        const char* name;
        std::string card;    // the card file's bytes now
        std::string staged;  // the staged file's bytes
        std::optional<std::string> digest;  // the copy's digest of the card file
        bool proved;
        int cardReads;
        bool misread;  // the second read disagrees with a staged copy that holds what the copy read
    };
    const std::string clip = pattern(300000, 'k');
    const std::string other = pattern(300000, 'q');
    const Case cases[] = {
        {"both reads and the copy agree", clip, clip, sha1(clip), true, 1, false},
        {"the copy read other bytes than the card gives now", other, clip, sha1(clip), false, 1, true},
        {"the staged bytes differ from those the copy read", clip, clip, sha1(other), false, 1, false},
        {"the staged copy is a byte short", clip, clip.substr(1), sha1(clip), false, 0, false},
        {"no digest: both sides are read", clip, clip, std::nullopt, true, 1, false},
        {"no digest, and the sides differ", clip, other, std::nullopt, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        fs::create_directories(p.card / "100MEDIA");
        fs::create_directories(p.staged / "100MEDIA");
        writeFile(p.card / "100MEDIA/C0001.MP4", c.card);
        writeFile(p.staged / "100MEDIA/C0001.MP4", c.staged);
        std::map<std::string, std::string> digests;
        if (c.digest) digests["100MEDIA/C0001.MP4"] = *c.digest;
        const std::vector<std::string> file{"100MEDIA/C0001.MP4"};
        for (const bool bypass : {true, false}) {
            DiskVerify::Options options;
            options.cardDigests = &digests;
            options.bypassCache = bypass;
            const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 60, 4, {}, options);
            EXPECT_EQ(r.ok(), c.proved);
            EXPECT_EQ(r.cardReads, c.cardReads);
            EXPECT_EQ(r.mismatchedFiles, c.proved ? std::vector<std::string>{} : file);
            EXPECT_EQ(r.cardDiffers, c.misread ? file : std::vector<std::string>{});
            EXPECT_EQ(r.proven.count("100MEDIA/C0001.MP4"), c.proved ? 1u : 0u);
        }
    }
}

// A card file whose cached pages cannot be let go (here held locked in
// memory by another mapping) could be read again only from the cache the
// first read filled: its second read proves nothing, and it is told apart
// from a file the card gave other bytes for. Its neighbour is proved.
TEST(DiskVerify, ACardFileWhosePagesCannotBeLetGoIsNotProved) {
    Pair p;
    const std::string clip = pattern(300000, 'h'), still = pattern(70000, 's');
    p.both("100MEDIA/C0001.MP4", clip);
    p.both("100MEDIA/DSC_0001.JPG", still);
    const int fd = ::open((p.card / "100MEDIA/C0001.MP4").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* held = ::mmap(nullptr, clip.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(held, MAP_FAILED);
    // Through the system call itself: the address sanitizer makes mlock(3)
    // do nothing.
    if (::syscall(SYS_mlock, held, clip.size()) != 0) {
        ::munmap(held, clip.size());
        ::close(fd);
        SKIP_OUTSIDE_CI() << "cannot lock pages in memory here";
    }
    std::map<std::string, std::string> digests{{"100MEDIA/C0001.MP4", sha1(clip)},
                                               {"100MEDIA/DSC_0001.JPG", sha1(still)}};
    DiskVerify::Options options;
    options.cardDigests = &digests;
    const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 60, 2, {}, options);
    (void)::syscall(SYS_munlock, held, clip.size());
    ::munmap(held, clip.size());
    ::close(fd);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.cardUnreached, std::vector<std::string>{"100MEDIA/C0001.MP4"});
    EXPECT_EQ(r.cardDiffers, std::vector<std::string>{});
    EXPECT_EQ(r.mismatchedFiles, std::vector<std::string>{"100MEDIA/C0001.MP4"});
    EXPECT_EQ(r.proven.count("100MEDIA/C0001.MP4"), 0u);
    EXPECT_EQ(r.proven.count("100MEDIA/DSC_0001.JPG"), 1u);
}

// What a read made while the copy went on proved is taken as proved only
// for the file that read found, against the digest it matched: a file
// written since, or put in its place, or proved against another digest, is
// read again. Every file proved comes with the content of the bytes that
// proved it.
TEST(DiskVerify, AFileProvedWhileTheCopyWentOnIsTakenOnlyWhileItIsStillThatFile) {
    Pair p;
    const std::map<std::string, std::string> bytes{{"a/kept.MP4", pattern(300000, 'k')},
                                                   {"a/rewritten.MP4", pattern(300000, 'r')},
                                                   {"a/replaced.MP4", pattern(200000, 'p')},
                                                   {"a/other-digest.MP4", pattern(100000, 'o')},
                                                   {"a/unproved.JPG", pattern(5000, 'u')}};
    std::map<std::string, std::string> digests;
    std::map<std::string, DiskVerify::EarlierProof> earlier;
    for (const auto& [rel, content] : bytes) {
        p.both(rel, content);
        digests[rel] = sha1(content);
        if (rel == "a/unproved.JPG") continue;
        auto proof = DiskVerify::proveStaged((p.staged / rel).string(), digests[rel], DiskVerify::DigestKind::sha1, true);
        ASSERT_TRUE(proof) << rel;
        earlier.emplace(rel, std::move(*proof));
    }
    // One byte changed with the size and the time put back.
    const fs::path rewritten = p.staged / "a/rewritten.MP4";
    struct stat before {};
    ASSERT_EQ(::stat(rewritten.c_str(), &before), 0);
    std::string changed = bytes.at("a/rewritten.MP4");
    changed[1234] ^= 0x01;
    writeFile(rewritten, changed);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, rewritten.c_str(), times, 0), 0);
    // The same bytes, another file.
    writeFile(p.tmp / "new", bytes.at("a/replaced.MP4"));
    fs::rename(p.tmp / "new", p.staged / "a/replaced.MP4");
    earlier["a/other-digest.MP4"].cardDigest = sha1("something else");

    DiskVerify::Options options;
    options.cardDigests = &digests;
    options.earlier = &earlier;
    const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 60, 4, {}, options);
    EXPECT_EQ(r.mismatchedFiles, std::vector<std::string>{"a/rewritten.MP4"});
    EXPECT_EQ(r.provenEarlier, 1);
    EXPECT_EQ(r.provenEarlierBytes, 300000u);
    std::vector<std::string> proven;
    for (const auto& [rel, content] : r.proven) {
        proven.push_back(rel);
        EXPECT_EQ(std::optional<ContentHash>(content.hash.text()), ContentHash::ofFile(p.staged / rel)) << rel;
        EXPECT_EQ(content.staged, FileIdentity::of(p.staged / rel)) << rel;
    }
    EXPECT_EQ(proven, (std::vector<std::string>{"a/kept.MP4", "a/other-digest.MP4", "a/replaced.MP4",
                                                "a/unproved.JPG"}));
}

// One file proved alone: against the card's digest, never through a link,
// never a folder.
TEST(DiskVerify, AStagedFileIsProvedAloneOnlyByItsOwnBytes) {
    TempFolder tmp;
    const std::string clip = pattern(70000, 'c');
    writeFile(tmp / "clip.MP4", clip);
    fs::create_symlink("clip.MP4", tmp / "link.MP4");
    fs::create_directories(tmp / "folder.MP4");
    const std::optional<DiskVerify::EarlierProof> proof =
        DiskVerify::proveStaged((tmp / "clip.MP4").string(), sha1(clip), DiskVerify::DigestKind::sha1, true);
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->cardDigest, sha1(clip));
    EXPECT_EQ(std::optional<ContentHash>(proof->content.hash.text()), ContentHash::ofFile(tmp / "clip.MP4"));
    EXPECT_EQ(proof->content.staged, FileIdentity::of(tmp / "clip.MP4"));
    EXPECT_NE(proof->bypass, DiskVerify::CacheBypass::plain);
    EXPECT_FALSE(DiskVerify::proveStaged((tmp / "clip.MP4").string(), sha1(clip + "x"), DiskVerify::DigestKind::sha1, true));
    EXPECT_FALSE(DiskVerify::proveStaged((tmp / "link.MP4").string(), sha1(clip), DiskVerify::DigestKind::sha1, true));
    EXPECT_FALSE(DiskVerify::proveStaged((tmp / "folder.MP4").string(), sha1(""), DiskVerify::DigestKind::sha1, true));
    EXPECT_FALSE(DiskVerify::proveStaged((tmp / "gone.MP4").string(), sha1(clip), DiskVerify::DigestKind::sha1, true));
}

// The read that proves a staged file also takes the digest of its media:
// of the media bytes for a kind the stamping rewrites (none when they cannot
// be told apart), of the whole file for any other kind.
TEST(DiskVerify, TheProvingReadTakesTheMediaOfEachFile) {
    Pair p;
    test::makeClip((p.card / "100MEDIA/CLIP.MP4").string(), true);
    test::makeJPEG((p.card / "100MEDIA/STILL.JPG").string());
    const ProcessResult tiff = ProcessRunner::run(
        test::kFFmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", "-y",
                        (p.card / "100MEDIA/RAW.TIF").string()},
        60);
    ASSERT_TRUE(tiff.ok()) << tiff.stderrText;
    writeFile(p.card / "100MEDIA/CLIP.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/2.8\n");
    writeFile(p.card / "100MEDIA/FAKE.MP4", pattern(9000, 'f'));
    fs::create_directories(p.staged);
    fs::copy(p.card, p.staged, fs::copy_options::recursive);

    const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 60, 4, {});
    ASSERT_TRUE(r.ok());
    struct Case {
        const char* rel;
        MediaDigest::Of of;
    };
    for (const Case& c : {Case{"100MEDIA/CLIP.MP4", MediaDigest::Of::invariant},
                          Case{"100MEDIA/STILL.JPG", MediaDigest::Of::invariant},
                          Case{"100MEDIA/RAW.TIF", MediaDigest::Of::invariant},
                          Case{"100MEDIA/CLIP.SRT", MediaDigest::Of::whole},
                          Case{"100MEDIA/FAKE.MP4", MediaDigest::Of::unknown}}) {
        SCOPED_TRACE(c.rel);
        ASSERT_EQ(r.proven.count(c.rel), 1u);
        const ProvenContent& content = r.proven.at(c.rel);
        EXPECT_EQ(content.media.of, c.of);
        if (c.of == MediaDigest::Of::invariant) {
            EXPECT_EQ(content.media, MediaPayload::ofFile(p.staged / c.rel));
        } else if (c.of == MediaDigest::Of::whole) {
            EXPECT_EQ(content.media.sha256, content.hash.sha256);
        }
        // The read that proves a file alone takes the same.
        const auto alone = DiskVerify::proveStaged((p.staged / c.rel).string(),
                                                   ContentHash::ofFile(p.card / c.rel)->sha256,
                                                   DiskVerify::DigestKind::sha256, true);
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->content.media, content.media);
    }
}

TEST(DiskVerify, AStopFromTheCallerEndsTheProofUnproved) {
    Pair p;
    for (const fs::path& root : {p.card, p.staged}) {
        fs::create_directories(root);
        const int fd = ::open((root / "big.MP4").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
        ::close(fd);
    }
    DiskVerify::Options options;
    options.stopped = [] { return true; };
    const auto start = std::chrono::steady_clock::now();
    const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 600, 2, {}, options);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.ok());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_TRUE(DiskVerify::waitUntilIdle(10));
}

// The proof reads the file from the disk and leaves what it read cached:
// the steps after it (stamping, the upload, its check) then find the copy in
// memory instead of reading it from the disk again.
TEST(DiskVerify, AStagedFileReadBackFromTheDiskStaysInTheCache) {
    TempFolder tmp;
    const fs::path file = tmp / "clip.MP4";
    writeFile(file, pattern(2 * 1024 * 1024, 'z'));
    (void)readFile(file);  // the pages are in the cache now
    ASSERT_GT(DiskVerify::residentPages(file.string()), 0);

    const DiskVerify::StagedDigest d = DiskVerify::digestStaged(file.string(), 2 * 1024 * 1024);
    EXPECT_EQ(d.digest.size(), 64u);
    EXPECT_EQ(d.bypass, DiskVerify::CacheBypass::evicted);
    // A proof that dropped what it read leaves next to nothing; the kernel
    // may reclaim a page or two of a loaded machine's cache meanwhile.
    const long pages = 2 * 1024 * 1024 / ::sysconf(_SC_PAGESIZE);
    EXPECT_GT(DiskVerify::residentPages(file.string()), pages / 2);
}

// Where a staged file's extent starts on its device, in bytes (FIEMAP, the
// file flushed first); -1 when the file system does not tell.
std::int64_t firstExtentOnDevice(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    alignas(struct fiemap) unsigned char space[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(space);
    map->fm_length = ~0ULL;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const int asked = ::ioctl(fd, FS_IOC_FIEMAP, map);
    ::close(fd);
    if (asked != 0 || map->fm_mapped_extents != 1) return -1;
    const struct fiemap_extent& extent = map->fm_extents[0];
    if (extent.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE)) return -1;
    return static_cast<std::int64_t>(extent.fe_physical);
}

// A staged file whose bytes went bad on the drive while the page cache still
// holds the bytes that were written: reading the cache would prove it. The
// image's blocks are changed under the mounted file system, as a failing SSD
// would, and the proof must find the drive's bytes.
TEST(DiskVerify, ACopyWhoseDriveBytesDifferFromItsCachedPagesFailsTheProof) {
    TempFolder tmp;
    const fs::path image = tmp / "ssd.img";
    test::Ext4Volume ssd(image.string(), (tmp / "ssd").string());
    if (!ssd.mounted()) SKIP_OUTSIDE_CI() << "cannot loop-mount an ext4 image here: " << ssd.error();
    const fs::path card = tmp / "card" / "DCIM";
    const fs::path staged = tmp / "ssd" / "DCIM";
    const std::string written = pattern(256 * 1024, 'r');
    for (const fs::path& root : {card, staged}) {
        fs::create_directories(root / "100MEDIA");
        writeFile(root / "100MEDIA" / "good.MP4", pattern(300 * 1024, 'g'));
        writeFile(root / "100MEDIA" / "rotten.MP4", written);
    }
    // A second one, proved alone as while the copy goes on.
    writeFile(staged / "100MEDIA" / "rotten-alone.MP4", written);
    const fs::path rotten = staged / "100MEDIA" / "rotten.MP4";
    std::string onDrive = written;
    onDrive[4097] ^= 0x40;
    for (const fs::path& file : {rotten, staged / "100MEDIA" / "rotten-alone.MP4"}) {
        const std::int64_t at = firstExtentOnDevice(file);
        ASSERT_GE(at, 0);
        const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const ssize_t put = ::pwrite(fd, onDrive.data(), onDrive.size(), at);
        ::fsync(fd);
        ::close(fd);
        ASSERT_EQ(put, static_cast<ssize_t>(onDrive.size()));
        // The fixture holds: through the cache the copy still reads as the card.
        ASSERT_EQ(readFile(file), written);
        ASSERT_GT(DiskVerify::residentPages(file.string()), 0);
    }
    EXPECT_FALSE(DiskVerify::proveStaged((staged / "100MEDIA" / "rotten-alone.MP4").string(), sha1(written),
                                         DiskVerify::DigestKind::sha1, true));

    const DiskVerify::Comparison r = DiskVerify::run(card.string(), staged.string(), 60, 2, {});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.mismatches, std::vector<std::string>{"100MEDIA/rotten.MP4"});
    EXPECT_EQ(r.plainReads, 0);
    // What the proof read is what the later steps find in the cache: the
    // drive's bytes, not the ones written.
    EXPECT_EQ(readFile(rotten), onDrive);
}

// ramfs can neither read past its pages nor drop them: the staged side is
// then read plainly, and the result says so.
TEST(DiskVerify, AFileSystemThatKeepsEveryPageFallsBackToAPlainRead) {
    TempFolder tmp;
    const fs::path ram = tmp / "ram";
    test::TmpfsMount ramfs(ram.string(), "", "ramfs");
    if (!ramfs.mounted()) SKIP_OUTSIDE_CI() << "cannot mount ramfs here: " << ramfs.error();

    const fs::path card = tmp / "card";
    fs::create_directories(card);
    fs::create_directories(ram / "staged");
    for (const char* name : {"one.MP4", "two.MP4"}) {
        writeFile(card / name, pattern(9000, name[0]));
        writeFile(ram / "staged" / name, pattern(9000, name[0]));
    }
    const DiskVerify::Comparison r = DiskVerify::run(card.string(), (ram / "staged").string(), 60, 4, {});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.plainReads, 2);
    EXPECT_EQ(r.directReads + r.evictedReads, 0);
}


// The staged sides are settled before the card is read a second time: the
// caller hears of it while the card's reads are still held, with the very
// content the proof then holds. A run stopped or out of time never tells.
TEST(DiskVerify, TheSettledStagedSidesAreToldWhileTheCardIsStillRead) {
    struct Case {
        const char* name;
        bool stop;
        double timeoutSeconds;
        bool told;
    };
    const Case cases[] = {
        {"read in full", false, 60, true},
        {"stopped by the caller", true, 60, false},
        {"out of time", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::map<std::string, std::string> files{{"100MEDIA/DJI_0001.MP4", pattern(300000, 'a')},
                                                       {"100MEDIA/DJI_0002.JPG", pattern(40000, 'b')},
                                                       {"100MEDIA/DJI_0003.SRT", pattern(900, 'c')}};
        std::map<std::string, std::string> digests;
        for (const auto& [rel, content] : files) {
            for (const fs::path& root : {t / "raw/DCIM", t / "staging/DCIM"}) {
                fs::create_directories((root / rel).parent_path());
                writeFile(root / rel, content);
            }
            digests[rel] = sha1(content);
        }
        const fs::path gate = t / "gate";
        const test::MisreadingReader reader((t / "raw").string(), (t / "card").string(), "", "", gate.string());
        if (!reader.mounted()) SKIP_OUTSIDE_CI() << reader.error();
        // Whatever happens, the card's reads are let go before it is unmounted.
        struct Open {
            fs::path gate;
            ~Open() { writeFile(gate, ""); }
        } open{gate};

        std::vector<std::map<std::string, ProvenContent>> told;
        DiskVerify::Options options;
        options.cardDigests = &digests;
        options.stopped = [&c] { return c.stop; };
        options.stagedSettled = [&](const std::map<std::string, ProvenContent>& provisional) {
            told.push_back(provisional);
            // The card's reads are let go only now: told after they ended,
            // the run would wait for them until it ran out of time.
            writeFile(gate, "");
        };
        const DiskVerify::Comparison r =
            DiskVerify::run((t / "card/DCIM").string(), (t / "staging/DCIM").string(), c.timeoutSeconds, 4, {}, options);
        writeFile(gate, "");
        EXPECT_TRUE(DiskVerify::waitUntilIdle(30));
        EXPECT_EQ(r.ok(), c.told);
        if (!c.told) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told.front(), r.proven);
        EXPECT_EQ(r.proven.size(), files.size());
    }
}

// Once told that every staged side is settled, the caller frees the copy's
// card digests and the proofs made under the copy (they served the staged
// sides only): the card's sides, read after that, still prove every file
// that agrees, and a card that gives other bytes than the copy read is still
// told apart as the card differing. (Under the sanitizers a read of either
// freed map fails the test.)
TEST(DiskVerify, TheCardSidesNeedNeitherTheCopysDigestsNorItsEarlierProofsOnceTheStagedSidesAreSettled) {
    struct Case {
        const char* name;
        bool cardMisreads;  // the card now gives other bytes for the clip than the copy read
    };
    const Case cases[] = {
        {"every file agrees", false},
        {"the card gives other bytes for the clip", true},
    };
    const std::string clip = pattern(300000, 'v'), still = pattern(40000, 'w'), other = pattern(300000, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const fs::path raw = t / "raw/DCIM", staged = t / "staging/DCIM";
        for (const fs::path& root : {raw, staged}) fs::create_directories(root / "100MEDIA");
        writeFile(raw / "100MEDIA/DJI_0001.MP4", c.cardMisreads ? other : clip);
        writeFile(staged / "100MEDIA/DJI_0001.MP4", clip);
        writeFile(raw / "100MEDIA/DJI_0002.JPG", still);
        writeFile(staged / "100MEDIA/DJI_0002.JPG", still);
        auto digests = std::make_unique<std::map<std::string, std::string>>(std::map<std::string, std::string>{
            {"100MEDIA/DJI_0001.MP4", sha1(clip)}, {"100MEDIA/DJI_0002.JPG", sha1(still)}});
        auto earlier = std::make_unique<std::map<std::string, DiskVerify::EarlierProof>>();
        // The still was proved while the copy went on; the clip is read now.
        auto proof = DiskVerify::proveStaged((staged / "100MEDIA/DJI_0002.JPG").string(),
                                             digests->at("100MEDIA/DJI_0002.JPG"), DiskVerify::DigestKind::sha1, true);
        ASSERT_TRUE(proof);
        earlier->emplace("100MEDIA/DJI_0002.JPG", std::move(*proof));

        const fs::path gate = t / "gate";
        const test::MisreadingReader reader((t / "raw").string(), (t / "card").string(), "", "", gate.string());
        if (!reader.mounted()) SKIP_OUTSIDE_CI() << reader.error();
        struct Open {
            fs::path gate;
            ~Open() { writeFile(gate, ""); }
        } open{gate};

        std::optional<std::map<std::string, ProvenContent>> told;
        DiskVerify::Options options;
        options.cardDigests = digests.get();
        options.earlier = earlier.get();
        options.stagedSettled = [&](const std::map<std::string, ProvenContent>& provisional) {
            told = provisional;
            digests.reset();
            earlier.reset();
            writeFile(gate, "");
        };
        const DiskVerify::Comparison r =
            DiskVerify::run((t / "card/DCIM").string(), staged.string(), 60, 4, {}, options);
        writeFile(gate, "");
        EXPECT_TRUE(DiskVerify::waitUntilIdle(30));
        ASSERT_TRUE(told);
        EXPECT_EQ(told->size(), 2u);
        EXPECT_EQ(r.provenEarlier, 1);
        EXPECT_EQ(r.ok(), !c.cardMisreads);
        EXPECT_EQ(r.provenAsSettled, !c.cardMisreads);
        EXPECT_EQ(r.cardDiffers,
                  c.cardMisreads ? std::vector<std::string>{"100MEDIA/DJI_0001.MP4"} : std::vector<std::string>{});
        std::map<std::string, ProvenContent> expected = *told;
        if (c.cardMisreads) expected.erase("100MEDIA/DJI_0001.MP4");
        EXPECT_EQ(r.proven, expected);
    }
}

// A staged side that does not hold what the copy read is never told, even
// though the card is read and every other file agrees.
TEST(DiskVerify, AStagedSideThatDoesNotHoldIsNeverToldAsSettled) {
    struct Case {
        const char* name;
        std::optional<std::string> staged;  // none: no staged file
    };
    const std::string clip = pattern(70000, 'k');
    std::string flipped = clip;
    flipped[4242] ^= 0x01;
    const Case cases[] = {
        {"one byte other than the copy read", flipped},
        {"missing", std::nullopt},
        {"shorter", clip.substr(0, clip.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.both("100MEDIA/DJI_0001.JPG", pattern(5000, 'j'));
        fs::create_directories(p.card / "100MEDIA");
        writeFile(p.card / "100MEDIA/DJI_0002.MP4", clip);
        if (c.staged) writeFile(p.staged / "100MEDIA/DJI_0002.MP4", *c.staged);
        const std::map<std::string, std::string> digests{{"100MEDIA/DJI_0001.JPG", sha1(pattern(5000, 'j'))},
                                                         {"100MEDIA/DJI_0002.MP4", sha1(clip)}};
        int told = 0;
        DiskVerify::Options options;
        options.cardDigests = &digests;
        options.stagedSettled = [&](const std::map<std::string, ProvenContent>&) { ++told; };
        const DiskVerify::Comparison r = DiskVerify::run(p.card.string(), p.staged.string(), 60, 4, {}, options);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.mismatchedFiles, std::vector<std::string>{"100MEDIA/DJI_0002.MP4"});
        EXPECT_EQ(told, 0);
    }
}

}  // namespace
}  // namespace ferrow
