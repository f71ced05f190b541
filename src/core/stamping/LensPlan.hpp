#pragma once
// Lens inference for the DJI Air 3S: which camera and adapter took a still
// (from its real EXIF focal length), and which took a clip (from the stills
// shot near its start, or a panorama shot shortly before it, as panoramas
// cannot be shot with the wide-angle adapter on).
//
// Times are wall seconds: a device's own date and time of day read as if it
// were UTC, so that stills and clips of one device compare whatever zone it
// was set to.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ferrow {

enum class LensIdentity { wide, tele, wideWithAdapter };

namespace Lens {
std::string camera(LensIdentity lens);     // "Wide", "Tele (3x)"
std::string adapter(LensIdentity lens);    // "none", "DJI wide-angle adapter"
std::string focalText(LensIdentity lens);  // "8.7 mm", "19.4 mm", "6.5 mm"
// Whether a model names the Air 3S ("fc9113", "air3s" or "air 3s" in it,
// any case).
bool isAir3S(std::string_view model);
// Air 3S models only; the lens whose focal length is within 0.3 mm.
std::optional<LensIdentity> classify(std::string_view model, double focalMM);
}  // namespace Lens

// One still as the video inference sees it.
struct LensStill {
    std::string name;  // file name
    double wall = 0;   // capture time, wall seconds
    std::optional<LensIdentity> lens;
    bool isPano = false;  // it lies in a panorama folder

    bool operator==(const LensStill&) const = default;
};

namespace LensPlan {

inline constexpr double stillWindow = 900;
inline constexpr double panoWindow = 1800;

struct FromStill {
    LensIdentity lens;
    std::string from;    // the still's name
    long long secondsAway = 0;
    bool operator==(const FromStill&) const = default;
};
struct NoAdapter {
    std::string panoName;
    long long secondsBefore = 0;
    bool operator==(const NoAdapter&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
using VideoVerdict = std::variant<FromStill, NoAdapter, Unknown>;

// "YYYY:MM:DD hh:mm:ss" found anywhere in an EXIF date text.
std::optional<double> wallSeconds(std::string_view exifDate);
// "DJI_YYYYMMDDhhmmss_" found anywhere in a clip's file name.
std::optional<double> wallSecondsFromName(std::string_view name);
// The panorama rule first, then the nearest classified still, when every
// near still agrees.
VideoVerdict infer(double videoWall, const std::vector<LensStill>& stills);

}  // namespace LensPlan

}  // namespace ferrow
