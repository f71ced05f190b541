#pragma once
// A model with real support and log folders in a temporary folder, a
// recording window control and injected storage facts. The fixture names
// the feature models only by the app model's accessors: a test includes the
// headers of the models it reads, so that a change to one model's header
// recompiles only the tests that read that model.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualQueue.hpp"
#include "app/base/WindowControl.hpp"
#include "app/owner/AppModel.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "foundation/JSONValue.hpp"
#include "support/TempFolder.hpp"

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

    ShellFixture();
    // Runs the main queue until the storage model's background checks have answered.
    [[nodiscard]] bool settled();
    JSONObject prefs() const;
    void setPrefs(const JSONObject& values);
    // The labels of the storage model's staging options, in order.
    std::vector<std::string> labels() const;
    std::string lastLog() const;
    // The log line without its "[time] " prefix.
    static std::string untimed(const std::string& line) {
        const auto end = line.find("] ");
        return line.starts_with("[") && end != std::string::npos ? line.substr(end + 2) : line;
    }
};

}  // namespace ferrow::test
