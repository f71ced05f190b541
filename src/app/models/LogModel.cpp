/*
 * Appends lines to the in-app log and trims it in batches, so that the costly erase at the front
 * is not needed for each new line.
 */
#include "app/models/LogModel.hpp"

#include <algorithm>

namespace ferrow {

LogModel::LogModel(std::function<void(const Line&)> added, std::size_t limit, std::size_t trimLines)
    : added_(std::move(added)), limit_(limit), trimLines_(trimLines) {}

void LogModel::add(std::string text, std::string tag) {
    const auto notice = changed_.notice();
    lines_.push_back({std::move(text), std::move(tag)});
    if (added_) added_(lines_.back());
    if (lines_.size() > limit_) dropOldest(trimLines_);
}

void LogModel::dropOldest(std::size_t count) {
    const auto notice = changed_.notice();
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines_.size())));
}

}  // namespace ferrow
