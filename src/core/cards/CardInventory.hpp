#pragma once
// What a card holds, counted by kind before anything is copied: videos,
// subtitle tracks, photos, panorama tiles, hyper-lapse frames and the rest,
// with byte totals and, for the two kinds that come in sets, the number of
// sets. Shown in the inventory view, recorded with the card's health and
// used by the drone-link check.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/FileWalk.hpp"

namespace ferrow {

struct CardInventory {
    enum class Kind { video, srt, photo, panoTile, hyperlapse, other };

    struct Bucket {
        std::int64_t files = 0;
        std::uint64_t bytes = 0;
        // Distinct folders holding files of this kind; counted for panorama
        // tiles and hyper-lapse frames only, 0 elsewhere.
        std::int64_t groups = 0;

        bool operator==(const Bucket&) const = default;
    };

    Bucket videos;
    Bucket srt;
    Bucket photos;
    Bucket panoTiles;
    Bucket hyperlapse;
    Bucket other;

    bool operator==(const CardInventory&) const = default;

    std::int64_t totalFiles() const;
    std::uint64_t totalBytes() const;

    Bucket& bucket(Kind kind);
    const Bucket& bucket(Kind kind) const;

    // Lower-case suffixes with their dot.
    static const std::set<std::string>& videoExts();
    static const std::set<std::string>& stillExts();

    // The kind of one file; none for a file that is not counted at all (a
    // name beginning with ".", such as a resource fork "._DJI_0001.MP4").
    static std::optional<Kind> classify(const WalkedFile& file);

    // Counts a card's files (each walked from its DCIM folder). A set is one
    // folder: tiles in the same folder below two different walk roots are
    // two sets.
    static CardInventory scan(const std::vector<WalkedFile>& files);
};

}  // namespace ferrow
