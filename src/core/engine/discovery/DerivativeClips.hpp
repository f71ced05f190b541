#pragma once
// Clips on a card that do not come straight from the camera: a name that
// differs from another clip's only in letter case, a clip that is not
// DJI-named in a folder of DJI-named clips, and a shorter cut sharing its
// take's time stamp with a longer clip. Found in the staged copy, offered to
// the pilot for deletion.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shared/questions/DerivativeCandidate.hpp"

namespace ferrow {
class CardSession;
}  // namespace ferrow

namespace ferrow::DerivativeClips {

// The stored pattern of a DJI clip name (a regular-expression literal).
inline constexpr std::string_view pattern = R"(/(?i)DJI_(\d{14})_(\d+)_D\.(mp4|mov)/)";

// The 14-digit take stamp when the whole name matches the pattern, in any
// letter case.
std::optional<std::string> takeStamp(std::string_view fileName);

using Duration = std::function<double(const std::string& path)>;

// Every candidate under the roots, each path once, in the order found: per
// root, case collisions first, then names that are not DJI names, then
// shorter cuts. `duration` is asked only for clips of a take shared by
// several DJI-named clips.
std::vector<DerivativeCandidate> detect(const std::vector<std::string>& roots, const Duration& duration);

// The clip's length in seconds from ffprobe (30 s limit); 0 without an
// ffprobe path or when the length cannot be had.
double ffprobeDuration(const std::string& path, const std::optional<std::string>& ffprobe);

// Seconds as the shortest text that reads back as the same number, always
// with a fractional part ("12.5", "10.0").
std::string secondsText(double seconds);

// A DCIM folder on the card and its verified copy in staging.
struct FolderPair {
    std::string src;
    std::string local;
};

// The run's question step: finds the candidates in the staged copies, puts
// the first 5 to the pilot (300 s each) and records each answer. A clip the
// pilot deletes is removed from staging at once, so that it is not
// uploaded; its file on the card is returned, for the run to delete after a
// confirmed upload. `ask` puts the run's derivative question: true
// means delete; an unanswered question gives false.
using AskClip = std::function<bool(const std::string& card, const DerivativeCandidate& candidate, double timeout)>;
// `known`: the candidates found in these copies already, when they were.
std::vector<std::string> askDerivativeClips(CardSession& session, const AskClip& ask,
                                            const std::vector<FolderPair>& pairs,
                                            const std::optional<std::vector<DerivativeCandidate>>& known = std::nullopt);

// The candidates in the staged copies of the pairs (their lengths from the
// session's ffprobe).
std::vector<DerivativeCandidate> candidates(CardSession& session, const std::vector<FolderPair>& pairs);

inline constexpr int maxQuestions = 5;
inline constexpr double questionTimeout = 300;

}  // namespace ferrow::DerivativeClips
