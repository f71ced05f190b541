/*
 * Carries a run thread's questions and countdown to the model. Each touch of the model is posted
 * to the main queue, while the run's thread waits on the shared request or gate. The posted work
 * holds the request by shared pointer, so it stays alive after answer() has returned.
 */
#include "app/owner/UIPrompts.hpp"

#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/base/MainQueue.hpp"

namespace ferrow {

UIPrompts::UIPrompts(AppModel& model, MainQueue& queue, std::shared_ptr<GraceGate> gate, std::string key)
    : model_(model), queue_(queue), gate_(std::move(gate)), key_(std::move(key)) {}

std::shared_ptr<DialogRequest> UIPrompts::present(DialogRequest::Kind kind, double timeout) {
    MainQueue& queue = queue_;
    auto request = std::make_shared<DialogRequest>(std::move(kind), timeout, [&queue] { return queue.now(); });
    request->laneKey = key_;
    AppModel& model = model_;
    queue_.post([&model, request] { model.present(request); });
    return request;
}

void UIPrompts::dismiss(const std::shared_ptr<DialogRequest>& request) {
    AppModel& model = model_;
    queue_.post([&model, request] { model.dismiss(request); });
}

bool UIPrompts::graceCancelled(double seconds) {
    AppModel& model = model_;
    // This card's countdown, ended without touching another card's.
    const auto grace = std::make_shared<LanesModel::GraceId>(0);
    // The id is written and read only inside posted work, so the two threads never share it
    // unlocked.
    queue_.post([&model, seconds, grace] { *grace = model.graceStarted(seconds); });
    // Without a gate there is no wait, and the card goes on as not cancelled.
    const bool cancelled = gate_ ? gate_->wait(seconds) : false;
    queue_.post([&model, cancelled, grace] {
        model.lanes().endGrace(*grace);
        model.status().setText(cancelled ? "Transfer cancelled — card was not processed." : "Connecting to server…");
    });
    return cancelled;
}

}  // namespace ferrow
