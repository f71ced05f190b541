#pragma once
// The main window's frame: its regions from top to bottom with the heights
// the window's layout arithmetic assumes, the header's busy indicator, the
// dimmed question overlay, the app-level sheet and what the log tray holds.

#include <cstdint>
#include <optional>
#include <string>

#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/base/MainQueue.hpp"

namespace ferrow::MainView {

inline constexpr double headerHeight = 62;
inline constexpr double headerTop = 14;
inline constexpr double headerBottom = 6;
inline constexpr double controlsHeight = 316;
inline constexpr double dividerSpace = 8;
inline constexpr double logBarHeight = 24;
inline constexpr double trayHeight = 244;  // the tray itself, between the 6 above and the 14 below
// The dimmed layer over the window while a question waits.
inline constexpr double overlayOpacity = 0.18;

enum class TrayContent { none, log, stabilize, panoramas };

struct Frame {
    double passesHeight = 190;
    double minWidth = 0;
    double minHeight = 0;
    // The header's small busy indicator (its place is kept when hidden).
    bool busyVisible = false;
    // The first queued question, shown over the dimmed window.
    std::optional<std::uint64_t> question;
    // The app-level sheet is shown.
    bool sheet = false;
    TrayContent tray = TrayContent::none;
    // Space under the log bar: 6 with the tray open, else 14.
    double logBarBottom = 14;

    bool operator==(const Frame&) const = default;
};

// `passesHeight`: the passes area's height as the window's layout sets it.
[[nodiscard]] Frame frame(const LanesModel& lanes, const StatusModel& status, const WindowModel& window,
                          const SheetsModel& sheets, double passesHeight);

// What the window shows moves on by itself at `now`, with no change of the
// model: a countdown, the "still working" line, a pulsing dot, the busy
// indicator, a bar without a known end, the status panel's clocks. The
// seconds until it should be drawn again; none while nothing moves, so an
// idle window draws only when the model changes.
inline constexpr double animationSec = 1.0 / 30;
inline constexpr double spinnerSec = 0.05;
inline constexpr double sessionClockSec = 1;
[[nodiscard]] std::optional<double> redrawIn(const LanesModel& lanes, const StatusModel& status,
                                             const PanoramaModel& panorama, const SheetsModel& sheets,
                                             const SettingsModel& settings, MainQueue::TimePoint now);

// What the window shows at `now`, as one line of JSON: the status line, the
// passes area's form and rows, each lane's step, the question overlay. A
// sandboxed run can write these lines for a test to read. `destination`
// names the destination in the upload step's title.
[[nodiscard]] std::string summary(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
                                  const SheetsModel& sheets, const std::string& destination, MainQueue::TimePoint now);
// The milestone a summary reached that an earlier one had not: "pass1",
// "pass2", "pass3" as the lead lane's step rises, "verdict" once the
// status line reports a card's end ("✓ …" or "✗ …"); empty otherwise.
[[nodiscard]] std::string milestone(const StatusModel& status, const LanesModel& lanes, const std::string& previous);

}  // namespace ferrow::MainView
