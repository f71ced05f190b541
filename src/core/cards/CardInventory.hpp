#pragma once
// What a card holds, by kind: videos, subtitle tracks, photos, panorama
// tiles, hyper-lapse frames and everything else, with byte totals and, for
// the two kinds that come in sets, the number of sets.

#include <cstdint>

namespace ferrow {

struct CardInventory {
    struct Bucket {
        int files = 0;
        std::uint64_t bytes = 0;
        int groups = 0;  // distinct folders; counted for panoTiles and hyperlapse only

        friend bool operator==(const Bucket&, const Bucket&) = default;
    };

    Bucket videos;
    Bucket srt;
    Bucket photos;
    Bucket panoTiles;
    Bucket hyperlapse;
    Bucket other;

    int totalFiles() const {
        return videos.files + srt.files + photos.files + panoTiles.files + hyperlapse.files + other.files;
    }
    std::uint64_t totalBytes() const {
        return videos.bytes + srt.bytes + photos.bytes + panoTiles.bytes + hyperlapse.bytes + other.bytes;
    }

    friend bool operator==(const CardInventory&, const CardInventory&) = default;
};

}  // namespace ferrow
