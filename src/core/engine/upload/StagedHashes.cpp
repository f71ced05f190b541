/*
 * Hashes staged files on background threads and hands out a result once it can show that the file
 * is still the one that was read. Each worker claims the next entry under the lock, reads it
 * without the lock, and publishes the result with the file's identity from before and after.
 * read() waits for a claimed entry, checks those identities against the file as it is now, and
 * otherwise reads the file itself. The entry list is filled before the threads start and never
 * resized, so references into it stay valid.
 */
#include "engine/upload/StagedHashes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "engine/copy/ProvenContent.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/StreamDigest.hpp"
#include "metadata/MediaPayload.hpp"

namespace ferrow {

// Feeds one pass over the file to all digests, and gives none on a failed open, a failed read or a
// stop, so a digest of part of a file never gets out.
std::optional<StagedHashes::Read> StagedHashes::readFile(const std::filesystem::path& folder, const std::string& rel,
                                                         const std::function<bool()>& stop) {
    const std::filesystem::path path = folder / rel;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<Read> out;
    // Asked of the open descriptor, not the path, so the identity belongs to the file whose bytes
    // are read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const bool apart = ProvenContent::mediaApart(rel);
        StreamDigest sha256(StreamDigest::Kind::sha256), md5(StreamDigest::Kind::md5);
        MediaPayload media;
        std::vector<unsigned char> block(1 << 20);
        bool whole = true;
        for (;;) {
            if (stop && stop()) {
                whole = false;
                break;
            }
            const ssize_t n = ::read(fd, block.data(), block.size());
            // A read interrupted by a signal is tried again; any other error clears `whole`, while
            // end of file leaves it set.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) whole = false;
            if (n <= 0) break;
            const auto size = static_cast<std::size_t>(n);
            sha256.update(block.data(), size);
            md5.update(block.data(), size);
            if (apart) media.update(block.data(), size);
        }
        unsigned char shaBytes[32], md5Bytes[16];
        if (whole && sha256.finish(shaBytes, sizeof shaBytes) && md5.finish(md5Bytes, sizeof md5Bytes)) {
            Read read{ContentHash{ASCII::lowerHex(shaBytes, sizeof shaBytes), ASCII::lowerHex(md5Bytes, sizeof md5Bytes)}, {},
                      FileIdentity::of(st)};
            if (apart) {
                // Needs the descriptor, so it has to come before the close below.
                read.media = media.finish(fd);
            } else {
                // Here the media digest is the whole file's SHA-256, already at hand, so it is
                // copied.
                read.media.of = MediaDigest::Of::whole;
                std::copy(shaBytes, shaBytes + 32, read.media.sha256.begin());
            }
            out = std::move(read);
        }
    }
    ::close(fd);
    return out;
}

StagedHashes::StagedHashes(std::filesystem::path folder, std::vector<std::string> rels, unsigned workers,
                           std::stop_token stop)
    : folder_(std::move(folder)), stop_(std::move(stop)) {
    entries_.reserve(rels.size());
    byRel_.reserve(rels.size());
    for (std::string& rel : rels) {
        // The index is stored before `rel` is moved from. If a name is listed twice, the first
        // entry is the one lookups find.
        byRel_.emplace(rel, entries_.size());
        entries_.push_back(Entry{std::move(rel), false, std::nullopt, std::nullopt, std::nullopt});
    }
    // At least one thread, but no more than there are files: 8 workers for 3 files start 3, 0
    // workers start 1, and an empty list starts none.
    const std::size_t count = std::min<std::size_t>(std::max(1u, workers), entries_.size());
    for (std::size_t i = 0; i < count; ++i)
        threads_.emplace_back([this](const std::stop_token& own) { work(own); });
}

StagedHashes::~StagedHashes() {
    // All threads are told to stop before the first is joined, so they wind down together and not
    // one after another.
    for (std::jthread& t : threads_) t.request_stop();
    threads_.clear();  // joins
}

void StagedHashes::work(const std::stop_token& own) {
    const auto stopping = [this, &own] { return own.stop_requested() || stop_.stop_requested(); };
    while (!stopping()) {
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (next_ >= entries_.size()) return;
            // Once claimed, an entry is always marked done below, even if the stop cuts its read
            // short; otherwise a caller waiting in read() would never wake.
            index = next_++;
        }
        // Only this thread touches the entry until it is marked done.
        Entry& e = entries_[index];
        const std::filesystem::path path = folder_ / e.rel;
        // The identity is taken on both sides of the read so that a change during it shows up as a
        // difference.
        std::optional<FileIdentity> before = FileIdentity::of(path);
        std::optional<Read> read = before ? readFile(folder_, e.rel, stopping) : std::nullopt;
        std::optional<FileIdentity> after = FileIdentity::of(path);
        {
            std::lock_guard<std::mutex> guard(lock_);
            e.before = before;
            e.after = after;
            e.read = std::move(read);
            e.done = true;
        }
        changed_.notify_all();
    }
}

std::optional<StagedHashes::Read> StagedHashes::read(const std::string& rel) {
    const std::filesystem::path path = folder_ / rel;
    if (const auto found = byRel_.find(rel); found != byRel_.end()) {
        const std::size_t index = found->second;
        const Entry* listed = &entries_[index];
        std::unique_lock<std::mutex> guard(lock_);
        // A file no thread took yet (the threads were stopped, or are behind)
        // is read here rather than waited for.
        if (index < next_) {
            changed_.wait(guard, [&] { return listed->done; });
            // Four identities must agree: before, after, the file opened, and the file at the path
            // now. A failed read or any difference falls through to a fresh read.
            if (listed->read && listed->before && listed->before == listed->after &&
                listed->read->file == *listed->before && FileIdentity::of(path) == listed->before)
                return listed->read;
        }
    }
    // Read now: the file must be the same one before and after.
    const std::optional<FileIdentity> before = FileIdentity::of(path);
    // Runs after the lock is released, so workers are not held up, and without a stop, so it goes
    // on to the end of the file.
    std::optional<Read> now = before ? readFile(folder_, rel) : std::nullopt;
    if (!now || now->file != *before || FileIdentity::of(path) != before) return std::nullopt;
    return now;
}

std::optional<ContentHash> StagedHashes::of(const std::string& rel) {
    const std::optional<Read> taken = read(rel);
    if (!taken) return std::nullopt;
    return taken->hash;
}

}  // namespace ferrow
