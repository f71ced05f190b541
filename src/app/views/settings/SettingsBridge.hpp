#pragma once
// What the Settings window needs of the rest of the application that is not
// the model's settings actions: the cache-drive menu and Accelerated Caching,
// the deliveries, the registry window, the panorama and stabilising queues,
// the 360 studio's locator and the desktop (web links, folders). The shell
// connects each member; one left empty reads as nothing (false, empty, 0)
// and does nothing when called, so the window and its tests stand alone.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrow {

class PanoramaModel;
class StabilizeModel;

// One entry of the cache-drive menu; the paths "__choose__" and "__inuse__"
// are markers, not folders.
struct StagingChoice {
    std::string label;
    std::optional<std::string> path;
    bool operator==(const StagingChoice&) const = default;
};

// What a tab shows of an outside renderer and its queue.
struct RendererView {
    bool found = false;
    std::optional<std::string> version;
    std::string status;  // the queue's one-line state
    bool paused = false;
    std::string notice;  // the latest notice, empty when none
    bool searched = true;  // false until the first search for the renderer has answered
    bool operator==(const RendererView&) const = default;
};

struct SettingsBridge {
    // General: where files go.
    std::function<std::vector<StagingChoice>()> stagingOptions;
    std::function<std::string()> stagingSelection;
    // Checks the drives of the menu again, in the background (the General tab opened).
    std::function<void()> refreshStaging;
    std::function<void(const std::string& label)> chooseStaging;
    std::function<std::string()> pilotNotice;
    std::function<void(bool)> setAcceleratedCaching;
    std::function<void()> openLocalFolder;
    std::function<int()> pendingDeliveryCount;
    std::function<void()> refreshDelivery;
    std::function<void()> openRegistry;  // empty without a window controller

    // Panoramas.
    std::function<RendererView()> panorama;
    std::function<void(bool)> setPanoramaRender;
    std::function<void(bool)> setPanoramaFast;
    std::function<void(bool)> setPanoramaPaused;
    std::function<void(bool)> setPanoKeepOpen;
    std::function<void(const std::string&)> setPanoExportFormat;
    std::function<void()> choosePanoExportFolder;
    std::function<void()> chooseOpenApp;
    std::function<void()> resetOpenApp;
    std::function<void()> renderExistingPanoramas;

    // FPV.
    std::function<RendererView()> stabilizer;
    std::function<bool()> hasCameraReport;  // a card's camera-settings report is kept
    std::function<void(bool)> setGyroflowAuto;
    std::function<void(bool)> setGyroflowShowPanel;
    std::function<void(bool)> setGyroflowPaused;
    std::function<void(const std::string&)> setGyroflowStyle;
    std::function<void()> stabilizeClips;
    std::function<void()> openAvataSettings;

    // 360: the studio's executable, and its version text.
    std::function<std::optional<std::string>()> locateStudio;
    std::function<std::optional<std::string>(const std::string& app)> studioVersion;

    // The desktop.
    std::function<void(const std::string& url)> openWebsite;
    // Opens the Help window at a topic.
    std::function<void(const std::string& topic)> openHelp;
    std::function<void(const std::filesystem::path& folder)> openFolder;

    // Fills what this window can do by itself: the writes of the export
    // format, the open-with reset (the panorama model's) and the stabilising
    // look (the stabilising model's), one preference write each, and the 360
    // studio's locator from the core. Members already set are kept.
    void fillDefaults(PanoramaModel& panorama, StabilizeModel& stabilize);
};

}  // namespace ferrow
