#pragma once
// A model with real support and log folders in a temporary folder, a
// recording window control and injected storage facts; with it the
// feature models the shell tests drive.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/owner/AppModel.hpp"
#include "app/models/DemoModel.hpp"
#include "app/models/FolderCardsModel.hpp"
#include "app/models/HandOffsModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/models/FirstRunDialog.hpp"
#include "app/models/FolderCardStart.hpp"
#include "app/base/DialogRequest.hpp"
#include "app/base/WindowControl.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/records/EngineSettings.hpp"
#include "engine/records/Ledger.hpp"
#include "cards/CardHealthStore.hpp"
#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"
#include "app/base/VirtualQueue.hpp"

namespace ferrow::test {

class RecordingWindows : public WindowControl {
public:
    std::vector<std::string> calls;
    void showMainWindow() override { calls.push_back("show"); }
    void hideMainWindow() override { calls.push_back("hide"); }
    void applyLayout(bool animated) override { calls.push_back(animated ? "layout:animated" : "layout"); }
    void openSettings() override { calls.push_back("settings"); }
    void openRegistry() override { calls.push_back("registry"); }
    void openCardHealth() override { calls.push_back("cardhealth"); }
    void openHelp(const std::optional<std::string>& topic) override { calls.push_back("help:" + topic.value_or("")); }
    long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

struct ShellFixture {
    TempFolder temp;
    VirtualQueue queue;
    RecordingWindows windows;
    AppModel model{queue, false};
    std::vector<StagingFallback::MountInfo> mounts;
    std::vector<std::string> internalOrFAT;  // mount paths judged internal or FAT
    std::vector<std::optional<std::string>> chooserAnswers;  // one per chooser shown
    int choosersShown = 0;
    std::vector<std::string> opened;
    std::function<bool(const std::string&)> writable = [](const std::string&) { return true; };

    ShellFixture() {
        model.usePaths({.support = temp.folder("support"), .logs = temp.folder("logs")});
        model.window().useControl(&windows);
        temp.folder("volumes");
        StorageModel::System system;
        system.volumeRoots = [this] { return std::vector<std::string>{(temp / "volumes").string()}; };
        system.mounts = [this] { return mounts; };
        system.internalOrFAT = [this](const StagingFallback::MountInfo& m) {
            return std::find(internalOrFAT.begin(), internalOrFAT.end(), m.path) != internalOrFAT.end();
        };
        system.writable = [this](const std::string& path) { return writable(path); };
        system.cloudSynced = [](const std::string& path) { return path.find("/Documents") != std::string::npos; };
        system.chooseFolder = [this]() -> std::optional<std::string> {
            const std::size_t i = static_cast<std::size_t>(choosersShown++);
            return i < chooserAnswers.size() ? chooserAnswers[i] : std::nullopt;
        };
        system.openFolder = [this](const std::string& path) { opened.push_back(path); };
        model.storage().useSystem(std::move(system));
        model.registry().useSystemFile(temp / "no-system-registry.zsh");
    }
    // Runs the main queue until the storage model's background checks have answered.
    [[nodiscard]] bool settled() { return queue.runUntil([this] { return !model.storage().measuring(); }); }
    JSONObject prefs() const { return model.prefs().store().load(); }
    void setPrefs(const JSONObject& values) {
        (void)model.prefs().store().update([&](JSONObject& p) {
            for (const auto& [k, v] : values.items) p.set(k, v);
        });
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& o : model.storage().stagingOptions()) out.push_back(o.label);
        return out;
    }
    std::string lastLog() const { return model.log().empty() ? "" : model.log().back().text; }
    // The log line without its "[time] " prefix.
    static std::string untimed(const std::string& line) {
        const auto end = line.find("] ");
        return line.starts_with("[") && end != std::string::npos ? line.substr(end + 2) : line;
    }
};

}  // namespace ferrow::test
