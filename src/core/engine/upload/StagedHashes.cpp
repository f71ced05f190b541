#include "engine/upload/StagedHashes.hpp"

#include <algorithm>

namespace ferrow {

StagedHashes::StagedHashes(std::filesystem::path folder, std::vector<std::string> rels, unsigned workers,
                           std::stop_token stop)
    : folder_(std::move(folder)), stop_(std::move(stop)) {
    entries_.reserve(rels.size());
    byRel_.reserve(rels.size());
    for (std::string& rel : rels) {
        byRel_.emplace(rel, entries_.size());
        entries_.push_back(Entry{std::move(rel), false, std::nullopt, std::nullopt, std::nullopt});
    }
    const std::size_t count = std::min<std::size_t>(std::max(1u, workers), entries_.size());
    for (std::size_t i = 0; i < count; ++i)
        threads_.emplace_back([this](const std::stop_token& own) { work(own); });
}

StagedHashes::~StagedHashes() {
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
            index = next_++;
        }
        // Only this thread touches the entry until it is marked done.
        Entry& e = entries_[index];
        const std::filesystem::path path = folder_ / e.rel;
        std::optional<FileIdentity> before = FileIdentity::of(path);
        std::optional<ContentHash> hash = before ? ContentHash::ofFile(path, stopping) : std::nullopt;
        std::optional<FileIdentity> after = FileIdentity::of(path);
        {
            std::lock_guard<std::mutex> guard(lock_);
            e.before = before;
            e.after = after;
            e.hash = std::move(hash);
            e.done = true;
        }
        changed_.notify_all();
    }
}

std::optional<ContentHash> StagedHashes::of(const std::string& rel) {
    const std::filesystem::path path = folder_ / rel;
    if (const auto found = byRel_.find(rel); found != byRel_.end()) {
        const std::size_t index = found->second;
        const Entry* listed = &entries_[index];
        std::unique_lock<std::mutex> guard(lock_);
        // A file no thread took yet (the threads were stopped, or are behind)
        // is read here rather than waited for.
        if (index < next_) {
            changed_.wait(guard, [&] { return listed->done; });
            if (listed->hash && listed->before && listed->before == listed->after &&
                FileIdentity::of(path) == listed->before)
                return listed->hash;
        }
    }
    return ContentHash::ofFile(path);
}

}  // namespace ferrow
