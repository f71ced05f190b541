#pragma once
// The application's side of a card run's questions: each becomes a
// DialogRequest queued on the model (through the main queue), the run's
// thread blocks until the pilot answers or the question gives up, and a
// missing answer, or one of another type, takes the question's default.

#include <memory>
#include <string>

#include "engine/run/GraceGate.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "app/shell/DialogRequest.hpp"

namespace ferrow {

class AppModel;
class MainQueue;

class UIPrompts : public SessionPrompts {
public:
    // The model is reached only through `queue`; both outlive every run.
    UIPrompts(AppModel& model, MainQueue& queue, std::shared_ptr<GraceGate> gate, std::string key);

    bool graceCancelled(double seconds) override;
    std::optional<MissionAnswer> mission(const std::map<std::string, std::string>& hint, double timeout) override;
    bool alreadyUploaded(const std::string& card, int dcimCount, double timeout) override;
    NewSerialAnswer newSerial(const std::string& card, const NewSerialEvidence& evidence, double timeout) override;
    bool derivativeClip(const std::string& card, const DerivativeCandidate& candidate, double timeout) override;
    void largeCard(const std::string& card, double cardGB, double freeGB) override;
    NameCardAnswer nameCard(const NameCardRequest& request, double timeout) override;
    NameDeviceAnswer nameDevice(const NameDeviceRequest& request, double timeout) override;
    SlowLinkAnswer slowLink(const SlowLinkRequest& request, double timeout) override;
    std::optional<std::string> stagingShortage(const std::string& card, std::uint64_t neededBytes,
                                               std::uint64_t freeBytes, const std::vector<StagingCandidate>& options,
                                               double timeout) override;

    // How often a waiting run thread looks at the clock.
    double pollSeconds = 1.0;

private:
    std::any ask(DialogRequest::Kind kind, double timeout);
    template <class T>
    T answerOr(DialogRequest::Kind kind, double timeout, T fallback);

    AppModel& model_;
    MainQueue& queue_;
    std::shared_ptr<GraceGate> gate_;
    std::string key_;
};

}  // namespace ferrow
