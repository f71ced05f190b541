#pragma once
// Kept local copies of a card: the kept-copy folder's name, a folder of its
// own for one run's DCIM folders, keeping the verified staged copy
// by moving it into place (never by copying it a second time), and the
// colours of the status panel's rows, which the local-copy row shares with
// the other rows.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Result.hpp"

namespace ferrow::LocalCopy {

enum class HUDColor { green, yellow, blue, red, gray, orange };

// "green", "yellow", "blue", "red", "gray", "orange".
std::string_view rawValue(HUDColor color);
// None for any other text.
std::optional<HUDColor> hudColorFromRaw(std::string_view raw);

// The marker file inside a kept-copy folder that ties it to its run.
inline constexpr std::string_view marker = ".ferrow-local.json";
// The phrase the pilot types to stop keeping local copies.
inline constexpr std::string_view confirmPhrase = "STOP SAVING";
// Below this many GB (10^9 bytes) free, the status row turns yellow.
inline constexpr double warnFreeGB = 20;

// "yyyy-MM-dd_HH.mm.ss" from a valid "yyyyMMdd-HHmmss" stamp (else the stamp
// as it is), then "-" and the cleaned title when one remains: no path or
// control characters, white space runs as "_", at most 60 characters.
std::string folderName(std::string_view stamp, std::string_view title);

// A kept-copy folder of one run's own: repo/<folder>, or repo/<folder>-2,
// -3, … when that one is taken, made here (repo with it) so that no other
// run, of this process or another, takes it too: runs started in the same
// second share the folder name. Every DCIM folder of the run goes into it.
// The error says why no folder could be made.
Result<std::filesystem::path> claim(const std::filesystem::path& repo, std::string_view folder);

// Moves the staged DCIM folder to the target (same volume only), writing the
// marker into the target's parent when it has none, and proves the move by
// file count and total bytes. `sameDevice` none compares the device numbers
// of the staged folder and the target's parent. Gives a short sentence for
// the log, or the error that says why not.
Result<std::string> adopt(const std::filesystem::path& staged, const std::filesystem::path& target,
                          std::string_view card, std::string_view session, std::string_view title,
                          std::optional<bool> sameDevice);

// The local-copy row of the status panel: the setting, the kept-copy
// folder, its volume's free GB (10^9 bytes) and the last keep result
// ("failed" marks a failed keep).
struct HUDRow {
    std::string text;
    HUDColor color = HUDColor::gray;

    bool operator==(const HUDRow&) const = default;
};
HUDRow hudStatus(bool enabled, const std::optional<std::string>& path, double freeGB, std::string_view last);

// The typed text, trimmed and upper-cased, is the switch-off phrase.
bool confirmPhraseOK(const std::optional<std::string>& typed);

}  // namespace ferrow::LocalCopy
