#pragma once
// The pilot, played from a table: each question is answered from the
// answers given for its kind, or with the kind's default answer as if the
// question had expired. The grace countdown waits on the run's gate, so
// closing and snoozing cut it short as they do in the app.

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/run/GraceGate.hpp"
#include "engine/run/SessionPrompts.hpp"

namespace ferrow::driver {

// Every question of the list must have a script here (an answer() of its
// own), or the driver does not build: none falls back silently to the
// question's default through the prompts' base.
class ScriptedPrompts : public AnswersEveryQuestion<ScriptedPrompts> {
public:
    // Answers by question kind: the stable name of a question of the list
    // (mission, alreadyUploaded, newSerial, derivative, nameCard,
    // nameDevice, slowLink, stagingShortage), or grace. The large-card
    // notice is only shown, never answered.
    using Answers = std::map<std::string, std::string>;

    // The kinds an answer may be given for.
    static bool isKind(const std::string& kind);
    // Why an answer cannot be given under this name (an unknown kind, or a
    // question that takes no answer); none when it can.
    static std::optional<std::string> refusal(const std::string& kind);

    ScriptedPrompts(Answers answers, std::shared_ptr<GraceGate> gate);

    bool graceCancelled(double seconds) override;

    // The scripts, one per question; every ask() comes here.
    std::optional<MissionAnswer> answer(const question::Mission& q, double timeout);
    bool answer(const question::AlreadyUploaded& q, double timeout);
    NewSerialAnswer answer(const question::NewSerial& q, double timeout);
    bool answer(const question::Derivative& q, double timeout);
    question::LargeCard::Seen answer(const question::LargeCard& q, double timeout);
    NameCardAnswer answer(const question::NameCard& q, double timeout);
    NameDeviceAnswer answer(const question::NameDevice& q, double timeout);
    SlowLinkAnswer answer(const question::SlowLink& q, double timeout);
    std::optional<std::string> answer(const question::StagingShortage& q, double timeout);

private:
    // The answer given for a kind, or none (the question expires).
    std::optional<std::string> scriptFor(std::string_view kind) const;
    template <Question Q>
    std::optional<std::string> scriptOf() const {
        return scriptFor(Q::name);
    }

    Answers answers_;
    std::shared_ptr<GraceGate> gate_;
};

}  // namespace ferrow::driver
