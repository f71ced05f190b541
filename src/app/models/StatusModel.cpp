/*
 * Keeps what the main window says about the card runs: status line, running cards, clock and
 * duplicate lines, reachability and card health. Events arrive as named actions that change the
 * state and raise a notice, and the accessors hand it to the views. A run knows its card by the
 * name it started with, so renames are kept as pairs that nameOf() and runFinished() look up.
 * Probe results and card-health reads are made elsewhere and stored on the main thread. The pilot
 * ID alone sits behind a lock, with a condition variable for threads waiting until it is known.
 */
#include "app/models/StatusModel.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/models/PrefsModel.hpp"
#include "destinations/UploadConfig.hpp"
#include "platform/HudProbe.hpp"

namespace ferrow {

namespace {

// The text without its numbers: a countdown or a percentage ticking inside
// the same sentence does not change what the status says.
std::string statusWithoutNumbers(const std::string& text) {
    // "Copying 12%" and "Copying 57%" both become "Copying %". Bytes of multi-byte characters lie
    // outside '0' to '9' and pass through unchanged.
    std::string out;
    for (char c : text) {
        if (c < '0' || c > '9') out += c;
    }
    return out;
}

std::string statusRoleLabel(const std::string& role) {
    if (role == "fpv") return "FPV";
    if (role == "pilot") return "Pilot";
    if (role == "photographer") return "Photographer";
    return role;  // "360" and anything else unchanged
}

}  // namespace

StatusModel::StatusModel(MainQueue& queue) : queue_(queue), since_(queue.now()) {}

void StatusModel::setText(const std::string& text) {
    const auto notice = changed_.notice();
    if (text == text_) return;
    // Compared before text_ is overwritten, as both sentences are needed to decide whether the
    // start time holds.
    const bool sameMeaning = statusWithoutNumbers(text) == statusWithoutNumbers(text_);
    text_ = text;
    if (!sameMeaning) since_ = queue_.now();
}

void StatusModel::cardRenamed(const std::string& oldName, const std::string& newName) {
    if (oldName.empty() || oldName == newName) return;
    const auto notice = changed_.notice();
    std::string text = text_;
    // The search goes on behind the inserted name. Renaming "A" to "A1" would otherwise find the
    // "A" inside "A1" again and never end.
    for (std::size_t at = text.find(oldName); at != std::string::npos; at = text.find(oldName, at + newName.size()))
        text.replace(at, oldName.size(), newName);
    // Goes through setText() with a changed copy, so the start time follows the usual rule:
    // "CARD1" to "CARD2" keeps it, while a name that differs in more than digits restarts it.
    setText(text);
    std::replace(active_.begin(), active_.end(), oldName, newName);
    // A second rename of the same card follows the first.
    const auto it = std::find_if(renamed_.begin(), renamed_.end(),
                                 [&](const auto& r) { return r.first == oldName || r.second == oldName; });
    // The key stays the name the run knows. "A" to "B" stores (A, B); "B" to "C" then matches on
    // the second part and makes it (A, C), so nameOf("A") gives "C".
    if (it != renamed_.end()) it->second = newName;
    else renamed_.emplace_back(oldName, newName);
}

std::string StatusModel::nameOf(const std::string& card) const {
    for (const auto& [key, name] : renamed_) {
        if (key == card) return name;
    }
    return card;
}

void StatusModel::clearWaiting() {
    const auto notice = changed_.notice();
    if (text_.starts_with("Please stand by")) setText("");
}

void StatusModel::runStarted(const std::string& card) {
    const auto notice = changed_.notice();
    ++runs_;
    active_.push_back(card);
    std::erase_if(renamed_, [&](const auto& r) { return r.first == card; });  // a new run of that card
}

void StatusModel::runFinished(const std::string& card) {
    const auto notice = changed_.notice();
    runs_ = std::max(0, runs_ - 1);
    // The run ends under the name it started with; its card may have a new one.
    auto it = std::find(active_.begin(), active_.end(), nameOf(card));
    // A second try under the starting name, for when active_ does not hold the new one. One entry
    // at most is erased, so a card listed twice stays once.
    if (it == active_.end()) it = std::find(active_.begin(), active_.end(), card);
    if (it != active_.end()) active_.erase(it);
}

void StatusModel::showRuns(const std::vector<std::string>& cards) {
    const auto notice = changed_.notice();
    active_ = cards;
    runs_ = static_cast<int>(cards.size());
}

void StatusModel::setSnoozed(bool on) {
    const auto notice = changed_.notice();
    snoozed_ = on;
    if (!on) snoozeLabel_.clear();
}

void StatusModel::setSnoozeLabel(const std::optional<std::string>& text) {
    const auto notice = changed_.notice();
    snoozeLabel_ = text.value_or("");
}

std::string StatusModel::pilotID() const {
    std::lock_guard guard(pilotLock_);
    return pilotID_;
}

std::string StatusModel::pilotIDResolved(std::chrono::milliseconds limit) const {
    std::unique_lock guard(pilotLock_);
    // The wait gives up the lock, so setPilotID() can store the ID meanwhile. The condition is
    // tested before waiting and after every wake-up: a known ID returns at once, and a stray
    // wake-up does not end the wait.
    pilotSet_.wait_for(guard, limit, [this] { return pilotID_ != unresolvedPilotID; });
    return pilotID_;
}

void StatusModel::setPilotID(const std::string& id) {
    const auto notice = changed_.notice();
    {
        // The lock is held for the assignment only, so threads woken by notify_all() can take it
        // straight away.
        std::lock_guard guard(pilotLock_);
        pilotID_ = id;
    }
    pilotSet_.notify_all();
}

void StatusModel::cardStarted(const std::string& card) {
    const auto notice = changed_.notice();
    hudDuplicates_.reset();
    // Only this card's clock line goes; warnings of other cards stay for hudClock(). The error and
    // summary below are single values, not kept by card, and are cleared whichever card starts.
    std::erase_if(hudClocks_, [&](const auto& c) { return c.first == card; });
    clockErrorSeconds_.reset();
    clockSummary_.clear();
}

void StatusModel::identified(const std::string& role, const std::string& destination) {
    const auto notice = changed_.notice();
    destination_ = destination;
    hudRole_ = statusRoleLabel(role);
}

void StatusModel::duplicatesFound(int count, std::uint64_t bytes, bool skipped) {
    const auto notice = changed_.notice();
    char size[32];
    // Counted in units of 2^30 bytes: 1610612736 bytes read "1.5 GB". Even the largest 64-bit
    // count fits the buffer.
    std::snprintf(size, sizeof size, "%.1f GB", double(bytes) / double(1ULL << 30));
    hudDuplicates_ = std::to_string(count) + " clip" + (count == 1 ? "" : "s") + " (" + size + ") already uploaded — " +
                     (skipped ? "SKIPPED, not uploaded again" : "will be uploaded AGAIN");
}

void StatusModel::clockChecked(const std::string& card, const ClockLine& line) {
    const auto notice = changed_.notice();
    // Removed and added again at the end, not changed in place: hudClock() takes the last entry as
    // the latest check.
    std::erase_if(hudClocks_, [&](const auto& c) { return c.first == card; });
    hudClocks_.emplace_back(card, line);
}

std::optional<StatusModel::ClockLine> StatusModel::hudClock() const {
    if (hudClocks_.empty()) return std::nullopt;
    ClockLine warnings;
    // Warnings win over good checks. With A off, B good and C off, the result is A's and C's texts
    // joined by a dot, and its ok stays false from the default. Only without warning text does the
    // latest check show.
    for (const auto& [card, line] : hudClocks_) {
        if (line.ok) continue;
        if (!warnings.text.empty()) warnings.text += " \u00b7 ";
        warnings.text += line.text;
    }
    if (!warnings.text.empty()) return warnings;
    return hudClocks_.back().second;
}

void StatusModel::clockLevel(int errorSeconds, const std::string& summary) {
    const auto notice = changed_.notice();
    clockErrorSeconds_ = errorSeconds;
    clockSummary_ = summary;
}

void StatusModel::probed(const std::optional<HUD::NASProbe>& result) {
    // With no destination to probe every probe answers nothing: no change,
    // so an idle window is not woken to draw the same rows again.
    if (result == hudProbe_) return;
    const auto notice = changed_.notice();
    hudProbe_ = result;
}

void StatusModel::cardPermissionAsked(const std::string& card, const std::string& path) {
    const auto notice = changed_.notice();
    cardPermissionCard_ = card;
    cardPermissionPath_ = path;
}

void StatusModel::setPilotNotice(const std::optional<std::string>& text) {
    const auto notice = changed_.notice();
    pilotNotice_ = text;
}

void StatusModel::setLaneVerifyError(const std::optional<std::string>& text) {
    const auto notice = changed_.notice();
    laneVerifyError_ = text;
}

void StatusModel::watchReachability(HudProbe& probe, const PrefsModel& prefs) {
    // Read afresh at every probe: a destination chosen since is probed next.
    probe.target = [store = prefs.file()]() -> std::optional<HudProbe::Target> {
        if (!store) return std::nullopt;
        const auto target = UploadConfig::from(store->load()).probeTarget();
        if (!target) return std::nullopt;
        return HudProbe::Target{target->first, target->second};
    };
    // Takes each result to the main thread, where probed() may change the model; results arriving
    // after the model has gone are dropped.
    probe.onResult = [this, post = alive_.poster()](const std::optional<HUD::NASProbe>& result) {
        post([this, result] { probed(result); });
    };
    // Started last, so that both functions are in place before the probe's thread can call them.
    probe.start();
}

HUD::Line StatusModel::cardHealthLine(const std::string& card, int stage, std::function<HUD::Line()> read) const {
    const HealthRead wanted{card, stage};
    // An empty healthRead_ differs from every request, so the first call starts a read.
    if (healthRead_ != wanted) {
        // One read runs at a time. While (A, 1) is being read, asking for (A, 1) again does
        // nothing, and asking for (B, 1) parks it in healthWanted_, where a later request replaces
        // it.
        if (!healthReading_) readCardHealth(wanted, std::move(read));
        else if (*healthReading_ != wanted) healthWanted_.emplace(wanted, std::move(read));
    }
    // Only the card has to match, not the stage: a line read at stage 1 still shows while stage 2
    // is read, but another card's line does not.
    if (healthRead_ && healthRead_->card == card && healthLine_) return *healthLine_;
    return HUD::Line{"checking…", LocalCopy::HUDColor::gray};
}

void StatusModel::readCardHealth(const HealthRead& which, std::function<HUD::Line()> read) const {
    if (!healthWork_) healthWork_ = std::make_unique<BackgroundWork>(queue_, "card-health", BackgroundWork::Ending::leave);
    healthReading_ = which;
    healthWanted_.reset();
    healthWork_->run<HUD::Line>([read = std::move(read)](std::stop_token) { return read(); },
                                [this, which](HUD::Line line) {
                                    const auto notice = changed_.notice();
                                    // Cleared before the parked request is looked at, since that
                                    // one sets healthReading_ anew when its read starts.
                                    healthReading_.reset();
                                    healthRead_ = which;
                                    healthLine_ = std::move(line);
                                    // Asked for another meanwhile: read that one now.
                                    if (auto next = std::exchange(healthWanted_, std::nullopt); next && next->first != which)
                                        readCardHealth(next->first, std::move(next->second));
                                });
}

}  // namespace ferrow
