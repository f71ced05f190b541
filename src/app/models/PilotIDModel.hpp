#pragma once
// This machine's pilot ID: resolved at start-up (in the background, as the
// machine's identity may take a tool's run), shown by the status model, and
// read by the runs from their own threads. Main thread only, except the two
// reads for the runs.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/BackgroundWork.hpp"
#include "app/base/MainQueue.hpp"
#include "identity/PilotID.hpp"

namespace ferrow {

class PrefsModel;
class StatusModel;

class PilotIDModel {
public:
    // Where the model's background work runs (another owner's thread, or a
    // test's runner). None: a thread of the model's own.
    using Background = BackgroundWork::Runner;

    // `prefs` is read at every call: start-up chooses its file later.
    PilotIDModel(MainQueue& queue, StatusModel& status, PrefsModel& prefs, Background background = {});
    PilotIDModel(const PilotIDModel&) = delete;
    PilotIDModel& operator=(const PilotIDModel&) = delete;

    // The pinned one, else "unknown".
    void resolve(const std::optional<std::string>& pinned);
    // This machine's pilot ID at start-up: the "pilot_id_pin" preference when
    // it is a string, else the ID of the machine's identity (the older one
    // when this machine already offloaded under it), which is then pinned.
    // No identity at all: "unknown" and a notice, nothing stored. The
    // machine's identity is looked for in the background and the status
    // model learns the ID on the main thread.
    void resolve(const PilotID::Environment& env,
                 const std::function<std::optional<PilotNode>()>& nodes = [] { return PilotNode::resolve(); });
    // The pilot ID for the runs, which read it from their own threads (the
    // status model's read of it is locked); "unknown" before it is resolved.
    [[nodiscard]] std::string forRuns() const;
    // The same for a run being made, which waits for start-up to resolve the
    // ID (at most `limit`) rather than record "unknown". Never on the main
    // thread.
    [[nodiscard]] std::string awaitForRuns(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    // Applies the identity the background search found.
    void resolved(const std::optional<std::string>& pin, const std::optional<PilotIdentity>& identity,
                  bool offloadedBefore);

    MainQueue& queue_;
    StatusModel& status_;
    PrefsModel& prefs_;
    Background background_;
    // The model's background work, made at its first job; last, so stopped
    // first: the search's answer never reaches a model that has gone.
    std::unique_ptr<BackgroundWork> work_;
};

}  // namespace ferrow
