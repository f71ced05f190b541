#pragma once
// Facts read from the camera's own index databases on a card.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "metadata/DeviceRecord.hpp"

namespace ferrow {

// One clip row of a camera index: the clip's frame rate as a fraction.
struct SidecarClip {
    long long frameNum = 0;
    long long frameDen = 0;

    friend bool operator==(const SidecarClip&, const SidecarClip&) = default;
};

struct SidecarIndex {
    enum class Family { goggles, aircraft, unknown };

    std::string file;  // the index file's name
    Family family = Family::unknown;
    int matched = 0;   // clips of this card the index describes
    std::string model;  // the aircraft model the index names, when it does
    int version = 0;    // the index format's version number
    std::map<std::string, SidecarClip> clips;  // by clip file name

    friend bool operator==(const SidecarIndex&, const SidecarIndex&) = default;
};

struct CardSidecarInfo {
    std::vector<SidecarIndex> indexes;
    // The named unit without serial that recorded the card, when known.
    std::optional<DeviceRecord> device;

    // The index that describes the most clips of the card (the first on
    // ties); none when none does.
    std::optional<SidecarIndex> live() const {
        std::optional<SidecarIndex> best;
        for (const auto& index : indexes)
            if (index.matched > 0 && (!best || index.matched > best->matched)) best = index;
        return best;
    }
    bool isEmpty() const { return !live(); }

    // "DJI Goggles (DVR)" for the goggles family, "DJI aircraft camera " and
    // the model for the aircraft family; "" otherwise or without a live index.
    std::string deviceClass() const {
        const auto index = live();
        if (!index) return "";
        switch (index->family) {
            case SidecarIndex::Family::goggles: return "DJI Goggles (DVR)";
            case SidecarIndex::Family::aircraft: return "DJI aircraft camera " + index->model;
            case SidecarIndex::Family::unknown: break;
        }
        return "";
    }
    // The live index's file name, " v" and its version; "" without one.
    std::string sourceIndex() const {
        const auto index = live();
        return index ? index->file + " v" + std::to_string(index->version) : "";
    }
    // Which other index files describe clips of this card, joined by "; ".
    std::string history() const {
        const auto index = live();
        std::string out;
        for (const SidecarIndex& other : indexes) {
            if (index && other == *index) continue;
            if (!out.empty()) out += "; ";
            out += other.file + ": " + std::to_string(other.matched) + " on this card";
        }
        return out;
    }

    friend bool operator==(const CardSidecarInfo&, const CardSidecarInfo&) = default;
};

}  // namespace ferrow
