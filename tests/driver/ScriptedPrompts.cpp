#include "ScriptedPrompts.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "DriverOutput.hpp"

namespace ferrow::driver {

namespace {

std::string number(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

bool yes(const std::optional<std::string>& value) { return value && (*value == "yes" || *value == "true"); }

}  // namespace

bool ScriptedPrompts::isKind(const std::string& kind) {
    static const std::set<std::string> kinds{"mission",  "alreadyUploaded", "newSerial",       "derivative",
                                             "largeCard", "nameCard",       "nameDevice",      "slowLink",
                                             "stagingShortage", "grace"};
    return kinds.count(kind) > 0;
}

ScriptedPrompts::ScriptedPrompts(Answers answers, std::shared_ptr<GraceGate> gate)
    : answers_(std::move(answers)), gate_(std::move(gate)) {}

std::optional<std::string> ScriptedPrompts::answer(const std::string& kind) const {
    const auto it = answers_.find(kind);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
}

bool ScriptedPrompts::graceCancelled(double seconds) {
    if (answer("grace") == std::optional<std::string>("cancel")) {
        note("question grace(" + number(seconds) + " s) → cancel");
        return true;
    }
    const bool cancelled = gate_ ? gate_->wait(seconds) : false;
    note("question grace(" + number(seconds) + " s) → " + (cancelled ? "cancelled" : "ran out"));
    return cancelled;
}

std::optional<MissionAnswer> ScriptedPrompts::mission(const std::map<std::string, std::string>& hint, double) {
    std::string facts;
    for (const auto& [key, value] : hint) facts += (facts.empty() ? "" : ", ") + key + "=" + value;
    const std::optional<std::string> given = answer("mission");
    std::optional<MissionAnswer> result;
    if (given && *given == "eject") {
        result = MissionAnswer{};
        result->ejectOnly = true;
    } else if (given && *given == "delete") {
        result = MissionAnswer{};
        result->deleteAfterUpload = true;
    } else if (given && *given != "none") {
        result = MissionAnswer{};
        result->mission.title = *given;
    }
    note("question mission(" + facts + ") → " + given.value_or("expired"));
    return result;
}

bool ScriptedPrompts::alreadyUploaded(const std::string& card, int dcimCount, double) {
    const bool wipe = yes(answer("alreadyUploaded"));
    note("question alreadyUploaded(card " + card + ", " + std::to_string(dcimCount) + " DCIM folder(s)) → " +
         (wipe ? "yes" : "no"));
    return wipe;
}

NewSerialAnswer ScriptedPrompts::newSerial(const std::string& card, const NewSerialEvidence& evidence, double) {
    const std::optional<std::string> given = answer("newSerial");
    note("question newSerial(card " + card + ", serial " + evidence.serial + ") → " + given.value_or("expired"));
    if (given && *given == "registered") return NewSerialAlreadyRegistered{};
    if (given && given->rfind("skip:", 0) == 0) return NewSerialSkip{given->substr(5)};
    // "register:CODE|FLEET ID|DESCRIPTION|LANE", as the new-camera sheet sends it.
    if (given && given->rfind("register:", 0) == 0) {
        std::vector<std::string> fields;
        std::string rest = given->substr(9);
        for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
            fields.push_back(rest.substr(0, bar));
        fields.push_back(rest);
        fields.resize(4);
        return NewSerialRegister{
            NewSerialResponse{evidence.serial, fields[0], fields[1], fields[2], fields[3], evidence.model, evidence.make}};
    }
    return NewSerialSkip{given ? "skipped" : "timeout"};
}

bool ScriptedPrompts::derivativeClip(const std::string& card, const DerivativeCandidate& candidate, double) {
    const bool remove = yes(answer("derivative"));
    note("question derivative(card " + card + ", " + candidate.path + ") → " + (remove ? "yes" : "no"));
    return remove;
}

void ScriptedPrompts::largeCard(const std::string& card, double cardGB, double freeGB) {
    note("question largeCard(card " + card + ", " + number(cardGB) + " GB, " + number(freeGB) + " GB free)");
}

NameCardAnswer ScriptedPrompts::nameCard(const NameCardRequest& request, double) {
    const std::optional<std::string> given = answer("nameCard");
    note("question nameCard(" + request.currentLabel + ", proposed " + request.proposal.name() + ", " +
         request.detail + ") → " + given.value_or("expired"));
    if (!given || *given == "skip") return NameCardSkipOnce{};
    if (*given == "never") return NameCardNever{};
    if (*given == "default") return NameCardRename{request.proposal.name()};
    return NameCardRename{*given};
}

NameDeviceAnswer ScriptedPrompts::nameDevice(const NameDeviceRequest& request, double) {
    const std::optional<std::string> given = answer("nameDevice");
    note("question nameDevice(card " + request.card + ") → " + given.value_or("expired"));
    if (given && *given == "never") return NameDeviceNever{};
    // "use:UNIT" or "use:UNIT:NICKNAME" of the suggested shortcode.
    if (given && given->rfind("use:", 0) == 0) {
        const std::string rest = given->substr(4);
        const auto colon = rest.find(':');
        DeviceRecord device = request.suggested;
        device.unit = std::atoll(rest.substr(0, colon).c_str());
        device.nickname = colon == std::string::npos ? "" : rest.substr(colon + 1);
        return NameDeviceUse{device};
    }
    return NameDeviceSkipOnce{};
}

SlowLinkAnswer ScriptedPrompts::slowLink(const SlowLinkRequest& request, double) {
    const std::optional<std::string> given = answer("slowLink");
    note("question slowLink(card " + request.card + ") → " + given.value_or("expired"));
    if (given && *given == "never") return SlowLinkAnswer::continueNever;
    if (given && *given == "reader") return SlowLinkAnswer::useReader;
    return SlowLinkAnswer::continueOnce;
}

std::optional<std::string> ScriptedPrompts::stagingShortage(const std::string& card, std::uint64_t neededBytes,
                                                            std::uint64_t freeBytes,
                                                            const std::vector<StagingCandidate>& options, double) {
    const std::optional<std::string> given = answer("stagingShortage");
    note("question stagingShortage(card " + card + ", needed " + std::to_string(neededBytes) + ", free " +
         std::to_string(freeBytes) + ", " + std::to_string(options.size()) + " place(s)) → " +
         given.value_or("expired"));
    if (!given || *given == "none") return std::nullopt;
    if (*given == "first") {
        if (options.empty()) return std::nullopt;
        return options.front().path;
    }
    return *given;
}

}  // namespace ferrow::driver
