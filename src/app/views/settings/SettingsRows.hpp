#pragma once
// The two row kinds of the Settings tabs, without a display. A PrefToggle is
// a switch over a stored setting: it reads the setting each time it comes
// into view, and writes it once per flip, never when it is read. An
// ActionToggle is a one-shot switch: turned on it runs its action once and
// shows a note of what was done; it goes off when the Settings window closes
// (and, when asked, when the app-level sheet closes).

#include <functional>
#include <string>
#include <vector>

namespace ferrow {

struct PrefToggle {
    std::string title;
    std::string detail;  // the caption; none when empty
    std::function<bool()> get;
    std::function<void(bool)> set;
    // A plain switch that follows its value while in view (the status panel
    // switch), where a PrefToggle reads it only when it comes into view.
    bool live = false;
    bool on = false;

    // The row comes into view: the only time `get` is called.
    void appear() { on = get ? get() : false; }
    // The pilot flipped the switch.
    void flip(bool value) {
        on = value;
        if (set) set(value);
    }
};

struct ActionToggle {
    std::string title;
    std::string detail;    // shown while off
    std::string doneNote;  // shown while on
    bool closesWithDialog = false;
    std::function<void()> action;
    bool on = false;

    // The pilot flipped the switch: on runs the action once, off runs nothing.
    void flip(bool value) {
        on = value;
        if (value && action) action();
    }
    [[nodiscard]] const std::string& caption() const { return on ? doneNote : detail; }

    // What the row watches of the model: the close count of the Settings
    // window and whether an app-level sheet is shown. The first call only
    // takes note.
    void observe(int settingsGeneration, bool sheetShown) {
        if (seen_) {
            if (settingsGeneration != generation_) on = false;
            if (closesWithDialog && sheetShown_ && !sheetShown) on = false;
        }
        seen_ = true;
        generation_ = settingsGeneration;
        sheetShown_ = sheetShown;
    }

    // What observe() saw last.
    bool seen_ = false;
    int generation_ = 0;
    bool sheetShown_ = false;
};

// The tabs in order; `value` is the tab's number in SettingsModel::tab().
struct SettingsTab {
    int value;
    const char* label;
    const char* symbol;  // what the tab's icon shows
};
inline constexpr SettingsTab kSettingsTabs[] = {
    {0, "General", "gearshape"}, {1, "Checks", "checkmark.shield"}, {2, "Advanced", "wrench.and.screwdriver"},
    {3, "Panoramas", "pano"},    {4, "FPV", "gyroscope"},           {5, "360", "view.3d"},
};

}  // namespace ferrow
