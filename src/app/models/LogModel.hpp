#pragma once
// The in-app log: the lines the log tray and the log bar show, newest last.
// It keeps at most `limit` lines; past that the oldest `trimLines` go at once
// (the pane redraws from what is left). Main thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>
#include "app/models/LogLine.hpp"
#include "app/base/Changed.hpp"

namespace ferrow {

class LogModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    using Line = LogLine;

    static constexpr std::size_t defaultLimit = 2000;
    static constexpr std::size_t defaultTrimLines = 500;

    // `added` hears every line as it is added (the app's own log file).
    explicit LogModel(std::function<void(const Line&)> added = {}, std::size_t limit = defaultLimit,
                      std::size_t trimLines = defaultTrimLines);

    const std::vector<Line>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    std::size_t size() const { return lines_.size(); }
    const Line& back() const { return lines_.back(); }
    const Line& front() const { return lines_.front(); }
    const Line& operator[](std::size_t i) const { return lines_[i]; }
    std::vector<Line>::const_iterator begin() const { return lines_.begin(); }
    std::vector<Line>::const_iterator end() const { return lines_.end(); }

    void add(std::string text, std::string tag);
    // The oldest lines go (all of them when there are fewer).
    void dropOldest(std::size_t count);

private:
    std::function<void(const Line&)> added_;
    std::size_t limit_;
    std::size_t trimLines_;
    std::vector<Line> lines_;
    Changed changed_;
};

}  // namespace ferrow
