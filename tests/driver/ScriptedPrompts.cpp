/*
 * Plays the pilot by looking up the text given under a question's name, noting the question with
 * its facts and that text, and turning the text into the typed answer the run expects. Lookups
 * don't use the table up, so a question asked twice gets the same answer twice. The questions'
 * timeouts are ignored and they answer at once; only the grace countdown can wait, on the gate.
 * The constructor checks no names: that is what refusal() and isKind() are for.
 */
#include "ScriptedPrompts.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DriverOutput.hpp"

namespace ferrow::driver {

namespace {

// Six significant digits without trailing zeros: 30.0 gives "30", 1234567 gives "1.23457e+06".
std::string number(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

// The match is exact, so "Yes", "1" and a missing answer all count as no, which leaves the card's
// files alone.
bool yes(const std::optional<std::string>& value) { return value && (*value == "yes" || *value == "true"); }

}  // namespace

bool ScriptedPrompts::isKind(const std::string& kind) { return !refusal(kind); }

// The order matters: grace is accepted before the question list is consulted, and the large-card
// notice is turned away before its place in that list would let it pass.
std::optional<std::string> ScriptedPrompts::refusal(const std::string& kind) {
    if (kind == "grace") return std::nullopt;
    if (kind == question::LargeCard::name)
        return kind + " is a notice the pilot only sees: it takes no answer";
    if (!questionIndex(kind)) return "no question is called " + kind;
    return std::nullopt;
}

ScriptedPrompts::ScriptedPrompts(Answers answers, std::shared_ptr<GraceGate> gate)
    : answers_(std::move(answers)), gate_(std::move(gate)) {}

// An empty text still counts as given; only a kind absent from the table yields none. The key is
// copied because this map's find() takes a std::string.
std::optional<std::string> ScriptedPrompts::scriptFor(std::string_view kind) const {
    const auto it = answers_.find(std::string(kind));
    if (it == answers_.end()) return std::nullopt;
    return it->second;
}

// Only the exact text "cancel" skips the wait; any other leaves the outcome to the gate. With no
// gate the countdown counts as run out at once.
bool ScriptedPrompts::graceCancelled(double seconds) {
    if (scriptFor("grace") == std::optional<std::string>("cancel")) {
        note("question grace(" + number(seconds) + " s) → cancel");
        return true;
    }
    const bool cancelled = gate_ ? gate_->wait(seconds) : false;
    note("question grace(" + number(seconds) + " s) → " + (cancelled ? "cancelled" : "ran out"));
    return cancelled;
}

std::optional<MissionAnswer> ScriptedPrompts::answer(const question::Mission& q, double) {
    std::string facts;
    for (const auto& [key, value] : q.hint) facts += (facts.empty() ? "" : ", ") + key + "=" + value;
    const std::optional<std::string> given = scriptOf<question::Mission>();
    std::optional<MissionAnswer> result;
    // "eject", "delete" and "none" are reserved, and any other text becomes the mission's title.
    // "none" and a missing answer both return an empty result, but the note tells them apart as
    // "none" and "expired".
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

bool ScriptedPrompts::answer(const question::AlreadyUploaded& q, double) {
    const bool wipe = yes(scriptOf<question::AlreadyUploaded>());
    note("question alreadyUploaded(card " + q.card + ", " + std::to_string(q.count) + " DCIM folder(s)) → " +
         (wipe ? "yes" : "no"));
    return wipe;
}

NewSerialAnswer ScriptedPrompts::answer(const question::NewSerial& q, double) {
    const std::string& card = q.card;
    const NewSerialEvidence& evidence = q.evidence;
    const std::optional<std::string> given = scriptOf<question::NewSerial>();
    note("question newSerial(card " + card + ", serial " + evidence.serial + ") → " + given.value_or("expired"));
    if (given && *given == "registered") return NewSerialAlreadyRegistered{};
    // The text after the colon is the reason: "skip:lost" gives "lost".
    if (given && given->rfind("skip:", 0) == 0) return NewSerialSkip{given->substr(5)};
    // "register:CODE|FLEET ID|DESCRIPTION|LANE", as the new-camera sheet sends it.
    if (given && given->rfind("register:", 0) == 0) {
        std::vector<std::string> fields;
        std::string rest = given->substr(9);
        // Each pass cuts off the text before the next bar, and what remains after the last bar is
        // the final field. "av2|7|Avata 2 spare|photographer" gives three fields here and
        // "photographer" below.
        for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
            fields.push_back(rest.substr(0, bar));
        fields.push_back(rest);
        // Keeps the four reads below in range: "av2|7" gets two empty fields, and fields past the
        // fourth are dropped. Serial, model and make come from the evidence, not the script.
        fields.resize(4);
        return NewSerialRegister{
            NewSerialResponse{evidence.serial, fields[0], fields[1], fields[2], fields[3], evidence.model, evidence.make}};
    }
    // The reason separates an unrecognised text ("skipped") from no answer at all ("timeout").
    return NewSerialSkip{given ? "skipped" : "timeout"};
}

bool ScriptedPrompts::answer(const question::Derivative& q, double) {
    const bool remove = yes(scriptOf<question::Derivative>());
    note("question derivative(card " + q.card + ", " + q.candidate.path + ") → " + (remove ? "yes" : "no"));
    return remove;
}

// No script is looked up, in keeping with refusal(): the notice is noted and counts as seen.
question::LargeCard::Seen ScriptedPrompts::answer(const question::LargeCard& q, double) {
    note("question largeCard(card " + q.card + ", " + number(q.cardGB) + " GB, " + number(q.freeGB) + " GB free)");
    return {};
}

NameCardAnswer ScriptedPrompts::answer(const question::NameCard& q, double) {
    const NameCardRequest& request = q.request;
    const std::optional<std::string> given = scriptOf<question::NameCard>();
    note("question nameCard(" + request.currentLabel + ", proposed " + request.proposal.name() + ", " +
         request.detail + ") → " + given.value_or("expired"));
    // "skip", "never" and "default" are reserved words, with "default" taking the proposed name.
    // Any other text is passed on unchecked as the new name.
    if (!given || *given == "skip") return NameCardSkipOnce{};
    if (*given == "never") return NameCardNever{};
    if (*given == "default") return NameCardRename{request.proposal.name()};
    return NameCardRename{*given};
}

NameDeviceAnswer ScriptedPrompts::answer(const question::NameDevice& q, double) {
    const NameDeviceRequest& request = q.request;
    const std::optional<std::string> given = scriptOf<question::NameDevice>();
    note("question nameDevice(card " + request.card + ") → " + given.value_or("expired"));
    if (given && *given == "never") return NameDeviceNever{};
    // "use:UNIT" or "use:UNIT:NICKNAME" of the suggested shortcode.
    if (given && given->rfind("use:", 0) == 0) {
        const std::string rest = given->substr(4);
        const auto colon = rest.find(':');
        DeviceRecord device = request.suggested;
        // "use:2:Red" gives unit 2 and nickname "Red". Without a second colon, substr takes the
        // whole rest as the unit and the suggested nickname is cleared. Text that doesn't start
        // with a number gives unit 0.
        device.unit = std::atoll(rest.substr(0, colon).c_str());
        device.nickname = colon == std::string::npos ? "" : rest.substr(colon + 1);
        return NameDeviceUse{device};
    }
    return NameDeviceSkipOnce{};
}

SlowLinkAnswer ScriptedPrompts::answer(const question::SlowLink& q, double) {
    const std::optional<std::string> given = scriptOf<question::SlowLink>();
    note("question slowLink(card " + q.request.card + ") → " + given.value_or("expired"));
    if (given && *given == "never") return SlowLinkAnswer::continueNever;
    if (given && *given == "reader") return SlowLinkAnswer::useReader;
    // Unrecognised text ends here too, the same as no answer.
    return SlowLinkAnswer::continueOnce;
}

std::optional<std::string> ScriptedPrompts::answer(const question::StagingShortage& q, double) {
    const std::vector<StagingCandidate>& options = q.options;
    const std::optional<std::string> given = scriptOf<question::StagingShortage>();
    note("question stagingShortage(card " + q.card + ", needed " + std::to_string(q.neededBytes) + ", free " +
         std::to_string(q.freeBytes) + ", " + std::to_string(options.size()) + " place(s)) → " +
         given.value_or("expired"));
    if (!given || *given == "none") return std::nullopt;
    if (*given == "first") {
        // front() on an empty list is undefined, so "first" with no places to offer answers like
        // "none".
        if (options.empty()) return std::nullopt;
        return options.front().path;
    }
    // Taken as a path as it stands, without having to be among the options.
    return *given;
}

}  // namespace ferrow::driver
