#pragma once
// Drives the command-line executable of Gyroflow, which stabilises a clip
// with the clip's own recorded motion data: finding it and its version, the
// two stabilising looks and output codecs, the motion-data probe, and one
// render into a scratch folder whose single result is then moved beside the
// clip. Decides nothing about what to render or when (the stabilising queue
// does).

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Result.hpp"

namespace ferrow::Gyroflow {

inline constexpr const char* kExecutableName = "gyroflow";
inline constexpr const char* kWebsite = "https://gyroflow.xyz";

// One stabilising look; `id` is part of every result's file name and the
// value of the "gyroflow_style" preference.
struct Style {
    std::string id;
    std::string title;
    double smoothness = 0;
    double maxSmoothness = 0;
    double horizonLock = 0;
    double readout = 0;

    friend bool operator==(const Style&, const Style&) = default;
};

const Style& rush();
const Style& smooth();
// rush, smooth.
const std::vector<Style>& styles();

enum class Codec { hevc, prores };

std::string_view rawValue(Codec codec);      // "hevc", "prores"
std::string_view suffix(Codec codec);        // "dstb", "pres"
std::string_view extension(Codec codec);     // "mp4", "mov"
std::string_view presetCodec(Codec codec);   // "H.265/HEVC", "ProRes"

// A render that saved its result.
struct Rendered {
    std::filesystem::path output;  // the result beside the clip
    double seconds = 0;
    // The peak resident memory of the render and what it waited for.
    std::int64_t peakMemoryBytes = 0;

    friend bool operator==(const Rendered&, const Rendered&) = default;
};

// The code of a render's Error when it ran out of time.
inline constexpr int timedOutCode = ETIMEDOUT;

struct Progress {
    double fraction = 0;
    std::optional<double> eta;  // seconds left, when the line tells

    friend bool operator==(const Progress&, const Progress&) = default;
};

// The executable: the preferences' path, else "gyroflow" in `path` (a
// colon-separated search list); none when not installed.
std::optional<std::string> locate(const std::optional<std::string>& override, std::string_view path);
std::optional<std::string> locate(const std::optional<std::string>& override = std::nullopt);

// "Gyroflow 1.5.4" from "<binary> --version", or none.
std::optional<std::string> version(const std::string& binary);

// The default time limit of a render, in seconds.
double timeout(double clipSeconds, Codec codec);

// One line of the renderer's standard output; none when it is no progress line.
std::optional<Progress> progress(std::string_view line);

// Whether the text shows that the renderer has failed for good.
bool isFatal(std::string_view text);

// Whether Gyroflow finds motion data it can use in the clip (a short probe
// that exports the clip's metadata).
bool canStabilize(const std::string& binary, const std::filesystem::path& clip, double timeoutSeconds);

// The preset file of one render (Gyroflow's ".gyroflow" JSON), keys sorted
// at every level; none when it cannot be serialised.
std::optional<std::string> derivedPreset(const Style& style, Codec codec, const std::filesystem::path& outputFolder,
                                         const std::string& outputName, int width, int height);

// The file URL text of a folder, ending in "/".
std::string folderURL(const std::filesystem::path& folder);

struct RenderRequest {
    std::string binary;
    std::filesystem::path source;
    std::filesystem::path dest;
    Style style;
    Codec codec = Codec::hevc;
    int width = 0;  // 0 and 0: the size is Gyroflow's choice
    int height = 0;
    double clipSeconds = 60;  // sizes the default time limit
    std::filesystem::path scratchRoot;
    std::optional<double> timeout;
    // (fraction 0…1, seconds left) per progress line, on the render's thread.
    std::function<void(double, std::optional<double>)> onProgress;
};

// Renders one clip; never throws, every failure is an Error that says why. Its
// scratch folder ("ferrow-gyro-" and a UUID, below the request's scratch
// root) holds a lock file locked for as long as the render runs, and goes
// when the render ends.
[[nodiscard]] Result<Rendered> render(const RenderRequest& request);

// The name of the lock file of a scratch folder.
inline constexpr const char* kScratchLock = ".ferrow-scratch.lock";

// Removes the scratch folders below `root` that renders of this app left
// behind when they could not clean up (the app crashed or was killed): real
// folders of this user named "ferrow-gyro-" and a UUID whose lock file no
// running render holds, or, without a lock file, untouched for a day. Any
// other entry stays. Gives the number removed.
int sweepScratch(const std::filesystem::path& root);

// The running Gyroflow processes of this machine that run `binary`,
// whoever started them.
int runningCount(const std::string& binary);

// Stops every render running now: SIGTERM to its process group, SIGKILL
// 2 s later. Does not wait.
void stopAll();

// The renders running now.
std::size_t liveCount();

}  // namespace ferrow::Gyroflow
