#include "engine/copy/CopyProver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <iterator>
#include <string_view>
#include <vector>

#include "foundation/ThreadName.hpp"

namespace ferrow {

namespace {

// A relative path that stays below its root: not empty, not absolute, no
// "." or ".." part, no empty part.
bool staysBelow(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.back() == '/') return false;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        const std::string_view part = rel.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

CopyProver::CopyProver(std::string stagedRoot, DiskVerify::DigestKind kind, bool bypassCache, int workers)
    : root_(std::move(stagedRoot)), kind_(kind), bypass_(bypassCache) {
    for (int i = 0; i < workers; ++i) {
        try {
            workers_.emplace_back([this](std::stop_token stop) {
                setCurrentThreadName("copy-prover");
                work(stop);
            });
        } catch (const std::system_error&) {
            break;  // fewer threads; none at all leaves everything to PASS 2
        }
    }
}

CopyProver::~CopyProver() {
    for (std::jthread& worker : workers_) worker.request_stop();
    wake_.notify_all();
}

void CopyProver::copied(std::string rel, std::string cardDigest) {
    if (!staysBelow(rel)) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (workers_.empty() || closing_) return;
        queue_.push_back(Item{std::move(rel), std::move(cardDigest)});
    }
    wake_.notify_one();
}

std::map<std::string, DiskVerify::EarlierProof> CopyProver::finish() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::jthread& worker : workers_)
        if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> guard(lock_);
    queue_.clear();
    return std::move(proven_);
}

void CopyProver::flushSince(int fd, std::uint64_t seenBefore) {
    std::lock_guard<std::mutex> guard(flushLock_);
    // A flush that began after the file was seen has written it.
    if (lastFlushEnded_ > seenBefore) return;
    const std::uint64_t number = ++flushesBegun_;
    ::syncfs(fd);
    lastFlushEnded_ = number;
}

void CopyProver::work(std::stop_token stop) {
    // Files are taken a batch at a time, and each batch is written back to
    // the disk by one flush of the staged file system before it is read: a
    // flush per file would hold up the copy's own writes. A batch is
    // gathered for a moment while the prover keeps up with the copy.
    constexpr std::size_t kBatch = 128;
    constexpr auto kGather = std::chrono::milliseconds(20);
    // How long a file not yet under its name waits before it is looked for
    // again: the copy's writer lags its reader by a few files.
    constexpr auto kLookAgain = std::chrono::milliseconds(5);
    for (;;) {
        std::vector<Item> batch;
        bool ended = false;
        {
            std::unique_lock<std::mutex> guard(lock_);
            for (;;) {
                if (stop.stop_requested()) return;
                if (queue_.empty()) {
                    if (closing_) return;
                    wake_.wait(guard, stop, [&] { return !queue_.empty() || closing_; });
                    continue;
                }
                if (!closing_ && queue_.size() < kBatch) {
                    wake_.wait_for(guard, stop, kGather, [&] { return queue_.size() >= kBatch || closing_; });
                    if (stop.stop_requested()) return;
                    if (queue_.empty()) continue;
                }
                // Files are handed in the order they are written, so the
                // first one looked for again holds up the rest.
                const Clock::time_point due = queue_.front().notBefore;
                if (closing_ || due <= Clock::now()) break;
                wake_.wait_until(guard, stop, due, [&] { return closing_; });
            }
            while (!queue_.empty() && batch.size() < kBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            ended = closing_;
        }
        std::vector<Item> present, later;
        for (Item& item : batch) {
            struct stat st {};
            if (::lstat((root_ + "/" + item.rel).c_str(), &st) == 0) {
                present.push_back(std::move(item));
            } else if (errno == ENOENT && !ended) {
                // Not written yet; once the copy has ended it never will be.
                item.notBefore = Clock::now() + kLookAgain;
                later.push_back(std::move(item));
            }
        }
        if (!later.empty()) {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.insert(queue_.begin(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
        }
        // Seen under their names: a flush that begins from now on writes them.
        const std::uint64_t seenBefore = flushesBegun_.load();
        for (Item& item : present) {
            std::optional<DiskVerify::EarlierProof> proof =
                DiskVerify::proveStaged(root_ + "/" + item.rel, item.cardDigest, kind_, bypass_,
                                        [this, seenBefore](int fd) { flushSince(fd, seenBefore); });
            if (!proof) continue;
            std::lock_guard<std::mutex> guard(lock_);
            proven_.insert_or_assign(std::move(item.rel), std::move(*proof));
        }
    }
}

}  // namespace ferrow
