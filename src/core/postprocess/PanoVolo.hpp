#pragma once
// The command-line side of PanoVolo, the outside application that stitches
// the tiles of one panorama set into one picture: finding it, asking its
// version, recognising set folders, rendering one set in one projection
// (with progress and the render's peak memory), making small stand-in tiles
// for fast previews, and stopping every render at quit. It decides nothing
// about what to render or when; the panorama queue does.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Result.hpp"

namespace ferrow {
class ChildHandle;
}

namespace ferrow::PanoVolo {

// Where the application installs its executable on Linux; tried after an
// override and before the search list.
inline constexpr std::string_view defaultBinary = "/opt/PanoVolo/PanoVolo";
inline constexpr std::string_view website = "https://panovolo.example/";
// The projections previewed for an ordinary set, in this order.
inline const std::vector<std::string> standardProjections = {"spherical", "cylindrical", "mercator", "panini",
                                                             "rectilinear"};
// The only projection offered for sets with very many tiles.
inline constexpr std::string_view stereographic = "stereographic";

// A render that made its picture.
struct Rendered {
    std::string output;       // the output file's absolute path
    double seconds = 0;       // wall clock, launch to end
    long long peakRSS = 0;    // bytes, the peak resident memory of PanoVolo and its children
    long long footprint = 0;  // bytes; Linux reports no separate footprint: 0

    friend bool operator==(const Rendered&, const Rendered&) = default;
};

// The codes of a failed render that its callers tell apart: it ran out of
// time, or it was ended by its caller's handle (a cancel, as at quit: an
// interruption, not a verdict on the set).
inline constexpr int timedOutCode = ETIMEDOUT;
inline constexpr int stoppedCode = ECANCELED;

// The executable: the override (when not empty), defaultBinary, then each
// non-empty entry of the colon-separated search list + "/PanoVolo"; the
// first executable file wins.
std::optional<std::string> locate(const std::optional<std::string>& override_, std::string_view path);

// The first non-empty line the executable prints for "--version", trimmed;
// none on a failed run or empty output.
std::optional<std::string> version(const std::string& binary);

// Whether a folder name is a panorama set: date, "_", time of digits and
// dots, "-", a title, "-pan" — the whole name.
bool isPanFolderName(std::string_view name);

// base + perTile × max(tiles, 0), lowered to `max`, then raised to `min`.
double timeout(int tiles, int base, int perTile, int min, int max);

// One progress line of PanoVolo (a quoted stage text) as a fraction 0…1 and
// a sentence for people; none for any other line.
std::optional<std::pair<double, std::string>> progress(std::string_view line);

using ProgressFunction = std::function<void(double, std::string)>;

// Renders the tiles in `source` into `dest` in one projection. Never throws:
// every failure is an Error whose text says why (timedOutCode and
// stoppedCode mark those two). `timeoutSeconds` overrides the
// limit worked out from the tile count. `handle`, when given, is the child's
// handle (so the caller can stop it); otherwise one is made. The child runs
// in a process group of its own.
[[nodiscard]] Result<Rendered> render(const std::string& binary, const std::filesystem::path& source,
                    const std::filesystem::path& dest, const std::string& projection, const std::string& format,
                    const std::vector<std::string>& extraFlags, int tiles, std::optional<double> timeoutSeconds,
                    const ProgressFunction& onProgress, std::shared_ptr<ChildHandle> handle = nullptr);

// A folder of JPEG stand-ins (at most 2048 pixels on the longer side, with
// the tiles' metadata) for the tiles of `source`, in a fresh
// "ferrow-pano-<UUID>" folder of the temporary folder; none when any tile
// could not be stood in for, and then nothing is left behind. DNG previews
// are extracted with exiftool in one call; ffmpeg converts the rest.
std::optional<std::filesystem::path> makeProxies(const std::filesystem::path& source,
                                                 const std::optional<std::string>& exiftool,
                                                 const std::optional<std::string>& ffmpeg);
// Removes what makeProxies made (the parent of the folder it returned).
void removeProxies(const std::filesystem::path& proxyFolder);

// The PanoVolo processes on this machine, whoever started them: those that
// run the executable locate() finds on PATH (read from /proc); 0 when there
// is none.
int runningCount();

}  // namespace ferrow::PanoVolo
