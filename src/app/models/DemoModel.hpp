#pragma once
// Demo mode: fixed sample content in every view, chosen by the "--demo-"
// switches, without a card, a destination or a fleet. It writes the sample
// state into the other models through their named actions; nothing here
// writes a database: the card-health and delivery samples come only with
// their own switches. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/MainQueue.hpp"

namespace ferrow {

class DialogRequest;
class HandOffsModel;
class LanesModel;
class LogModel;
class SettingsModel;
class SheetsModel;
class StabilizeModel;
class StatusModel;
class StorageModel;
class WindowModel;
struct LaneState;

class DemoModel {
public:
    // The models the samples fill in.
    struct Models {
        WindowModel& window;
        LanesModel& lanes;
        StatusModel& status;
        LogModel& log;
        StabilizeModel& stabilize;
        StorageModel& storage;
        SettingsModel& settings;
        SheetsModel& sheets;
        HandOffsModel& handOffs;
    };
    // Puts a sample question to the pilot as the engine's would be.
    using Ask = std::function<void(const std::shared_ptr<DialogRequest>& request)>;

    DemoModel(MainQueue& queue, Models models, Ask ask = {});
    DemoModel(const DemoModel&) = delete;
    DemoModel& operator=(const DemoModel&) = delete;

    // Fills the windows with the sample state the "--demo-" switches choose.
    void seed(const std::vector<std::string>& arguments);
    // Opens one sample question, sheet or window by name; other names do nothing.
    void dialog(const std::string& name);
    // What fills an empty card-health database with sample cards and opens
    // the Card Health window ("--demo-cardhealth"); the launch gives it, as
    // it owns the database.
    void useCardHealth(std::function<void()> seed) { seedCardHealth_ = std::move(seed); }
    // Writes the current lane; with no lanes only a demo keeps the value (as
    // its one lane).
    void setLane(const LaneState& value);

private:
    // Takes a sample question off the window once the pilot answered it.
    void dismissWhenDone(const std::shared_ptr<DialogRequest>& request);

    MainQueue& queue_;
    Models models_;
    Ask ask_;
    std::function<void()> seedCardHealth_;
};

}  // namespace ferrow
