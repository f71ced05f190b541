/*
 * Keeps, under one mutex, a map from file to cause and a list of files in the order noted. The two
 * grow together, so each listed path has a cause and is listed once.
 */
#include "stamping/StampTally.hpp"

namespace ferrow {

void StampTally::missed(const std::string& path, const std::string& cause) {
    std::lock_guard<std::mutex> guard(lock_);
    if (causes_.emplace(path, cause.empty() ? std::string("unknown error") : cause).second) order_.push_back(path);
}

std::size_t StampTally::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return order_.size();
}

std::size_t StampTally::countBelow(const std::string& folder) const {
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // The closing slash keeps siblings out: "/a/DCIM2/x.mp4" does not count as below "/a/DCIM".
    prefix += "/";
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t n = 0;
    for (const std::string& path : order_) n += path.rfind(prefix, 0) == 0;
    return n;
}

std::string StampTally::cause() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::map<std::string, std::size_t> counts;
    std::string best;
    std::size_t bestCount = 0;
    for (const std::string& path : order_) {
        const std::string& why = causes_.at(path);
        const std::size_t n = ++counts[why];
        // Strictly greater, so a later tie changes nothing: causes noted as A, B, B, A give B,
        // which reached two first.
        if (n > bestCount) {
            best = why;
            bestCount = n;
        }
    }
    return best;
}

std::vector<std::string> StampTally::files() const {
    std::lock_guard<std::mutex> guard(lock_);
    return order_;
}

std::string StampTally::causeOf(const std::string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = causes_.find(path);
    return found == causes_.end() ? std::string() : found->second;
}

bool StampTally::oneCause() const {
    std::lock_guard<std::mutex> guard(lock_);
    // With nothing noted the loop body does not run, and the answer is true.
    for (const auto& [path, cause] : causes_)
        if (cause != causes_.begin()->second) return false;
    return true;
}

}  // namespace ferrow
