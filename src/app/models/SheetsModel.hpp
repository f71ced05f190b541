#pragma once
// The app-level sheets: which one is up (at most one at a time), how many
// have been presented (a sheet presented again, even of the same kind,
// starts afresh), the completion to run when it closes, and what the sheets
// call of the rest of the application (SheetActions, connected once by the
// shell). It owns that state: the sheet host and the sheets read it through
// the accessors below and change it only through the named actions. Main
// thread only, like the app model that owns it.

#include <cstdint>
#include <functional>
#include <optional>

#include "app/dialogs/FirstRunDialog.hpp"
#include "app/dialogs/SheetActions.hpp"
#include "app/shell/Changed.hpp"

namespace ferrow {

class SheetsModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    SheetsModel() = default;
    SheetsModel(const SheetsModel&) = delete;
    SheetsModel& operator=(const SheetsModel&) = delete;

    // ---- what the views read --------------------------------------------------
    // The sheet up now; none when no sheet is up.
    const std::optional<FirstRunDialog>& shown() const { return shown_; }
    // Counts the sheets presented.
    std::uint64_t presented() const { return presented_; }
    // What the sheets call; a hook left empty does nothing.
    const SheetActions& actions() const { return actions_; }

    // ---- actions ----------------------------------------------------------------
    // The shell's operations for the sheets (start-up; a test gives what it drives).
    void connect(SheetActions actions) { actions_ = std::move(actions); }
    // Presents a sheet whose closing runs `then`: a sheet up before is
    // replaced and its completion dropped.
    void present(const FirstRunDialog& dialog, std::function<void()> then);
    // Puts a sheet up in place of the one up now, keeping the completion
    // left before; the same sheet again keeps its view.
    void show(const FirstRunDialog& dialog) {
        const auto notice = changed_.notice();
        shown_ = dialog;
    }
    // Takes the sheet down; the completion left for the caller to run
    // (which may present the next sheet).
    [[nodiscard]] std::function<void()> close();

private:
    std::optional<FirstRunDialog> shown_;
    std::uint64_t presented_ = 0;
    std::function<void()> done_;
    SheetActions actions_;
    Changed changed_;
};

}  // namespace ferrow
