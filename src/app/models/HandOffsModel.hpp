#pragma once
// What a finished run hands back to the application: panorama sets and
// clips for the post-processing queues, 360° files for the 360 studio, and
// the camera-settings report of the card, which the camera-settings sheet
// shows. Main thread only; the runs' threads reach it through the main
// queue, and only while it exists.

#include <functional>
#include <optional>
#include <string>

#include "app/base/MainQueue.hpp"
#include "app/base/MainWhileAlive.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

class PanoramaModel;
class PrefsModel;
class SheetsModel;
class StabilizeModel;
struct EngineSettings;

class HandOffsModel {
public:
    // What the model asks of its owner; every hook is optional.
    struct Hooks {
        // A line for the in-app log ("info" or "ok"), with its time.
        std::function<void(const std::string& text, const std::string& tag)> log;
    };

    // The models the hand-offs reach; `prefs` is read at every call.
    struct Models {
        PrefsModel& prefs;
        PanoramaModel& panorama;
        StabilizeModel& stabilize;
        SheetsModel& sheets;
    };

    HandOffsModel(MainQueue& queue, Models models, Hooks hooks = {});
    HandOffsModel(const HandOffsModel&) = delete;
    HandOffsModel& operator=(const HandOffsModel&) = delete;

    // Connects a run's hand-offs, before the run starts: panorama sets go
    // straight to the panorama queue and picked clips to the stabilising
    // queue (while "gyroflow_auto" is on and Gyroflow is installed), both
    // on the run's thread; 360° files and the camera-settings report reach
    // the model on the main queue. The queues outlive the model's part.
    void connect(EngineSettings& settings);
    // The last card's camera-settings report, for the camera-settings sheet.
    const std::optional<AvataSettings::Report>& lastAvataReport() const { return lastAvataReport_; }
    // A run read a card's camera settings: the sheet opens unless the pilot
    // asked for quiet and every clip is ready, or another sheet is showing.
    void avataSettingsArrived(const AvataSettings::Report& report);
    // Opens the camera-settings sheet on the last report (Settings, FPV tab).
    void openAvataSettings();
    // The sample report, for the demo's sheet.
    void useDemoReport() { lastAvataReport_ = AvataSettings::demoReport(); }

private:
    void log(const std::string& text, const std::string& tag) const;

    Models models_;
    Hooks hooks_;
    std::optional<AvataSettings::Report> lastAvataReport_;
    // Expires first when the model goes: work the runs hand back checks it.
    MainWhileAlive alive_;
};

}  // namespace ferrow
