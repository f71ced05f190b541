#pragma once
// The application's side of a card run's questions: each becomes a
// DialogRequest queued on the model (through the main queue), the run's
// thread blocks until the pilot answers or the question gives up, and a
// missing answer takes the question's fallback.

#include <memory>
#include <string>

#include "engine/run/GraceGate.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "app/base/DialogRequest.hpp"

namespace ferrow {

class AppModel;
class MainQueue;

class UIPrompts : public AnswersEveryQuestion<UIPrompts> {
public:
    // The model is reached only through `queue`; both outlive every run.
    UIPrompts(AppModel& model, MainQueue& queue, std::shared_ptr<GraceGate> gate, std::string key);

    bool graceCancelled(double seconds) override;

    // Every question: shown, waited for, answered or given its fallback.
    template <Question Q>
    typename Q::Answer answer(const Q& question, double timeout) {
        const std::shared_ptr<DialogRequest> request = present(question, timeout);
        std::optional<typename Q::Answer> given = request->wait<Q>(pollSeconds);
        dismiss(request);
        return given ? std::move(*given) : Q::fallback();
    }

    // How often a waiting run thread looks at the clock.
    double pollSeconds = 1.0;

private:
    // Queues the question on the model; dismiss() takes it off once done.
    std::shared_ptr<DialogRequest> present(DialogRequest::Kind kind, double timeout);
    void dismiss(const std::shared_ptr<DialogRequest>& request);

    AppModel& model_;
    MainQueue& queue_;
    std::shared_ptr<GraceGate> gate_;
    std::string key_;
};

}  // namespace ferrow
