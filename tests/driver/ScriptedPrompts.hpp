#pragma once
// The pilot, played from a table: each question is answered from the
// answers given for its kind, or with the kind's default answer as if the
// question had expired. The grace countdown waits on the run's gate, so
// closing and snoozing cut it short as they do in the app.

#include <map>
#include <memory>
#include <string>

#include "engine/run/GraceGate.hpp"
#include "engine/run/SessionPrompts.hpp"

namespace ferrow::driver {

class ScriptedPrompts : public SessionPrompts {
public:
    // Answers by question kind (mission, alreadyUploaded, newSerial,
    // derivative, largeCard, nameCard, nameDevice, slowLink,
    // stagingShortage; and grace).
    using Answers = std::map<std::string, std::string>;

    // The kinds an answer may be given for.
    static bool isKind(const std::string& kind);

    ScriptedPrompts(Answers answers, std::shared_ptr<GraceGate> gate);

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
                                               std::uint64_t freeBytes,
                                               const std::vector<StagingCandidate>& options,
                                               double timeout) override;

private:
    // The answer for a kind, or none (the question expires).
    std::optional<std::string> answer(const std::string& kind) const;

    Answers answers_;
    std::shared_ptr<GraceGate> gate_;
};

}  // namespace ferrow::driver
