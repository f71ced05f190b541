#include "engine/copy/DiskVerify.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <thread>
#include <vector>

#include "engine/records/CardReread.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/AlignedBuffer.hpp"
#include "foundation/ContentHash.hpp"
#include "foundation/FileIdentity.hpp"
#include "foundation/PackedContentHash.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ThreadName.hpp"
#include "metadata/MediaPayload.hpp"

namespace ferrow::DiskVerify {

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// The worker threads of every run, for waitUntilIdle. A run joins its
// workers before it returns; the workers of a run that timed out are kept
// here and joined once they have ended, so that no worker is still tearing
// down (and freeing its per-thread library state) when the process exits.
struct LiveWorkers {
    std::mutex lock;
    std::condition_variable idle;
    int count = 0;
    struct LeftBehind {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<LeftBehind> leftBehind;

    // Joins the left-behind workers that have left their loop; joining then
    // only waits for their threads to end.
    void reap() {
        std::vector<std::thread> done;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (auto it = leftBehind.begin(); it != leftBehind.end();) {
                if (it->ended->load()) {
                    done.push_back(std::move(it->thread));
                    it = leftBehind.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (std::thread& t : done) t.join();
    }
};
LiveWorkers& liveWorkers() {
    static auto* live = new LiveWorkers;
    return *live;
}

// Every run of the process shares these slots.
std::counting_semaphore<kReadSlots>& readSlots() {
    static auto* slots = new std::counting_semaphore<kReadSlots>(kReadSlots);
    return *slots;
}

// O_DIRECT wants the buffer, the offsets and the lengths aligned.
constexpr std::size_t kAlignment = AlignedBuffer::kAlignment;

struct Md5 {};

class Digest {
public:
    explicit Digest(DigestKind kind = DigestKind::sha256)
        : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free), md_(kind == DigestKind::sha1 ? EVP_sha1() : EVP_sha256()) {
        reset();
    }
    explicit Digest(Md5) : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free), md_(EVP_md5()) { reset(); }
    void reset() { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), md_, nullptr) == 1; }
    void update(const unsigned char* data, std::size_t n) {
        if (ok_) ok_ = EVP_DigestUpdate(ctx_.get(), data, n) == 1;
    }
    std::optional<std::string> hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) return std::nullopt;
        return ASCII::lowerHex(digest, length);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
    const EVP_MD* md_;
    bool ok_ = false;
};

// What one read of a staged file takes: the digest it is compared by (of the
// kind the card's digest is), its content, SHA-256 and MD5, and the digest
// of its media (for a file the stamping may rewrite, all that a stamp does
// not mean to change: see MediaPayload), all in one pass over the bytes.
class StagedHashes {
public:
    struct Taken {
        std::string compared;
        ContentHash content;
        MediaDigest media;
    };
    StagedHashes(DigestKind kind, const std::string& path)
        : sha1_(kind == DigestKind::sha1), sha256_(DigestKind::sha256),
          mediaApart_(ProvenContent::mediaApart(path)) {}
    void reset() {
        if (sha1_) compare_.reset();
        sha256_.reset();
        md5_.reset();
        media_.reset();
    }
    void update(const unsigned char* data, std::size_t n) {
        if (sha1_) compare_.update(data, n);
        sha256_.update(data, n);
        md5_.update(data, n);
        if (mediaApart_) media_.update(data, n);
    }
    // The compared digest, the content and the media; none when a digest
    // failed. `fd` is the file read (a TIFF's media is read at its offsets).
    std::optional<Taken> finish(int fd) {
        std::optional<std::string> sha256 = sha256_.hex();
        std::optional<std::string> md5 = md5_.hex();
        if (!sha256 || !md5) return std::nullopt;
        std::optional<std::string> compared = sha1_ ? compare_.hex() : sha256;
        if (!compared) return std::nullopt;
        MediaDigest media;
        if (mediaApart_) {
            media = media_.finish(fd);
        } else {
            media.of = MediaDigest::Of::whole;  // the whole file's SHA-256, filled in by ProvenContent::of
        }
        return Taken{std::move(*compared), ContentHash{std::move(*sha256), std::move(*md5)}, media};
    }

private:
    bool sha1_;
    Digest compare_{DigestKind::sha1};
    Digest sha256_;
    Digest md5_{Md5{}};
    bool mediaApart_;
    MediaPayload media_;
};

struct Fd {
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int value = -1) {
        if (fd >= 0) ::close(fd);
        fd = value;
    }
    int fd;
};

long residentPagesOf(int fd, std::uint64_t size) {
    if (size == 0) return 0;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t pages = (size + static_cast<std::uint64_t>(page) - 1) / static_cast<std::uint64_t>(page);
    std::vector<unsigned char> resident(pages);
    long count = -1;
    if (::mincore(map, size, resident.data()) == 0) {
        count = 0;
        for (unsigned char r : resident) count += (r & 1);
    }
    ::munmap(map, size);
    return count;
}

enum class ReadEnd { done, failed, cancelled, invalid };

// Reads fd to its end in blocks, feeding the digest and `onBytes`.
// `stopBefore` is asked before every block, `stopAfter` after every block.
// No read asks for much more than the `expected` size still holds: a direct
// read past the end of a file has the kernel zero the rest of the buffer,
// which for a small file costs far more than reading it.
template <class Hash, class StopBefore, class StopAfter, class OnBytes>
ReadEnd readAll(int fd, std::uint64_t expected, unsigned char* buffer, Hash& sha, StopBefore stopBefore,
                StopAfter stopAfter, OnBytes onBytes) {
    std::uint64_t got = 0;
    for (;;) {
        if (stopBefore()) return ReadEnd::cancelled;
        const std::uint64_t left = expected > got ? expected - got : 1;
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, (left + kAlignment - 1) / kAlignment * kAlignment));
        const ssize_t n = ::read(fd, buffer, ask);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EINVAL ? ReadEnd::invalid : ReadEnd::failed;
        }
        if (n == 0) return ReadEnd::done;
        got += static_cast<std::uint64_t>(n);
        sha.update(buffer, static_cast<std::size_t>(n));
        onBytes(static_cast<std::uint64_t>(n));
        if (stopAfter()) return ReadEnd::cancelled;
    }
}

struct StagedSide {
    std::optional<std::string> digest;   // the digest compared with the card's
    std::optional<ContentHash> content;  // of the same bytes
    MediaDigest media;                   // of the same bytes
    std::optional<FileIdentity> file;    // the file read, as it stood before the read
    CacheBypass bypass = CacheBypass::plain;
    bool opened = false;
    double evictSeconds = 0;
    double totalSeconds = 0;
};

// Writes the staged copy back to its disk before it is read: one syncfs per
// file system and run, rather than an fsync per file, which on a card of
// thousands of small files costs far more than reading them. The first file
// of a file system waits for its flush; the others find it done.
class Flushes {
public:
    void before(int fd, dev_t device) {
        std::lock_guard<std::mutex> guard(lock_);
        if (done_.count(device)) return;
        ::syncfs(fd);
        done_.insert(device);
    }

private:
    std::mutex lock_;
    std::set<dev_t> done_;
};

// Reads the staged file from the disk, once `flush` has written it back
// (without one, an fsync of the file): first its cached pages are dropped
// and, once they are shown to be gone, it is read through the cache, so that
// every page read comes from the disk and stays cached for the steps that
// read the copy next (stamping, the upload and its check) instead of each
// fetching it from the disk again. A file whose pages cannot be dropped is
// read with O_DIRECT where the file system takes it, else (neither possible)
// plainly. Without `bypass` it is read plainly, through the cache. A link or
// anything but a regular file is not read.
template <class Cancelled, class OnBytes>
StagedSide readStaged(const std::string& path, std::uint64_t size, const std::function<void(int fd)>& flush,
                      unsigned char* buffer, Cancelled cancelled, OnBytes onBytes, DigestKind kind = DigestKind::sha256,
                      bool bypass = true) {
    StagedSide side;
    const auto start = Steady::now();
    Fd cached(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (cached.fd < 0 || ::fstat(cached.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        side.totalSeconds = secondsSince(start);
        return side;
    }
    side.opened = true;
    side.file = FileIdentity::of(st);
    StagedHashes hashes(kind, path);
    auto finish = [&](ReadEnd end) {
        if (end == ReadEnd::done) {
            if (auto taken = hashes.finish(cached.fd)) {
                side.digest = std::move(taken->compared);
                side.content = std::move(taken->content);
                side.media = taken->media;
            }
        }
        side.totalSeconds = secondsSince(start);
        return side;
    };
    if (!bypass) return finish(readAll(cached.fd, size, buffer, hashes, cancelled, [] { return false; }, onBytes));
    if (flush) {
        flush(cached.fd);
    } else {
        ::fsync(cached.fd);
    }
    if (size > 0) ::posix_fadvise(cached.fd, 0, 0, POSIX_FADV_DONTNEED);
    side.bypass = residentPagesOf(cached.fd, size) == 0 ? CacheBypass::evicted : CacheBypass::plain;
    Fd direct;
    if (side.bypass == CacheBypass::plain) {
        direct.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECT | O_CLOEXEC));
        if (direct.fd >= 0) side.bypass = CacheBypass::direct;
    }
    side.evictSeconds = secondsSince(start);

    std::uint64_t counted = 0;
    auto count = [&](std::uint64_t n) {
        counted += n;
        onBytes(n);
    };
    auto never = [] { return false; };
    if (side.bypass == CacheBypass::evicted) ::posix_fadvise(cached.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ReadEnd end = readAll(direct.fd >= 0 ? direct.fd : cached.fd, size, buffer, hashes, cancelled, never, count);
    if (direct.fd >= 0 && end == ReadEnd::invalid && counted == 0) {
        // The file system opened the file for direct reads but refuses
        // them: its pages could not be dropped, so it is read plainly.
        side.bypass = CacheBypass::plain;
        hashes.reset();
        end = readAll(cached.fd, size, buffer, hashes, cancelled, never, count);
    }
    return finish(end);
}

struct FileItem {
    std::string rel;
    std::uint64_t size = 0;
    // The card's digest from the copy's own read, in the caller's map (read
    // only for the file's staged side: the caller may free the map once every
    // staged side is settled); none: the card side is read.
    const std::string* known = nullptr;
    // The copy took the card's digest of it (what `known` pointed to).
    bool digestTaken = false;
};

// What is known of one file's two sides so far. The file is compared once
// both are done, by the worker that finishes the second.
struct FileSides {
    bool stagedDone = false;
    bool cardDone = false;
    bool missing = false;       // no staged file, or one of another size
    bool copyMatches = true;    // the staged file holds what the copy read
    // What the staged file holds, and which file it is, was taken: it stands
    // in `Shared::held` under the file's path.
    bool held = false;
    bool agreed = false;        // both sides compared equal
    bool cardUnreached = false;  // the card side could not be read from the device
    std::optional<std::string> stagedSha256;
    std::optional<std::string> cardSha256;
};

struct Shared {
    std::mutex lock;
    // Told when the last worker ends, and when the staged side of every
    // file is settled.
    std::condition_variable ended;
    std::vector<FileItem> files;
    std::vector<FileSides> sides;  // by the index of `files`
    std::string stagedRoot;
    DigestKind knownKind = DigestKind::sha1;
    bool bypass = true;
    // The next staged side and the next card side to read, each in the
    // files' order. The card's sides begin at once, beside the staged ones:
    // at most `stagedWorkers` workers read staged sides at a time while card
    // sides are left, so that the card, the slow side, is read from the
    // start; a worker with no card side left takes staged ones.
    std::size_t nextStaged = 0;
    std::size_t nextCard = 0;
    int stagedReading = 0;
    int stagedWorkers = 1;
    std::uint64_t done = 0;
    std::vector<std::string> mismatches;
    std::vector<std::string> mismatchedFiles;
    std::vector<std::string> cardDiffers;
    std::vector<std::string> cardUnreached;
    std::string cardRoot;
    // Every read of the card before the comparison (the copy's) had ended
    // by then.
    Steady::time_point began = Steady::now();
    bool cancel = false;
    int finished = 0;
    int liveWorkers = 0;
    double evict = 0;
    double staged = 0;
    double card = 0;
    int direct = 0;
    int evicted = 0;
    int plain = 0;
    int cardReads = 0;
    int provenEarlier = 0;
    std::uint64_t provenEarlierBytes = 0;
    // What each side read now, and from the first read's start to the last
    // one's end.
    std::uint64_t stagedReadBytes = 0;
    std::uint64_t cardReadBytes = 0;
    std::optional<Steady::time_point> stagedFirst, stagedLast, cardFirst, cardLast;
    // Read only for staged sides (see FileItem::known).
    const std::map<std::string, EarlierProof>* earlier = nullptr;
    // Files whose staged side is not settled yet, and whether every settled
    // one holds what the copy read.
    std::size_t stagedLeft = 0;
    bool stagedHold = true;
    // What each staged file that holds what the copy read was found to hold,
    // and which file it is: one record per file, kept from its staged side's
    // read to the end. Once every staged side is settled it is what the
    // caller is told (it is not changed after); at the end, less the files
    // whose sides did not agree, it is what the run proved.
    std::map<std::string, ProvenContent> held;
    std::size_t agreed = 0;
    Flushes flushes;

    bool cancelled() {
        std::lock_guard<std::mutex> guard(lock);
        return cancel;
    }
    void addDone(std::uint64_t n) {
        std::lock_guard<std::mutex> guard(lock);
        done += n;
    }
};

void countBypass(Shared& shared, CacheBypass bypass) {
    switch (bypass) {
        case CacheBypass::direct: ++shared.direct; break;
        case CacheBypass::evicted: ++shared.evicted; break;
        case CacheBypass::plain: ++shared.plain; break;
    }
}

// Both sides of the file are done: its comparison. Under the lock.
void compareSides(Shared& shared, std::size_t index) {
    const FileItem& item = shared.files[index];
    FileSides& sides = shared.sides[index];
    ++shared.finished;
    // A missing staged file was counted when it was found missing.
    if (shared.cancel || sides.missing) return;
    if (!sides.copyMatches || !sides.stagedSha256 || !sides.cardSha256 || *sides.stagedSha256 != *sides.cardSha256 ||
        !sides.held) {
        shared.mismatches.push_back(item.rel);
        shared.mismatchedFiles.push_back(item.rel);
        // The staged copy holds what the copy read, but the card read again
        // gives other bytes (or none): the card or its reader misread one
        // of the two reads.
        // A card side that could not be read from the device says nothing
        // of the card's bytes.
        if (sides.cardUnreached) {
            shared.cardUnreached.push_back(item.rel);
        } else if (item.digestTaken && sides.copyMatches && sides.stagedSha256) {
            shared.cardDiffers.push_back(item.rel);
        }
    } else {
        sides.agreed = true;
        ++shared.agreed;
    }
    sides.stagedSha256.reset();
    sides.cardSha256.reset();
}

// The staged side of one file is settled: whether it holds what the copy
// read, and what it holds (`content`). Under the lock.
void settleStaged(Shared& shared, std::size_t index, bool holds, std::optional<ProvenContent> content = {}) {
    FileSides& sides = shared.sides[index];
    sides.stagedDone = true;
    if (holds && content) {
        sides.held = shared.held.emplace(shared.files[index].rel, std::move(*content)).second;
    }
    if (!sides.held) shared.stagedHold = false;
    if (--shared.stagedLeft == 0) shared.ended.notify_all();
    if (sides.cardDone) compareSides(shared, index);
}

void stagedJob(const std::shared_ptr<Shared>& shared, std::size_t index, AlignedBuffer& buffer) {
    const FileItem& item = shared->files[index];
    const std::string stagedPath = shared->stagedRoot + "/" + item.rel;

    struct stat st {};
    if (::lstat(stagedPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != item.size) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->mismatches.push_back(item.rel + " (missing or size differs)");
        shared->mismatchedFiles.push_back(item.rel);
        shared->done += item.size;
        shared->sides[index].missing = true;
        settleStaged(*shared, index, false);
        return;
    }
    // Proved while the copy went on, against this very digest, and
    // still the file that read found: its staged side is not read again.
    const EarlierProof* earlierProof = nullptr;
    if (item.known && shared->earlier) {
        const auto earlier = shared->earlier->find(item.rel);
        if (earlier != shared->earlier->end() && earlier->second.cardDigest == *item.known &&
            earlier->second.content.staged == FileIdentity::of(st))
            earlierProof = &earlier->second;
    }

    StagedSide stagedSide;
    std::optional<Steady::time_point> stagedBegan;
    if (earlierProof) {
        shared->addDone(item.size);
    } else if (buffer.data()) {
        readSlots().acquire();
        stagedBegan = Steady::now();
        auto cancelled = [&] { return shared->cancelled(); };
        auto addDone = [&](std::uint64_t n) { shared->addDone(n); };
        const DigestKind kind = item.known ? shared->knownKind : DigestKind::sha256;
        stagedSide = readStaged(
            stagedPath, item.size, [&](int fd) { shared->flushes.before(fd, st.st_dev); }, buffer.data(), cancelled,
            addDone, kind, shared->bypass);
        readSlots().release();
    }

    const Steady::time_point stagedEnded = Steady::now();
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->evict += stagedSide.evictSeconds;
    if (stagedBegan && stagedSide.opened) {
        shared->stagedReadBytes += item.size;
        if (!shared->stagedFirst || *stagedBegan < *shared->stagedFirst) shared->stagedFirst = stagedBegan;
        if (!shared->stagedLast || stagedEnded > *shared->stagedLast) shared->stagedLast = stagedEnded;
    }
    shared->staged += stagedSide.totalSeconds - stagedSide.evictSeconds;
    FileSides& sides = shared->sides[index];
    std::optional<ProvenContent> content;
    if (!shared->cancel) {
        // What the staged file holds, and how it was read.
        if (earlierProof) {
            content = earlierProof->content;
            sides.stagedSha256 = earlierProof->content.hash.sha256Text();
            ++shared->provenEarlier;
            shared->provenEarlierBytes += item.size;
            countBypass(*shared, earlierProof->bypass);
        } else {
            if (stagedSide.content) sides.stagedSha256 = stagedSide.content->sha256;
            if (item.known) sides.copyMatches = stagedSide.digest && *stagedSide.digest == *item.known;
            if (stagedSide.content && stagedSide.file) {
                if (auto packed = PackedContentHash::of(*stagedSide.content))
                    content = ProvenContent::of(*packed, *stagedSide.file, stagedSide.media);
            }
            if (stagedSide.opened) countBypass(*shared, stagedSide.bypass);
        }
    }
    settleStaged(*shared, index, !shared->cancel && sides.copyMatches && sides.stagedSha256.has_value(),
                 std::move(content));
}

// The card's side, read again from the card's device, none of it from the
// page cache that still holds what the copy read: a reader that handed the
// copy one wrong byte without an error is found here.
void cardJob(const std::shared_ptr<Shared>& shared, std::size_t index, AlignedBuffer& buffer) {
    const FileItem& item = shared->files[index];
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        FileSides& sides = shared->sides[index];
        // No staged file to compare with: the card is not read for it.
        if (sides.missing || shared->cancel || !buffer.data()) {
            shared->done += item.size;
            sides.cardDone = true;
            if (sides.stagedDone) compareSides(*shared, index);
            return;
        }
        ++shared->cardReads;
    }
    auto cancelled = [&] { return shared->cancelled(); };
    auto addDone = [&](std::uint64_t n) { shared->addDone(n); };
    const auto cardStart = Steady::now();
    readSlots().acquire();
    CardReread::Reading reading =
        CardReread::read(shared->cardRoot, item.rel, cancelled, buffer, addDone, shared->began);
    readSlots().release();
    // Readable, but not shown to come from the device.
    const bool unreached = reading.way == CardReread::Way::unreached;
    const Steady::time_point cardEnded = Steady::now();
    const double cardSeconds = std::chrono::duration<double>(cardEnded - cardStart).count();

    std::lock_guard<std::mutex> guard(shared->lock);
    shared->card += cardSeconds;
    shared->cardReadBytes += item.size;
    if (!shared->cardFirst || cardStart < *shared->cardFirst) shared->cardFirst = cardStart;
    if (!shared->cardLast || cardEnded > *shared->cardLast) shared->cardLast = cardEnded;
    FileSides& sides = shared->sides[index];
    sides.cardSha256 = std::move(reading.sha256);
    sides.cardUnreached = unreached;
    sides.cardDone = true;
    if (sides.stagedDone) compareSides(*shared, index);
}

void worker(const std::shared_ptr<Shared>& shared) {
    // One buffer for every side this worker reads.
    AlignedBuffer buffer(kBlockBytes);
    for (;;) {
        std::size_t index = 0;
        bool staged = false;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            const std::size_t n = shared->files.size();
            if (shared->cancel) break;
            const bool stagedLeft = shared->nextStaged < n, cardLeft = shared->nextCard < n;
            if (stagedLeft && (shared->stagedReading < shared->stagedWorkers || !cardLeft)) {
                staged = true;
                index = shared->nextStaged++;
                ++shared->stagedReading;
            } else if (cardLeft) {
                index = shared->nextCard++;
            } else {
                break;
            }
        }
        if (staged) {
            stagedJob(shared, index, buffer);
            std::lock_guard<std::mutex> guard(shared->lock);
            --shared->stagedReading;
        } else {
            cardJob(shared, index, buffer);
        }
    }
    std::lock_guard<std::mutex> guard(shared->lock);
    if (--shared->liveWorkers == 0) shared->ended.notify_all();
}

}  // namespace

bool waitUntilIdle(double seconds) {
    LiveWorkers& live = liveWorkers();
    {
        std::unique_lock<std::mutex> guard(live.lock);
        if (!live.idle.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return live.count == 0; }))
            return false;
    }
    live.reap();
    return true;
}

StagedDigest digestStaged(const std::string& path, std::uint64_t size) {
    AlignedBuffer buffer(kBlockBytes);
    if (!buffer.data()) return {};
    StagedSide side = readStaged(path, size, {}, buffer.data(), [] { return false; }, [](std::uint64_t) {});
    return StagedDigest{side.digest.value_or(""), side.bypass, side.opened};
}

std::optional<EarlierProof> proveStaged(const std::string& path, const std::string& cardDigest, DigestKind kind,
                                        bool bypassCache, const std::function<void(int fd)>& flush) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    AlignedBuffer buffer(kBlockBytes);
    if (!buffer.data()) return std::nullopt;
    readSlots().acquire();
    StagedSide side = readStaged(path, static_cast<std::uint64_t>(st.st_size), flush, buffer.data(),
                                 [] { return false; }, [](std::uint64_t) {}, kind, bypassCache);
    readSlots().release();
    if (!side.digest || *side.digest != cardDigest || !side.content || !side.file) return std::nullopt;
    const std::optional<PackedContentHash> packed = PackedContentHash::of(*side.content);
    if (!packed) return std::nullopt;
    return EarlierProof{cardDigest, ProvenContent::of(*packed, *side.file, side.media), side.bypass};
}

long residentPages(const std::string& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return -1;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return -1;
    return residentPagesOf(file.fd, static_cast<std::uint64_t>(st.st_size));
}

Comparison run(const std::string& card, const std::string& staged, double timeoutSeconds, int workers,
               const std::set<std::string>& exclude, const Progress& progress) {
    return run(card, staged, timeoutSeconds, workers, exclude, Options{}, progress);
}

Comparison run(const std::string& card, const std::string& staged, double timeoutSeconds, int workers,
               const std::set<std::string>& exclude, const Options& options, const Progress& progress) {
    auto shared = std::make_shared<Shared>();
    shared->stagedRoot = staged;
    shared->cardRoot = card;
    shared->knownKind = options.digestKind;
    shared->bypass = options.bypassCache;
    shared->earlier = options.earlier;
    std::uint64_t total = 0;
    std::uint64_t work = 0;  // bytes to read, both sides
    for (const WalkedFile& f : FileWalk::sortedByPath(FileWalk::regularFiles(card))) {
        std::string rel = f.relativePath();
        if (exclude.count(rel)) continue;
        total += f.size;
        const std::string* known = nullptr;
        if (options.cardDigests) {
            if (const auto it = options.cardDigests->find(rel); it != options.cardDigests->end()) known = &it->second;
        }
        work += 2 * f.size;
        shared->files.push_back(FileItem{std::move(rel), f.size, known, known != nullptr});
    }

    shared->sides.resize(shared->files.size());
    shared->stagedLeft = shared->files.size();

    Comparison result;
    result.files = static_cast<int>(shared->files.size());
    result.bytes = total;

    liveWorkers().reap();
    const auto start = Steady::now();
    const int threads = std::max(1, std::min(result.files, workers));
    shared->liveWorkers = threads;
    shared->stagedWorkers = std::max(1, threads / 2);
    std::vector<LiveWorkers::LeftBehind> threadsStarted;
    for (int i = 0; i < threads; ++i) {
        try {
            {
                std::lock_guard<std::mutex> guard(liveWorkers().lock);
                ++liveWorkers().count;
            }
            auto ended = std::make_shared<std::atomic<bool>>(false);
            std::thread thread([shared, ended] {
                setCurrentThreadName("disk-verify");
                worker(shared);
                LiveWorkers& live = liveWorkers();
                std::lock_guard<std::mutex> guard(live.lock);
                ended->store(true);
                if (--live.count == 0) live.idle.notify_all();
            });
            threadsStarted.push_back({std::move(thread), std::move(ended)});
        } catch (const std::system_error&) {
            {
                std::lock_guard<std::mutex> guard(liveWorkers().lock);
                --liveWorkers().count;
            }
            std::lock_guard<std::mutex> guard(shared->lock);
            --shared->liveWorkers;
        }
    }

    auto fraction = [&] {
        if (work == 0) return 1.0;
        std::lock_guard<std::mutex> guard(shared->lock);
        return std::min(static_cast<double>(shared->done) / static_cast<double>(work), 1.0);
    };
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        started = shared->liveWorkers > 0;
        if (!started) shared->liveWorkers = 1;
    }
    // Not one thread could be started: compare on this thread instead.
    if (!started) worker(shared);
    // Told once, when the staged side of every file is settled and holds
    // what the copy read; never once the run was stopped or ran out of time.
    bool settledTold = !options.stagedSettled;
    auto settledNow = [&] {
        return !settledTold && shared->stagedLeft == 0 && shared->stagedHold && !shared->cancel;
    };
    for (;;) {
        bool ended = false;
        bool settled = false;
        {
            std::unique_lock<std::mutex> guard(shared->lock);
            shared->ended.wait_for(guard, std::chrono::milliseconds(250),
                                   [&] { return shared->liveWorkers == 0 || settledNow(); });
            ended = shared->liveWorkers == 0;
            if (settledNow()) settledTold = settled = true;
        }
        if (!ended) {
            if (progress) progress(fraction());
            if (secondsSince(start) > timeoutSeconds) {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->cancel = true;
                result.timedOut = true;
                break;
            }
        }
        if (options.stopped && options.stopped()) {
            if (!ended) {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->cancel = true;
                result.stopped = true;
            }
            break;
        }
        // Every staged side is settled: no worker changes `held` again (the
        // workers left only compare sides), so it is told as it stands.
        if (settled) options.stagedSettled(shared->held);
        if (ended) break;
    }

    {
        std::lock_guard<std::mutex> guard(shared->lock);
        result.mismatches = shared->mismatches;
        result.mismatchedFiles = shared->mismatchedFiles;
        result.cardDiffers = shared->cardDiffers;
        result.cardUnreached = shared->cardUnreached;
        result.evictSeconds = shared->evict;
        result.stagedReadSeconds = shared->staged;
        result.cardReadSeconds = shared->card;
        result.directReads = shared->direct;
        result.evictedReads = shared->evicted;
        result.plainReads = shared->plain;
        result.cardReads = shared->cardReads;
        result.provenEarlier = shared->provenEarlier;
        result.provenEarlierBytes = shared->provenEarlierBytes;
        result.stagedReadBytes = shared->stagedReadBytes;
        result.cardReadBytes = shared->cardReadBytes;
        if (shared->stagedFirst && shared->stagedLast)
            result.stagedReadWallSeconds =
                std::chrono::duration<double>(*shared->stagedLast - *shared->stagedFirst).count();
        if (shared->cardFirst && shared->cardLast)
            result.cardReadWallSeconds = std::chrono::duration<double>(*shared->cardLast - *shared->cardFirst).count();
        if (!shared->cancel) {
            // Every worker has ended. What the staged files hold, less the
            // files whose sides did not agree, is what the run proved.
            result.provenAsSettled = settledTold && options.stagedSettled && shared->agreed == shared->held.size() &&
                                     shared->agreed == shared->files.size();
            for (std::size_t i = 0; i < shared->files.size(); ++i)
                if (shared->sides[i].held && !shared->sides[i].agreed) shared->held.erase(shared->files[i].rel);
            result.proven = std::move(shared->held);
        }
    }
    std::sort(result.mismatches.begin(), result.mismatches.end());
    std::sort(result.mismatchedFiles.begin(), result.mismatchedFiles.end());
    std::sort(result.cardDiffers.begin(), result.cardDiffers.end());
    std::sort(result.cardUnreached.begin(), result.cardUnreached.end());
    result.seconds = secondsSince(start);
    if (result.timedOut || result.stopped) {
        // Left to stop at their next look at the stop flag.
        LiveWorkers& live = liveWorkers();
        std::lock_guard<std::mutex> guard(live.lock);
        for (auto& w : threadsStarted) live.leftBehind.push_back(std::move(w));
    } else {
        for (auto& w : threadsStarted) w.thread.join();
    }
    if (progress) progress(1.0);
    return result;
}

}  // namespace ferrow::DiskVerify
