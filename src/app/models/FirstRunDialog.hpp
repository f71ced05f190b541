#pragma once
// The app-level sheets: the steps of the first-run chain and the sheets the
// window, the menu and the Settings window open. The model holds the one
// shown now; the sheet host turns it into its view.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ferrow {

namespace FirstRunSheet {
// The upload destination; flag is the preference key set to true once the
// sheet is answered.
struct Destination {
    std::optional<std::string> flag;
    bool operator==(const Destination&) const = default;
};
struct LocalCopy {
    bool firstRun = false;
    bool operator==(const LocalCopy&) const = default;
};
struct LaneVerify {
    bool manual = false;
    bool operator==(const LaneVerify&) const = default;
};
struct CardPermission {
    std::string card;  // the card's volume name
    bool operator==(const CardPermission&) const = default;
};
struct AvataSettings { bool operator==(const AvataSettings&) const = default; };
struct Delivery { bool operator==(const Delivery&) const = default; };
struct About { bool operator==(const About&) const = default; };
struct TimeSlate { bool operator==(const TimeSlate&) const = default; };
struct MeasureClock { bool operator==(const MeasureClock&) const = default; };
struct FolderCard { bool operator==(const FolderCard&) const = default; };
}  // namespace FirstRunSheet

// In the declared order of the sheet kinds.
using FirstRunDialog =
    std::variant<FirstRunSheet::Destination, FirstRunSheet::LocalCopy, FirstRunSheet::LaneVerify,
                 FirstRunSheet::CardPermission, FirstRunSheet::AvataSettings, FirstRunSheet::Delivery,
                 FirstRunSheet::About, FirstRunSheet::TimeSlate, FirstRunSheet::MeasureClock, FirstRunSheet::FolderCard>;

// The sheet's identity: a short fixed text per kind ("dest", "local", "lanes",
// "cardperm", "avata", "delivery", "about", "slate", "measure",
// "foldercard"); the values a kind carries are not part of it.
[[nodiscard]] std::string_view firstRunDialogID(const FirstRunDialog& dialog);

// The width of the sheet of an identity, in points: 640 for "lanes", 720 for
// "slate", 700 for "avata", 520 for every other.
[[nodiscard]] int firstRunSheetWidth(std::string_view id);

}  // namespace ferrow
