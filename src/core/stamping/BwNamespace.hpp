#pragma once
// The system's own XMP namespace "bw" (exiftool group XMP-bw): facts about
// a clip that no standard schema holds. exiftool learns the namespace from a
// user configuration written here and passed with "-config" on every run
// that reads or writes an XMP-bw tag.

#include <optional>
#include <string>
#include <vector>

#include "metadata/CardSidecarInfo.hpp"

namespace ferrow::CardSidecars {

// The namespace URI, used only in the configuration.
inline constexpr const char* kBwNamespaceURI = "https://ferrow.app/xmp/1.0/";
inline constexpr const char* kConfigName = "ferrow-bw.config";

// The exiftool configuration declaring the namespace and its tags: the
// eleven of the card's index, the fleet unit and the lens, then four
// technical facts of a clip that xmpDM has no tag for (VideoBitRate and
// AudioBitRate in kbit/s, PixelFormat, ContainerFormat as ffprobe names them).
const std::string& exiftoolConfig();

// This user's private folder for tool configuration: $XDG_RUNTIME_DIR/ferrow,
// else ~/.cache/ferrow; created with mode 0700 and used only when it is a
// real folder (not a link) owned by this user. None otherwise.
std::optional<std::string> privateFolder();

// Writes the configuration into the private folder (a uniquely named file
// renamed over the old one) and gives its absolute path; none on failure.
std::optional<std::string> writeConfig();

// The XMP-bw assignments of one clip ("-XMP-bw:Tag=value"), from the card's
// index facts and ffprobe's average and nominal frame rates (0: none).
std::vector<std::string> xmpArgs(const CardSidecarInfo& info, const std::string& clipName, double ffAvg,
                                 double ffNominal);

}  // namespace ferrow::CardSidecars
