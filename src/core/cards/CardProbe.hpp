#pragma once
// The card probe report: a diagnostic picture, in Markdown, of what is on a
// card — its folders and file types, the identity tags of one media file per
// type, the camera's SQLite databases and the first bytes of its small side
// files. Reading only: nothing on the card is changed.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ferrow::CardProbe {

// Top-level folders of a volume that are not walked.
inline const std::vector<std::string> skipTop{".Spotlight-V100", ".fseventsd", ".Trashes", ".TemporaryItems",
                                              ".DocumentRevisions-V100"};

// The report of the card mounted at `volume`. The identity-tag and ffprobe
// sections need the tools' absolute paths and are left out without them.
std::string report(const std::string& volume, const std::optional<std::string>& exiftool,
                   const std::optional<std::string>& ffprobe,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The report lines describing one SQLite file: its tables, their row
// counts, columns and first two rows. Read through a private copy.
std::vector<std::string> describeDB(const std::string& file);

}  // namespace ferrow::CardProbe
