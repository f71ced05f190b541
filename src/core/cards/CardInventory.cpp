/*
 * Tallies the files of a card by kind in one pass. For each walked file, scan asks classify for a
 * kind, lets bucket turn that kind into the tally to raise, and notes the folder when the kind
 * comes in sets; the folder counts are filled in after the loop. The totals are summed from the
 * six buckets on request, so no stored total can drift from them.
 */
#include "cards/CardInventory.hpp"

#include <utility>

#include "metadata/DeviceText.hpp"

namespace ferrow {

std::int64_t CardInventory::totalFiles() const {
    return videos.files + srt.files + photos.files + panoTiles.files + hyperlapse.files + other.files;
}

std::uint64_t CardInventory::totalBytes() const {
    return videos.bytes + srt.bytes + photos.bytes + panoTiles.bytes + hyperlapse.bytes + other.bytes;
}

CardInventory::Bucket& CardInventory::bucket(Kind kind) {
    // as_const selects the const overload; without it this function would call itself without end.
    // Casting the const away is sound because the object was reached through a non-const this.
    return const_cast<Bucket&>(std::as_const(*this).bucket(kind));
}

const CardInventory::Bucket& CardInventory::bucket(Kind kind) const {
    switch (kind) {
        case Kind::video: return videos;
        case Kind::srt: return srt;
        case Kind::photo: return photos;
        case Kind::panoTile: return panoTiles;
        case Kind::hyperlapse: return hyperlapse;
        case Kind::other: break;
    }
    return other;
}

const std::set<std::string>& CardInventory::videoExts() {
    static const std::set<std::string> exts{".mp4", ".mov", ".m4v", ".osv", ".insv"};
    return exts;
}

const std::set<std::string>& CardInventory::stillExts() {
    static const std::set<std::string> exts{".jpg", ".jpeg", ".dng", ".hif", ".heif", ".heic", ".raf",
                                            ".png", ".tif",  ".tiff", ".arw", ".cr3", ".nef"};
    return exts;
}

std::optional<CardInventory::Kind> CardInventory::classify(const WalkedFile& file) {
    const std::string name = file.name();
    if (!name.empty() && name.front() == '.') return std::nullopt;
    const std::string suffix = DeviceText::lowercased(file.suffix());
    // The suffix is tested before the folders, so an .mp4 in a hyperlapse folder counts as a
    // video.
    if (videoExts().count(suffix)) return Kind::video;
    if (suffix == ".srt") return Kind::srt;
    if (!stillExts().count(suffix)) return Kind::other;
    bool hyper = false;
    // The last part is left out so that only folders are compared. Writing i + 1 < size instead of
    // i < size - 1 keeps an empty list from wrapping to a huge bound.
    for (std::size_t i = 0; i + 1 < file.parts.size(); ++i) {
        const std::string folder = DeviceText::lowercased(file.parts[i]);
        // Panorama wins at whatever depth it stands, so a .jpg below hyperlapse/panorama is a
        // tile; hyperlapse is only remembered until the remaining folders have been seen.
        if (folder == "panorama") return Kind::panoTile;
        if (folder == "hyperlapse") hyper = true;
    }
    return hyper ? Kind::hyperlapse : Kind::photo;
}

CardInventory CardInventory::scan(const std::vector<WalkedFile>& files) {
    CardInventory inv;
    // A folder is named by its walk root and its path below it, so equal
    // relative paths under two DCIM folders stay two sets.
    std::set<std::pair<std::string, std::string>> panoFolders;
    std::set<std::pair<std::string, std::string>> hyperFolders;
    for (const WalkedFile& file : files) {
        const auto kind = classify(file);
        if (!kind) continue;
        Bucket& b = inv.bucket(*kind);
        b.files += 1;
        b.bytes += file.size;
        if (*kind == Kind::panoTile) panoFolders.emplace(file.root, file.parentKey());
        if (*kind == Kind::hyperlapse) hyperFolders.emplace(file.root, file.parentKey());
    }
    inv.panoTiles.groups = static_cast<std::int64_t>(panoFolders.size());
    inv.hyperlapse.groups = static_cast<std::int64_t>(hyperFolders.size());
    return inv;
}

}  // namespace ferrow
