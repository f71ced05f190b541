#pragma once
// Device attribution of media files: which kinds of file count as media, the
// identity of one file from its exiftool tags, the head of its "mdat" box and
// its embedded metadata stream, and the identities of a whole card folder
// with the passes that fill the gaps single files leave.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "identity/Identity.hpp"
#include "metadata/ExifToolReading.hpp"

namespace ferrow::IdentityRules {

// Lower-case suffixes with their dot.
const std::set<std::string>& primaryVideoExts();
const std::set<std::string>& stillsExts();
const std::set<std::string>& companionExts();
std::set<std::string> mediaExts();

// Chapters of one recording continue a run only after a part this large.
inline constexpr std::uint64_t kSegmentMinBytes = 3'500'000'000ULL;

// The key a model or make is compared and looked up under: white space
// removed, and a leading "dji" (any case) dropped. Case is otherwise kept.
std::string normModelKey(std::string_view text);

// The identity of one file from its identity tags (as the reader's
// identityTags gave them). Only the reader's djmdSerial is called, and only
// for a video whose cheaper sources gave no serial.
Identity resolveIdentity(const std::string& path, const TagMap& tags, const ExifToolReading& exif);

struct TreeResult {
    // Keyed by the path relative to the walked folder ("100MEDIA/DJI_0001.MP4").
    std::map<std::string, Identity> identities;
    // Primary files in walk order, then companion files in walk order.
    std::vector<std::string> order;
    // Of each media file's identity tags, those identity stamping writes
    // (SerialNumber, Make, Model, Firmware) as the file carried them when
    // read: what is there already is not written again. The file's other
    // tags served its identity and are not kept; a card holds many files.
    std::map<std::string, TagMap> tags;

    bool operator==(const TreeResult&) const = default;
};

// (done, total): total is the number of media files.
using Progress = std::function<void(int done, int total)>;

// The identity of every media file under `root`. Never fails.
TreeResult resolveTree(const std::string& root, const ExifToolReading& exif, const Progress& progress = {});

}  // namespace ferrow::IdentityRules
