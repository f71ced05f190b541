#pragma once
// The two exiftool commands a reader may be handed: a run of its own for
// each command (the app, outside a card run) and a command of a card run's
// one long-lived exiftool. Read cases run with both and must agree.

#include <memory>
#include <string>

#include "foundation/ToolCommand.hpp"
#include "metadata/StayOpenExifTool.hpp"

namespace ferrow::test {

enum class ExifToolKind { oneOff, stayOpen };

inline const char* kindName(ExifToolKind kind) { return kind == ExifToolKind::oneOff ? "one-off" : "long-lived"; }

struct ExifToolUnderTest {
    ToolCommand command;
    // The long-lived tool behind the command; none for one-off runs.
    std::shared_ptr<const StayOpenExifTool> longLived;

    // How many long-lived exiftools were started so far (0 for one-off runs).
    int started() const { return longLived ? longLived->processesStarted() : 0; }
};

inline ExifToolUnderTest exifToolOf(ExifToolKind kind, const std::string& path) {
    if (kind == ExifToolKind::oneOff) return {oneOffCommand(path), nullptr};
    auto tool = std::make_shared<const StayOpenExifTool>(path);
    return {ExifToolCLI::command(tool), tool};
}

}  // namespace ferrow::test
