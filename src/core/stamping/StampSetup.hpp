#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "metadata/CardSidecarInfo.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "metadata/ExifToolReading.hpp"
#include "stamping/StampTally.hpp"

namespace ferrow {

// The tools a stamper writes with and the callbacks it reports through, as a
// card run sets them.
struct StampSetup {
    using Fields = std::vector<std::pair<std::string, JSONValue>>;

    std::string exiftool;                // absolute path of exiftool
    std::optional<std::string> ffprobe;  // absolute path of ffprobe, when present
    std::shared_ptr<const ExifToolReading> exif;
    // The exiftool every write runs through: the run's long-lived one when
    // set, else a one-off run of `exiftool` per write.
    std::shared_ptr<const ExifToolCLI> writer;
    std::function<void(const std::string& text, const std::string& tag)> log;
    std::function<void(const std::string& event, const Fields& fields)> event;
    std::optional<CardSidecarInfo> sidecars;
    std::function<void(const std::string& text)> phase;
    // Where the files whose stamps did not all land are noted, when set.
    std::shared_ptr<StampTally> tally;
    // Files (absolute paths, as the folder's walk names them) no step writes
    // into: they stay byte for byte as they are.
    std::set<std::string> leaveAlone;
    // Told a file's path (absolute, as the folder's walk names it) once the
    // writing of the steps' plans is done with it: its last write there has
    // ended, whether it landed or not. A step's report may still write it
    // again afterwards. Called from the writer's threads, side by side.
    std::function<void(const std::string& path)> landed;
};

}  // namespace ferrow
