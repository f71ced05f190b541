#pragma once
// What the camera's own index databases on a card say: the clips each one
// lists, which of them are on this card, and the device that recorded it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metadata/DeviceRecord.hpp"

namespace ferrow {

// One row of an index database that names a file on this card.
struct SidecarClip {
    std::string name;  // last path component of the row's file name
    std::int64_t durationMs = 0;
    std::int64_t frameNum = 0;
    std::int64_t frameDen = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t slowMotion = 0;
    std::int64_t encodeFormat = 0;

    double averageFPS() const {
        return frameDen > 0 ? static_cast<double>(frameNum) / static_cast<double>(frameDen) : 0;
    }

    friend bool operator==(const SidecarClip&, const SidecarClip&) = default;
};

// What one index database file says.
struct SidecarIndex {
    enum class Family { goggles, aircraft, unknown };

    std::string file{}; // the database file's name on the card
    std::int64_t version = 0;
    Family family = Family::unknown;
    std::string moduleCode{}; // upper-cased; empty for goggles and unknown
    std::string modelName{};
    std::int64_t entries = 0;  // clip rows the database lists
    std::int64_t matched = 0;  // of those, rows whose file is on this card
    std::map<std::string, SidecarClip> clips{}; // the matched rows by file name

    std::int64_t ghosts() const { return entries - matched; }

    friend bool operator==(const SidecarIndex&, const SidecarIndex&) = default;
};

// Every index database of one card, in file-name order.
struct CardSidecarInfo {
    std::vector<SidecarIndex> indexes;
    // The named unit that recorded the card; set by the naming of
    // serial-less devices, empty when read.
    std::optional<DeviceRecord> device;

    // The index describing the most clips of this card (the first of equals);
    // none when no index describes any.
    std::optional<SidecarIndex> live() const;
    bool isEmpty() const { return !live().has_value(); }
    // "DJI Goggles (DVR)", "DJI aircraft camera " + module code, or "".
    std::string deviceClass() const;
    // "goggles-dvr", "aircraft" or "".
    std::string recordingSource() const;
    // The live index's file name, " v" and its version; "" without one.
    std::string sourceIndex() const;
    // The other indexes that list clips: "<file>: N entries, M on this card"
    // and " (module CODE)" when known, joined by "; ".
    std::string history() const;
    // Make and model of the device when the live index is the goggles'.
    std::optional<std::pair<std::string, std::string>> friendly() const;

    friend bool operator==(const CardSidecarInfo&, const CardSidecarInfo&) = default;
};

}  // namespace ferrow
