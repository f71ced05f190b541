#pragma once
// The pilot, played from a table: each question is answered from the
// answers given for its kind, or with the kind's default answer as if the
// question had expired. The grace countdown waits on the run's gate, so
// closing and snoozing cut it short as they do in the app.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/run/GraceGate.hpp"
#include "engine/run/SessionPrompts.hpp"

namespace ferrow::driver {

class ScriptedPrompts : public SessionPrompts {
public:
    // Answers by question kind: the stable name of a question of the list
    // (mission, alreadyUploaded, newSerial, derivative, largeCard, nameCard,
    // nameDevice, slowLink, stagingShortage), or grace.
    using Answers = std::map<std::string, std::string>;

    // The kinds an answer may be given for.
    static bool isKind(const std::string& kind);

    ScriptedPrompts(Answers answers, std::shared_ptr<GraceGate> gate);

    bool graceCancelled(double seconds) override;
    using SessionPrompts::ask;
    std::optional<MissionAnswer> ask(const question::Mission& q, double timeout) override;
    bool ask(const question::AlreadyUploaded& q, double timeout) override;
    NewSerialAnswer ask(const question::NewSerial& q, double timeout) override;
    bool ask(const question::Derivative& q, double timeout) override;
    question::LargeCard::Seen ask(const question::LargeCard& q, double timeout) override;
    NameCardAnswer ask(const question::NameCard& q, double timeout) override;
    NameDeviceAnswer ask(const question::NameDevice& q, double timeout) override;
    SlowLinkAnswer ask(const question::SlowLink& q, double timeout) override;
    std::optional<std::string> ask(const question::StagingShortage& q, double timeout) override;

private:
    // The answer for a kind, or none (the question expires).
    std::optional<std::string> answer(std::string_view kind) const;
    template <Question Q>
    std::optional<std::string> answerTo() const {
        return answer(Q::name);
    }

    Answers answers_;
    std::shared_ptr<GraceGate> gate_;
};

}  // namespace ferrow::driver
