/*
 * Finds a folder only this user owns, puts the exiftool configuration for the bw tags there, and
 * turns one clip's index facts into tag assignments. writeConfig asks privateFolder for the place
 * and exiftoolConfig for the text, and gives a path only once the file is written. xmpArgs works
 * apart from both and only builds strings; exiftool knows the tags it names only through that
 * configuration. Where something is lacking, the functions give none or a shorter list, so callers
 * have to test for it.
 */
#include "stamping/BwNamespace.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/SafeWrite.hpp"

namespace ferrow::CardSidecars {

namespace {

// Creates `path` (mode 0700 when new) and accepts it only as a real folder
// of this user, closed to everyone else.
bool ownPrivateFolder(const std::string& path, bool tighten) {
    // EEXIST is no failure here: whatever already stands at the path is judged by the lstat that
    // follows.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat looks at the entry itself, so a link fails the folder test even when it points to a
    // folder of this user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // With tighten, an existing folder of mode 0755 is set to 0700 or refused; without it the mode
    // is left as found.
    if (tighten && (st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// A HOME that is unset, empty or relative falls through to the password entry; an empty result
// means no absolute home was found.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return "";
}

}  // namespace

const std::string& exiftoolConfig() {
    static const std::string text =
        "%Image::ExifTool::UserDefined = (\n"
        "    'Image::ExifTool::XMP::Main' => {\n"
        "        bw => { SubDirectory => { TagTable => 'Image::ExifTool::UserDefined::bw' } },\n"
        "    },\n"
        ");\n"
        "%Image::ExifTool::UserDefined::bw = (\n"
        "    GROUPS => { 0 => 'XMP', 1 => 'XMP-bw', 2 => 'Other' },\n"
        "    NAMESPACE => { 'bw' => '" +
        std::string(kBwNamespaceURI) +
        "' },\n"
        "    WRITABLE => 'string',\n"
        "    DeviceClass => { }, RecordingSource => { }, FrameRateMode => { }, AverageFrameRate => { }, "
        "SourceIndex => { }, CardHistory => { }, DeviceName => { }, FleetUnit => { }, LensCamera => { }, "
        "LensAdapter => { }, LensBasis => { }, VideoBitRate => { }, AudioBitRate => { }, PixelFormat => { }, "
        "ContainerFormat => { },\n"
        ");\n"
        "1;";
    return text;
}

std::optional<std::string> privateFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const std::string folder = std::string(runtime) + "/ferrow";
        // A refused runtime folder is not the end: the search goes on under the home folder.
        if (ownPrivateFolder(folder, true)) return folder;
    }
    const std::string home = homeFolder();
    if (home.empty()) return std::nullopt;
    const std::string cache = home + "/.cache";
    // Other programs use ~/.cache too, so its mode is not changed; only the ferrow folder inside
    // it is tightened.
    if (!ownPrivateFolder(cache, false)) return std::nullopt;
    const std::string folder = cache + "/ferrow";
    if (!ownPrivateFolder(folder, true)) return std::nullopt;
    return folder;
}

std::optional<std::string> writeConfig() {
    const std::optional<std::string> folder = privateFolder();
    if (!folder) return std::nullopt;
    const std::string path = *folder + "/" + kConfigName;
    if (!SafeWrite::atomic(exiftoolConfig(), path)) return std::nullopt;
    return path;
}

std::vector<std::string> xmpArgs(const CardSidecarInfo& info, const std::string& clipName, double ffAvg,
                                 double ffNominal) {
    std::vector<std::string> args;
    const std::optional<SidecarIndex> live = info.live();
    if (!live) return args;
    auto add = [&args](const char* tag, const std::string& value) {
        // An empty value has to be dropped, since exiftool reads "-Tag=" as an order to delete the
        // tag.
        if (!value.empty()) args.push_back(std::string("-XMP-bw:") + tag + "=" + value);
    };
    add("DeviceClass", info.deviceClass());
    if (live->family == SidecarIndex::Family::goggles) add("RecordingSource", "goggles-dvr");
    if (live->family == SidecarIndex::Family::aircraft) add("RecordingSource", "aircraft");
    add("SourceIndex", info.sourceIndex());
    add("CardHistory", info.history());
    if (info.device) {
        add("DeviceName", info.device->display());
        add("FleetUnit", info.device->shortcode + "." + std::to_string(info.device->unit));
    }

    double average = ffAvg;
    // The index's own fraction wins over ffprobe's average: 30000/1001 is written as 29.970. A
    // denominator of zero or less ends the list without either frame rate tag.
    if (const auto clip = live->clips.find(clipName); clip != live->clips.end()) {
        if (clip->second.frameDen <= 0) return args;
        average = static_cast<double>(clip->second.frameNum) / static_cast<double>(clip->second.frameDen);
    }
    // Written as a negation so that NaN is turned away along with zero and negative rates.
    if (!(average > 0)) return args;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", average);
    add("AverageFrameRate", text);
    const double nominal = ffNominal > 0 ? ffNominal : average;
    // More than 0.5 % off the nominal rate counts as variable: 29.97 against 30 differs by 0.1 %
    // and is constant, 29.5 by about 1.7 % and is variable. Without a nominal rate the average is
    // compared with itself, giving constant.
    add("FrameRateMode", std::fabs(average - nominal) / nominal > 0.005 ? "variable" : "constant");
    return args;
}

}  // namespace ferrow::CardSidecars
