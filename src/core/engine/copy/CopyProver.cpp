#include "engine/copy/CopyProver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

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
    // rsync names a file before its receiver has put it in place, and on a
    // card of many small files most are not there yet when handed: left to
    // PASS 2 here, without a worker woken for each (a wake costs the cores
    // the copy needs). rsync puts a file in place whole, under its name.
    struct stat st {};
    if (::lstat((root_ + "/" + rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (workers_.empty() || closing_) return;
        queue_.push_back(Item{std::move(rel), std::move(cardDigest), ++handed_});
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

void CopyProver::flushSince(int fd, std::uint64_t seq) {
    std::lock_guard<std::mutex> guard(flushLock_);
    if (seq <= flushedUpTo_) return;
    std::uint64_t upTo = 0;
    {
        std::lock_guard<std::mutex> handed(lock_);
        upTo = handed_;
    }
    ::syncfs(fd);
    flushedUpTo_ = upTo;
}

void CopyProver::work(std::stop_token stop) {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // A stop takes no more files, even with some still waiting.
            wake_.wait(guard, stop, [&] { return !queue_.empty() || closing_; });
            if (stop.stop_requested() || queue_.empty()) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        const std::uint64_t seq = item.seq;
        std::optional<DiskVerify::EarlierProof> proof = DiskVerify::proveStaged(
            root_ + "/" + item.rel, item.cardDigest, kind_, bypass_, [this, seq](int fd) { flushSince(fd, seq); });
        if (!proof) continue;
        std::lock_guard<std::mutex> guard(lock_);
        proven_.insert_or_assign(std::move(item.rel), std::move(*proof));
    }
}

}  // namespace ferrow
