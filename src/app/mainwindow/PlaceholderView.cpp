/*
 * Computes the placeholder window's texts from the model and a given time. Lanes, the first open
 * question, the grace countdown and the end of the log are each turned into finished strings, so
 * the window can compare two states and skip needless work. Both countdowns depend on the `now`
 * passed in, so the state changes as time passes even when the model does not.
 */
#include "app/mainwindow/PlaceholderView.hpp"

#include <cmath>

#include "foundation/Version.hpp"

namespace ferrow::PlaceholderView {

namespace {

std::string stepWord(const LaneState& lane) {
    // The finished flag outranks the step, which may still hold the last pass.
    if (lane.finished) return "finished";
    switch (lane.step) {
        case 1: return "copying";
        case 2: return "verifying";
        case 3: return "uploading";
        default: return "starting";
    }
}

std::string questionText(const DialogRequest& request) {
    using R = DialogRequest;
    // The branch is picked at compile time for each kind. The last `else` takes every kind not
    // named above it, so a new kind with a `card` member would silently get the staging text
    // unless it has its own branch.
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, R::Mission>) return "Which mission is this card?";
            else if constexpr (std::is_same_v<K, R::AlreadyUploaded>) return k.card + " was already uploaded.";
            else if constexpr (std::is_same_v<K, R::NewSerial>) return k.card + ": a device not in the registry.";
            else if constexpr (std::is_same_v<K, R::Derivative>) return k.card + ": a derivative clip.";
            else if constexpr (std::is_same_v<K, R::LargeCard>) return k.card + " is a large card.";
            else if constexpr (std::is_same_v<K, R::NameCard>) return "Name this card.";
            else if constexpr (std::is_same_v<K, R::NameDevice>) return "Name this device.";
            else if constexpr (std::is_same_v<K, R::SlowLink>) return "The drone's link is slow.";
            else return k.card + ": not enough room to stage the copy.";
        },
        request.kind);
}

}  // namespace

State state(const AppModel& model, AppModel::TimePoint now) {
    State s;
    s.title = "Ferrow " + appVersion();
    s.status = model.status();
    for (const LaneState& lane : model.lanes) {
        s.lanes.push_back("Lane " + std::to_string(lane.number) + " · " + lane.cardName + " · " + stepWord(lane));
    }
    if (!model.runDialogs.empty()) {
        const DialogRequest& first = *model.runDialogs.front();
        const double left = std::chrono::duration<double>(first.deadline() - now).count();
        // Rounds up, so 2.1 s left reads "3 s" and 0 appears only once the deadline is reached; a
        // passed deadline stays at 0 instead of going negative. lround returns long, hence 0L for
        // std::max.
        s.question = questionText(first) + " (" + std::to_string(std::max(0L, std::lround(std::ceil(left)))) + " s)";
    }
    if (model.graceDeadline) {
        const double left = std::chrono::duration<double>(*model.graceDeadline - now).count();
        s.countdown = "Starting in " + std::to_string(std::max(0L, std::lround(std::ceil(left)))) + " s";
    }
    // Testing the size first keeps the unsigned subtraction from wrapping on a short log. With 30
    // entries and logLines at 12, copying starts at index 18.
    const std::size_t from = model.log.size() > logLines ? model.log.size() - logLines : 0;
    for (std::size_t i = from; i < model.log.size(); ++i) s.log.push_back(model.log[i].text);
    s.snoozeVisible = model.snoozed;
    s.snoozeLabel = model.snoozeLabel;
    return s;
}

}  // namespace ferrow::PlaceholderView
