/*
 * Turns blocking questions from a run's thread into work posted to the main queue. Questions with
 * a typed answer go through answerOr to ask, which posts the request, waits on it and posts its
 * removal; the grace countdown waits on the gate instead. The model is touched in posted closures,
 * so the waiting thread must not be the one that runs the queue, or the card could not appear
 * during the wait.
 */
#include "app/shell/UIPrompts.hpp"

#include "app/shell/AppModel.hpp"
#include "app/shell/MainQueue.hpp"

namespace ferrow {

UIPrompts::UIPrompts(AppModel& model, MainQueue& queue, std::shared_ptr<GraceGate> gate, std::string key)
    : model_(model), queue_(queue), gate_(std::move(gate)), key_(std::move(key)) {}

std::any UIPrompts::ask(DialogRequest::Kind kind, double timeout) {
    // The closures capture local references, which bind to the queue and the model themselves and
    // not to this object, so they stay valid for as long as those two live.
    MainQueue& queue = queue_;
    auto request = std::make_shared<DialogRequest>(std::move(kind), timeout, [&queue] { return queue.now(); });
    request->laneKey = key_;
    AppModel& model = model_;
    queue_.post([&model, request] { model.present(request); });
    std::any answer = request->wait(pollSeconds);
    // Posted whatever the wait returned, so a question that gave up is taken down as well.
    queue_.post([&model, request] { model.dismiss(request); });
    return answer;
}

template <class T>
T UIPrompts::answerOr(DialogRequest::Kind kind, double timeout, T fallback) {
    const std::any answer = ask(std::move(kind), timeout);
    // The cast needs exactly T: for mission() the any must hold a std::optional<MissionAnswer>,
    // and a bare MissionAnswer would give the fallback.
    if (const T* value = std::any_cast<T>(&answer)) return *value;
    return fallback;
}

bool UIPrompts::graceCancelled(double seconds) {
    AppModel& model = model_;
    // This card's countdown, ended without touching another card's.
    const auto grace = std::make_shared<LanesModel::GraceId>(0);
    // The id exists only once this closure has run, so a shared cell carries it to the closure
    // below; that one must run second, or it would end id 0.
    queue_.post([&model, seconds, grace] { *grace = model.graceStarted(seconds); });
    // Without a gate there is no wait at all and the result is "not cancelled".
    const bool cancelled = gate_ ? gate_->wait(seconds) : false;
    queue_.post([&model, cancelled, grace] {
        model.lanes().endGrace(*grace);
        model.status().setText(cancelled ? "Transfer cancelled — card was not processed." : "Connecting to server…");
    });
    return cancelled;
}

std::optional<MissionAnswer> UIPrompts::mission(const std::map<std::string, std::string>& hint, double timeout) {
    return answerOr<std::optional<MissionAnswer>>(DialogRequest::Mission{hint}, timeout, std::nullopt);
}

bool UIPrompts::alreadyUploaded(const std::string& card, int dcimCount, double timeout) {
    return answerOr<bool>(DialogRequest::AlreadyUploaded{card, dcimCount}, timeout, false);
}

// The default names "timeout" as its reason, also when the answer had another type.
NewSerialAnswer UIPrompts::newSerial(const std::string& card, const NewSerialEvidence& evidence, double timeout) {
    return answerOr<NewSerialAnswer>(DialogRequest::NewSerial{card, evidence}, timeout, NewSerialSkip{"timeout"});
}

bool UIPrompts::derivativeClip(const std::string& card, const DerivativeCandidate& candidate, double timeout) {
    return answerOr<bool>(DialogRequest::Derivative{card, candidate}, timeout, false);
}

void UIPrompts::largeCard(const std::string& card, double cardGB, double freeGB) {
    (void)ask(DialogRequest::LargeCard{card, cardGB, freeGB}, AppModel::largeCardTimeoutSec);
}

NameCardAnswer UIPrompts::nameCard(const NameCardRequest& request, double timeout) {
    return answerOr<NameCardAnswer>(DialogRequest::NameCard{request}, timeout, NameCardSkipOnce{});
}

NameDeviceAnswer UIPrompts::nameDevice(const NameDeviceRequest& request, double timeout) {
    return answerOr<NameDeviceAnswer>(DialogRequest::NameDevice{request}, timeout, NameDeviceSkipOnce{});
}

SlowLinkAnswer UIPrompts::slowLink(const SlowLinkRequest& request, double timeout) {
    return answerOr<SlowLinkAnswer>(DialogRequest::SlowLink{request}, timeout, SlowLinkAnswer::continueOnce);
}

std::optional<std::string> UIPrompts::stagingShortage(const std::string& card, std::uint64_t neededBytes,
                                                      std::uint64_t freeBytes,
                                                      const std::vector<StagingCandidate>& options, double timeout) {
    return answerOr<std::optional<std::string>>(
        DialogRequest::StagingShortage{card, neededBytes, freeBytes, options}, timeout, std::nullopt);
}

}  // namespace ferrow
