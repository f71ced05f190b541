/*
 * Holds two maps from upper-cased volume name to the time last noted, one for renames and one for
 * ejects. Both queries go through matchWithin(), which prunes before it looks. One mutex guards
 * both maps and the clock calls.
 */
#include "cards/RenameGuard.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ferrow {

RenameGuard::RenameGuard(Now now) : now_(std::move(now)) {}

RenameGuard& RenameGuard::shared() {
    static RenameGuard guard;
    return guard;
}

std::string RenameGuard::key(std::string_view name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // The root locale keeps keys independent of the system language; Turkish rules, for one, would
    // upper-case "i" differently.
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

void RenameGuard::expect(std::string_view name) {
    const std::string k = key(name);
    std::lock_guard<std::mutex> guard(lock_);
    // Noting a name again restarts its window.
    names_[k] = now_();
}

void RenameGuard::expectEject(std::string_view name) {
    const std::string k = key(name);
    std::lock_guard<std::mutex> guard(lock_);
    ejects_[k] = now_();
}

bool RenameGuard::matchWithin(std::map<std::string, TimePoint>& notes, std::string_view name, double window) {
    const std::string k = key(name);
    std::lock_guard<std::mutex> guard(lock_);
    const TimePoint now = now_();
    const auto span = std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(window));
    for (auto it = notes.begin(); it != notes.end();) {
        // With a window of 10 seconds, a note aged 9.9 stays and one aged 10 goes. Pruned notes
        // are also lost to later calls with a longer window.
        if (now - it->second >= span) {
            it = notes.erase(it);
        } else {
            ++it;
        }
    }
    return notes.count(k) > 0;
}

bool RenameGuard::isExpected(std::string_view name, double window) { return matchWithin(names_, name, window); }

bool RenameGuard::ejectWasOurs(std::string_view name, double window) { return matchWithin(ejects_, name, window); }

}  // namespace ferrow
