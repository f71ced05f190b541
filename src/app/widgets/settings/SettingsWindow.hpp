#pragma once
// The Settings window: "Ferrow Settings", 580 × 600, neither resizable nor
// minimisable, six tabs over the app model. Rows read their values each time
// their tab comes into view, and what the models show is drawn again when
// they change while the window shows; only the pilot's clicks, choices and
// Return write. Closing the window hides it and counts one more close on the model,
// which turns every one-shot switch off.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "app/views/settings/SettingsActions.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/models/ProgramSearch.hpp"
#include "app/views/settings/LogShippingField.hpp"
#include "app/views/settings/SettingsBridge.hpp"
#include "app/views/settings/SettingsTabs.hpp"
#include "foundation/JSONValue.hpp"

namespace ferrow {

class AppModel;
class ActionToggleRow;
class Redraw;
class PrefToggleRow;
class SegmentedControl;
class SwitchButton;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 580;
    static constexpr int kHeight = 600;

    explicit SettingsWindow(AppModel& model, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // What the window needs of the rest of the application (the shell
    // connects it once); members left empty read as nothing.
    void setBridge(SettingsBridge bridge);
    [[nodiscard]] SettingsBridge& bridge() { return bridge_; }

    // Applies what the model shows now (called when a model the window shows
    // changes while it is shown); it never writes and never opens a chooser.
    void refresh();

    [[nodiscard]] QTabWidget* tabs() const { return tabs_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Pages;

    void fillDefaults();
    QWidget* buildGeneral();
    QWidget* buildChecks();
    QWidget* buildAdvanced();
    QWidget* buildPanoramas();
    QWidget* buildFPV();
    QWidget* build360();
    // The tab came into view: its rows read their values.
    void appear(int tab);
    // The preferences were changed by a control of this window.
    void reread();
    void applyGeneral();
    void applyPanoramas();
    void applyFPV();
    void apply360();
    // Looks for the studio (and asks its version) in the background; the
    // 360 tab shows the answer when it arrives.
    void lookForStudio();
    void applyAdvanced();
    void applyLogField();
    // What the rows call: the settings and sheets models' actions.
    SettingsActions actions() const;

    AppModel& model_;
    SettingsBridge bridge_;
    QTabWidget* tabs_;
    Redraw* redraw_;
    JSONObject prefs_;  // as read when the tab came into view
    std::unique_ptr<Pages> p_;
    std::unique_ptr<LogShippingField> logField_;
    SettingsTabs::StudioView studio_;
    ProgramSearch studioSearch_{nullptr, nullptr};
    // The rows of each tab, by tab number.
    std::vector<std::vector<PrefToggleRow*>> prefRows_;
    std::vector<ActionToggleRow*> actionRows_;
    std::vector<PrefToggleRow*> liveRows_;
    // The studio's search; last, so stopped first. Left to end on its own:
    // asking the version may take long and holds nothing of the window.
    std::unique_ptr<BackgroundWork> studioWork_;
};

}  // namespace ferrow
