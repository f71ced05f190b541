#pragma once

#include <memory>
#include <string>

#include "metadata/ExifToolCache.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "stamping/StampTally.hpp"
#include "stamping/Stamper.hpp"
#include "support/MediaFixtures.hpp"

namespace ferrow::test {

// A stamper writing through `tool` that adds each of its lines to `lines` as
// "[tag] text", the staging folder's path shown as "<stage>" so that runs in
// different folders can be compared line for line.
inline Stamper stagedStamper(const std::shared_ptr<StayOpenExifTool>& tool, const std::string& stage,
                             std::string& lines) {
    Stamper stamper;
    stamper.exiftool = kExifTool;
    stamper.ffprobe = kFFprobe;
    stamper.exif = std::make_shared<ExifToolCache>(tool);
    stamper.writer = tool;
    stamper.tally = std::make_shared<StampTally>();
    stamper.log = [&lines, stage](const std::string& text, const std::string& tag) {
        std::string line = text;
        for (std::size_t at = line.find(stage); at != std::string::npos; at = line.find(stage))
            line.replace(at, stage.size(), "<stage>");
        lines += "[" + tag + "] " + line + "\n";
    };
    return stamper;
}

}  // namespace ferrow::test
