/*
 * Folds engine events into one running state and now and then turns that state into the fields of
 * a log record. note() does both under the mutex: it stores what the event carries, then tests
 * whether the interval since the last emit has passed. A pass start resets that pass's figures and
 * restarts the interval, so a pass shorter than the interval leaves no record. Passes 1 and 3
 * report file percentage, speed and counts, while pass 2 reports a fraction only.
 */
#include "engine/records/LiveProgress.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace ferrow {

namespace {

bool isDigitOrDot(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// fraction × 100, truncated toward zero; 0 for a value that is not a number.
int percentOf(double fraction) {
    // Truncation keeps an unfinished pass below 100: 0.999 gives 99, not 100.
    const double p = std::trunc(fraction * 100.0);
    if (!std::isfinite(p)) return 0;
    // Converting a double outside int's range is undefined behaviour, so both ends are clamped
    // before the cast.
    if (p >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (p <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(p);
}

}  // namespace

std::optional<double> LiveProgress::megabytesPerSecond(std::string_view text) {
    // The first run of digits and dots followed by optional white space, an
    // optional unit letter (k, K, M or G) and "B/s".
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isDigitOrDot(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && isDigitOrDot(text[i])) ++i;
        const std::string_view number = text.substr(start, i - start);
        std::size_t j = i;
        while (j < text.size() && isSpace(text[j])) ++j;
        char unit = 0;
        if (j < text.size() && (text[j] == 'k' || text[j] == 'K' || text[j] == 'M' || text[j] == 'G')) unit = text[j++];
        // No speed here, so the search resumes at `i`, just after the digits. In "45% 87.34MB/s"
        // the run "45" is followed by "%" and dropped, and "87.34" is found next.
        if (text.substr(j, 3) != "B/s") continue;

        double value = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The whole run must be one number: "1.2.3MB/s" parses only as far as "1.2", and the
        // result is none rather than a wrong speed.
        if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
        // "950kB/s" gives 0.95, "1.5GB/s" gives 1500 and "500000B/s" gives 0.5.
        switch (unit) {
            case 'k':
            case 'K': return value / 1000.0;
            case 'M': return value;
            case 'G': return value * 1000.0;
            default: return value / 1'000'000.0;
        }
    }
    return std::nullopt;
}

std::optional<LogFields> LiveProgress::note(const EngineEvent& event, TimePoint now) {
    std::lock_guard<std::mutex> guard(lock_);
    if (const auto* e = event.as<EngineEvent::FilePct>()) {
        s_.pct = e->pct;
        s_.speedText = e->speed;
        s_.eta = e->eta;
    } else if (const auto* e = event.as<EngineEvent::Overall>()) {
        s_.done = e->done;
        s_.total = e->total;
    } else if (event.is<EngineEvent::Pass1Start>() || event.is<EngineEvent::Pass3Start>()) {
        // Passes 1 and 3 share these fields, so figures left from the earlier pass must not show
        // up in the later one.
        s_.pass = event.is<EngineEvent::Pass1Start>() ? 1 : 3;
        s_.pct = 0;
        s_.speedText.clear();
        s_.done = 0;
        s_.total = 0;
        s_.lastEmit = now;
    } else if (event.is<EngineEvent::Pass2Start>()) {
        s_.pass = 2;
        s_.fraction = 0;
        s_.speedText.clear();
        s_.lastEmit = now;
    } else if (const auto* e = event.as<EngineEvent::Pass2Progress>()) {
        s_.fraction = e->fraction;
    } else if (!event.is<EngineEvent::Pass1Done>() && !event.is<EngineEvent::Pass2Done>() &&
               !event.is<EngineEvent::Pass3Done>()) {
        // Other events neither change the state nor release a record that is due. The three "done"
        // events change nothing either, but go on to the interval test.
        return std::nullopt;
    }

    // Must come before the subtraction: until a pass starts, lastEmit is TimePoint::min(), and
    // taking that from a present-day time would overflow.
    if (s_.pass == 0) return std::nullopt;
    if (now - s_.lastEmit < interval) return std::nullopt;
    // Set only when a record is returned, so events that come too early do not push the next one
    // back.
    s_.lastEmit = now;

    LogFields fields;
    fields.emplace_back("pass", s_.pass);
    fields.emplace_back("interval_s", static_cast<int>(interval.count()));
    fields.emplace_back("percent", s_.pass == 2 ? percentOf(s_.fraction) : s_.pct);
    if (s_.pass != 2) {
        // An empty or unreadable speed text leaves the field out instead of logging a zero. A
        // speed of 87.34 is logged as 87.3.
        if (auto mbps = megabytesPerSecond(s_.speedText)) {
            // One decimal, halves away from zero.
            fields.emplace_back("mb_per_s", std::round(*mbps * 10.0) / 10.0);
        }
        fields.emplace_back("files_done", s_.done);
        fields.emplace_back("files_total", s_.total);
    }
    return fields;
}

// Returns a copy made under the lock, so the fields belong to one moment and stay valid while
// note() goes on.
LiveProgress::Snapshot LiveProgress::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return s_;
}

}  // namespace ferrow
