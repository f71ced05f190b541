#pragma once
// The two questions about where a card's copy is staged: the shortage of
// room (answered with a folder, or nothing to cancel the offload) and the
// large card (a choice of the application's cache drive). The messages
// count gigabytes of 2^30 bytes, the rows of candidates 10^9 bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "engine/shared/StagingCandidate.hpp"

namespace ferrow {

struct StagingShortageState {
    struct Row {
        std::string text;
        std::string value;  // the staging path it answers
        bool operator==(const Row&) const = default;
    };

    std::string card;
    std::uint64_t need = 0;
    std::uint64_t free = 0;
    std::vector<StagingCandidate> options;
    std::string selection;
    std::optional<std::string> chosenFolder;

    static constexpr const char* note =
        "You can use a less robust place for the cache instead, such as another external drive or network share. "
        "The offload then continues normally; the footage is still verified and uploaded. Staging is removed after "
        "a successful upload, so only a failed or interrupted offload leaves files behind. Please also clean up the "
        "usual staging areas soon.";
    static constexpr const char* footer = "Cancelling leaves the card untouched and nothing is copied.";
    static constexpr const char* stagingFolderName = "ferrow-staging";

    // First shown: the first candidate is selected.
    void appear();
    // A folder picked with "Choose Folder…": its staging subfolder is selected
    // (it is created by the run, not here).
    void chooseFolder(const std::string& folder);

    [[nodiscard]] std::string heading() const;
    [[nodiscard]] std::string message() const;
    [[nodiscard]] std::string chooserMessage() const;
    [[nodiscard]] bool showsPicker() const { return !options.empty(); }
    [[nodiscard]] std::vector<Row> rows() const;
    [[nodiscard]] bool canUse() const { return !selection.empty(); }

    // "59.6 GB": bytes in units of 2^30.
    [[nodiscard]] static std::string gib(std::uint64_t bytes);
};

struct LargeCardState {
    std::string card;
    double cardGB = 0;
    double freeGB = 0;
    std::string selection;  // the label of the chosen staging option

    static constexpr const char* heading = "Large Card \u2014 Select Cache Drive";

    // Less than the card's size and 5 % more is free.
    [[nodiscard]] bool tooSmall() const { return freeGB < cardGB * 1.05; }
    [[nodiscard]] std::string message() const;
    [[nodiscard]] ThemeColor messageColor() const;
};

}  // namespace ferrow
