/*
 * Holds the state and wording of the two staging questions. For a shortage, appear or chooseFolder
 * sets the selection, which is a staging path equal to the value of one of the rows. For a large
 * card, tooSmall decides both the wording and the colour.
 */
#include "app/views/dialogs/StagingQuestions.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace ferrow {

namespace {

// The pattern must take exactly one double; text beyond 63 characters is cut off.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

void StagingShortageState::appear() {
    // A selection already made is kept, so showing the question again does not undo the user's
    // choice.
    if (selection.empty() && !options.empty()) selection = options.front().path;
}

void StagingShortageState::chooseFolder(const std::string& folder) {
    chosenFolder = folder;
    selection = (std::filesystem::path(folder) / stagingFolderName).string();
}

std::string StagingShortageState::heading() const { return "Not Enough Room to Stage " + card; }

std::string StagingShortageState::message() const {
    return card + " needs about " + gib(need) + " of cache space, but the usual cache drive has only " + gib(free) +
           " free, and no other robust drive (a local Linux-formatted drive) has enough room.";
}

std::string StagingShortageState::chooserMessage() const {
    return "Choose a folder with enough free space for " + gib(need) + ".";
}

std::vector<StagingShortageState::Row> StagingShortageState::rows() const {
    std::vector<Row> out;
    for (const StagingCandidate& c : options) {
        out.push_back({c.label + " \u2014 " + format("%.0f", static_cast<double>(c.freeBytes) / 1e9) + " GB free (" +
                           c.fsType + ")",
                       c.path});
    }
    // The path is joined just as in chooseFolder, so this row's value equals the selection and the
    // picker can mark it.
    if (chosenFolder) out.push_back({*chosenFolder, (std::filesystem::path(*chosenFolder) / stagingFolderName).string()});
    return out;
}

std::string StagingShortageState::gib(std::uint64_t bytes) {
    // For example 64000000000 bytes divided by 2^30 give 59.6 GB.
    return format("%.1f GB", static_cast<double>(bytes) / 1073741824.0);
}

std::string LargeCardState::message() const {
    // Cut before formatting, as %.0f alone would round 119.9 up to 120; tooSmall still compares
    // the uncut size.
    const double whole = std::trunc(cardGB);
    return card + " holds about " + format("%.0f", whole) + " GB. The current cache drive has " +
           format("%.1f", freeGB) + " GB free" + (tooSmall() ? "  \u2717 \u2014 not enough room" : "") + ".";
}

ThemeColor LargeCardState::messageColor() const {
    return tooSmall() ? Theme::system::red : Theme::system::primaryText;
}

}  // namespace ferrow
