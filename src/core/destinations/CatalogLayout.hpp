#pragma once
// The dated catalog: where each file of a card goes in a library laid out as
// "Photographs/Catalog/yyyy/MM/dd" and "Videos/Catalog/yyyy/MM/dd", named
// after the moment it was recorded and the fleet unit or camera that
// recorded it. Sidecars follow their main file's new name, panorama and
// hyperlapse sets stay together in one folder, and files without a capture
// time go to an "_unsorted" folder of the run's day.
//
// The naming ingredients (capture time, time texts, slugs) are pure; the
// file facts of a folder come from one exiftool run over it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "foundation/TimeZone.hpp"
#include "foundation/ToolCommand.hpp"

namespace ferrow::CatalogLayout {

// One file described for naming.
struct FileFacts {
    std::string relativePath{};            // below the DCIM folder, "/"-joined, no leading "/"
    std::string machine{};                 // machine slug of the recording device
    std::optional<std::int64_t> createUTC{}; // a video's creation time, UTC
    std::optional<std::int64_t> stillWall{}; // wall-clock capture time, read in the local zone
    std::string camera{};                  // camera slug; empty: named by the machine slug
    std::optional<std::int64_t> focalMM{}; // whole millimetres; used only with a camera
    std::optional<std::int64_t> modified{}; // the file's modification time

    bool operator==(const FileFacts&) const = default;
};

// One arranged file.
struct Entry {
    std::string relativePath;  // as in its FileFacts
    std::string destination;   // below the destination root, "/"-joined

    bool operator==(const Entry&) const = default;
};

// What the catalog reads of one fleet registry value.
struct Unit {
    std::string shortcode;
    std::string fleetID;
};
// Registry key (serial or model key, compared exactly) to unit.
using Registry = std::map<std::string, Unit>;

// What the catalog reads of the device that recorded a file.
struct Device {
    std::string serial;
    std::string make;
    std::string model;
};
// Path below the DCIM folder to its recording device.
using Devices = std::map<std::string, Device>;
// The recording device of a file, by its path below the DCIM folder; none
// when nothing is known of it. An empty function knows no file's.
using DeviceOf = std::function<std::optional<Device>(const std::string& relativePath)>;
// The devices of a map.
DeviceOf devicesIn(Devices devices);

// Lower-case extensions without the dot.
extern const std::set<std::string, std::less<>> videoExts;
extern const std::set<std::string, std::less<>> photoExts;
extern const std::set<std::string, std::less<>> companionExts;

inline constexpr std::string_view unknownMachine = "unknown-u";

// ---- Naming ingredients ----

// The capture time of a file (seconds since 1970): the recording time in a
// "DJI_yyyyMMddHHmmss_" name (set right by the device's own zone offset when
// its UTC creation time shows one), else the facts' times; none when nothing
// dates the file. A name whose digits are no real date gives none.
std::optional<std::int64_t> captureEpoch(const FileFacts& facts, const TimeZone& zone);

// An epoch as text in `zone`. The pattern's "yyyy", "MM", "dd", "HH", "mm"
// and "ss" are replaced; every other character stands as written.
std::string stamp(std::int64_t epoch, const TimeZone& zone, std::string_view pattern);

// The machine slug of a device: "shortcode.fleetID", "shortcode-u" without a
// fleet number, "unknown-u" when the registry does not know it.
std::string machine(std::string_view serial, std::string_view model, std::string_view make, const Registry& registry);

// The camera slug of a camera outside the fleet ("x-t5", "osmo3.1"), empty
// for a file named by its machine slug.
std::string cameraSlug(std::string_view make, std::string_view model, std::string_view product);

// The focal length in a lens text ("XF23mmF1.4 R" → 23; a zoom gives its
// short end).
std::optional<std::int64_t> focalMM(std::string_view lensModel, std::string_view lensInfo);

// ---- Arrangement ----

// Catalog folder (such as "Photographs/Catalog/2024/06/14") to the names
// already there at the destination; the empty set when it cannot be listed.
using Existing = std::function<std::set<std::string>(const std::string& folder)>;

// The destination of every file of one card, sorted by relativePath; dot
// files get no entry. `fallbackDay` is the run's day as yyyyMMdd. `card`,
// when given, names the folder below "_unsorted" that keeps this card's
// undated files apart from another card's. No two entries share a
// destination (letter case ignored), and none takes a name `existing`
// reports.
std::vector<Entry> arrange(const std::vector<FileFacts>& files, const TimeZone& zone, const std::string& fallbackDay,
                           const Existing& existing, const std::string& card = "");

// The folder of a card's undated files: "Photographs/Catalog/<fallback day
// as yyyy/MM/dd>/_unsorted/", then the card's name and "/" when given.
std::string unsortedFolder(const std::string& fallbackDay, const std::string& card = "");

// The destinations of the operating systems' clutter among a card's files
// (".DS_Store", "._*" and the like), which `arrange` gives no entry: a "._"
// file goes beside the new name of the file it belongs to, as "._" followed
// by that name; every other item, and a "._" file whose own file has no
// entry in `arranged`, goes where undated files go, by its relative path.
// Sorted by relativePath.
std::vector<Entry> clutterEntries(const std::vector<std::string>& clutter, const std::vector<Entry>& arranged,
                                  const std::string& fallbackDay, const std::string& card = "");

// ---- File facts ----

// One FileFacts per visible file below `localDCIM`, in walk order: machines
// from the devices and the registry, camera, focal length and times from one
// exiftool command over the folder's media files through an argument file
// (removed afterwards). A media file whose name holds a line break never goes
// into the argument file: such files are read by one more exiftool command
// that names them as its files. `notes` receives a sentence for each such
// file. Without exiftool (an empty command) only the paths and machines are
// filled.
//
// `known`, when given, answers with the run's own read of a media file (by
// its absolute path; exiftool's "-json" record of the tags above, times as
// seconds) when it has one: those files are not read again, and their
// modification time is the file's own.
using RecordOf = std::function<std::optional<JSONObject>(const std::string& path)>;
std::vector<FileFacts> facts(const std::filesystem::path& localDCIM, const DeviceOf& devices, const Registry& registry,
                             const ToolCommand& exiftool, const std::function<void(const std::string&)>& notes = {},
                             const RecordOf& known = {});

// The arguments of the exiftool run, before the file names.
std::vector<std::string> exiftoolArguments();

}  // namespace ferrow::CatalogLayout
