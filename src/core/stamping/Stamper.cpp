#include "stamping/Stamper.hpp"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "foundation/FreeMemory.hpp"
#include "stamping/CopyrightStep.hpp"
#include "stamping/IdentityStep.hpp"
#include "stamping/LensStep.hpp"
#include "stamping/MissionRewrite.hpp"
#include "stamping/PlanWriter.hpp"
#include "stamping/StampTools.hpp"
#include "stamping/TechnicalStep.hpp"

namespace ferrow {

namespace {

// The serial and model identity's plan writes into a file that lacks them.
using IdentityWrites = std::unordered_map<std::string_view, const Want*>;

std::optional<std::pair<std::string, std::string>> plannedCameraIn(const IdentityWrites& writes,
                                                                   const std::string& path) {
    const auto found = writes.find(path);
    if (found == writes.end()) return std::nullopt;
    std::pair<std::string, std::string> camera;
    for (const WriteCheck::Assignment& a : found->second->checked.list()) {
        if (a.name() == "SerialNumber") camera.first = a.value;
        if (a.name() == "Model") camera.second = a.value;
    }
    return camera;
}

// The lens step, its lines held, that reads what identity writes into the
// files that lack a serial or model as it would after identity's writes.
std::unique_ptr<LensStep> lensAfter(const StampTools& tools, const std::string& localDCIM, const StepPlan& identity) {
    auto writes = std::make_shared<IdentityWrites>();
    for (const Want& w : identity.wants) writes->emplace(w.path(), &w);
    auto lens = std::make_unique<LensStep>(tools, localDCIM, [writes](const std::string& path) {
        return plannedCameraIn(*writes, path);
    });
    lens->holdLines();
    return lens;
}

// The status line while a folder's files are written.
std::function<void(std::size_t, std::size_t)> writingPhase(const StampTools& tools, bool withMission) {
    return [&tools, withMission](std::size_t done, std::size_t total) {
        tools.setPhase("Please stand by \u2014 writing copyright" + std::string(withMission ? " and mission details" : "") +
                       " into your files: " + std::to_string(done) + " of " + std::to_string(total) +
                       " done. Each file is rewritten once; a slow staging disk makes this the longest wait.");
    };
}

// A later step's lines, held while it planned and its writes ran, then its
// report's; a step reported lets go of its plan (a card holds many files).
void reportHeld(StampStep& step, StepPlan& plan) {
    step.releaseLines();
    step.report(plan);
    plan = {};
}

}  // namespace

StampTools Stamper::tools() const { return StampTools(static_cast<const StampSetup&>(*this)); }

const std::vector<std::string>& Stamper::stampableExts() { return IdentityStep::stampableExts(); }
const std::vector<std::string>& Stamper::sidecarOnlyExts() { return IdentityStep::sidecarOnlyExts(); }
const std::vector<std::string>& Stamper::extFlags() { return StampTools::extFlags(); }
std::vector<std::string> Stamper::missionTags(const Mission& mission) { return CopyrightStep::missionTags(mission); }
std::string Stamper::copyrightText(int year, const std::string& creatorTag) {
    return CopyrightStep::copyrightText(year, creatorTag);
}
long long Stamper::updated(const std::string& output) { return CopyrightStep::updated(output); }
std::vector<WriteCheck::Assignment> Stamper::technicalAssignments(const VideoMeta& meta) {
    return TechnicalStep::assignments(meta);
}
std::vector<WriteCheck::Assignment> Stamper::assignmentsOf(const std::vector<std::string>& arguments) {
    return StampTools::assignmentsOf(arguments);
}
std::string Stamper::firstLine(const ProcessResult& result) { return StampTools::firstLine(result); }
double Stamper::rewriteTimeout(const std::string& path, double floor) { return StampTools::rewriteTimeout(path, floor); }
double Stamper::rewriteTimeoutOf(std::uintmax_t bytes, double floor) {
    return StampTools::rewriteTimeoutOf(bytes, floor);
}
void Stamper::removeExiftoolTemp(const std::string& path) { StampTools::removeExiftoolTemp(path); }

IdentityRules::TreeResult Stamper::injectIdentity(const std::string& localDCIM) const {
    IdentityStep step(tools(), localDCIM);
    step.run();
    return std::move(step.tree());
}

void Stamper::injectTechnicalMeta(const std::string& localDCIM) const { TechnicalStep(tools(), localDCIM).run(); }

LensReport Stamper::stampLens(const std::string& localDCIM) const {
    LensStep step(tools(), localDCIM);
    step.run();
    return step.result();
}

bool Stamper::embedStamps(const std::string& localDCIM, const std::string& creatorTag, int year,
                          const std::optional<Mission>& mission) const {
    CopyrightStep step(tools(), localDCIM, creatorTag, year, mission);
    step.run();
    return step.complete();
}

void Stamper::embedMissionMeta(const std::string& localDCIM, const Mission& mission) const {
    const StampTools stampTools = tools();
    MissionRewrite(stampTools).write(localDCIM, mission);
}

FolderStamps Stamper::stampFolder(const std::string& localDCIM, const std::string& creatorTag, int year,
                                  const std::optional<Mission>& mission,
                                  const std::function<void(IdentityRules::TreeResult&)>& afterIdentity) const {
    const StampTools stampTools = tools();
    // The later steps' lines wait for identity's, and for their own writes.
    auto technical = std::make_unique<TechnicalStep>(stampTools, localDCIM);
    auto stamps = std::make_unique<CopyrightStep>(stampTools, localDCIM, creatorTag, year, mission);
    technical->holdLines();
    stamps->holdLines();
    // Every step's writes into a file share its path.
    const FolderPaths paths(StampTools::absoluteFolder(localDCIM));
    // The clips are probed first: FFmpeg's libraries, loaded meanwhile, are
    // let go before identity reads the card's many files.
    technical->begin(true, paths);
    auto identity = std::make_unique<IdentityStep>(stampTools, localDCIM);
    StepPlan identityPlan = identity->plan(paths);
    // The tags the files carried served identity's plan; a card holds many.
    // What the reads left free goes back before the other steps plan.
    identity->tree().tags = {};
    returnFreeMemory();
    StepPlan technicalPlan = technical->plan(paths);
    std::unique_ptr<LensStep> lens = lensAfter(stampTools, localDCIM, identityPlan);
    StepPlan lensPlan = lens->plan(paths);
    StepPlan stampsPlan = stamps->plan(paths);

    // And what planning left free, before the writes.
    returnFreeMemory();
    const bool withMission = mission && !missionTags(*mission).empty();
    PlanWriter(stampTools).write({&identityPlan, &technicalPlan, &lensPlan, &stampsPlan}, true,
                                 writingPhase(stampTools, withMission));

    // A step reported is let go: a card holds many files.
    identity->report(identityPlan);
    identityPlan = {};
    {
        IdentityRules::TreeResult tree = std::move(identity->tree());
        identity.reset();
        if (afterIdentity) afterIdentity(tree);
    }
    reportHeld(*technical, technicalPlan);
    technical.reset();
    reportHeld(*lens, lensPlan);
    FolderStamps out{lens->result(), true};
    lens.reset();
    reportHeld(*stamps, stampsPlan);
    out.stampsComplete = stamps->complete();
    stamps.reset();
    // What the steps held for the folder's many files goes back before the
    // run's next steps.
    returnFreeMemory();
    return out;
}

}  // namespace ferrow
