/*
 * Merges the facts of a mounted volume and of its whole disk into one probe. probe does the reads,
 * replacing a failed one with empty facts, and hands both to from, which chooses field by field
 * and reads nothing itself.
 */
#include "cards/CardMediaProbe.hpp"

#include <cstdio>
#include <cstdlib>

namespace ferrow {

namespace {

std::optional<std::string> trimmedOrNone(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    const char* space = " \t\n\r\f\v";
    const auto first = s->find_first_not_of(space);
    if (first == std::string::npos) return std::nullopt;
    const auto last = s->find_last_not_of(space);
    return s->substr(first, last - first + 1);
}

// The whole disk's text when it has one that is not empty, else the volume's.
const std::optional<std::string>& wholeThenVolume(const std::optional<std::string>& whole,
                                                  const std::optional<std::string>& volume) {
    return whole && !whole->empty() ? whole : volume;
}

}  // namespace

CardMediaProbe CardMediaProbe::from(const DiskFacts& volume, const DiskFacts& whole) {
    CardMediaProbe p;
    p.mediaName = trimmedOrNone(wholeThenVolume(whole.mediaName, volume.mediaName));
    p.proto = wholeThenVolume(whole.busProtocol, volume.busProtocol);
    p.reader = trimmedOrNone(whole.readerName);
    // Presence decides, not the value: a whole disk that says false overrides a volume that says
    // true.
    p.solid = whole.solidState ? whole.solidState : volume.solidState;
    p.removable = whole.removable ? whole.removable : volume.removable;
    // A block size of 0 counts as unknown and falls back to the volume; the total size below is
    // treated the same way.
    p.block = whole.blockSize && *whole.blockSize != 0 ? whole.blockSize : volume.blockSize;
    const std::optional<std::uint64_t> bytes =
        whole.totalSize && *whole.totalSize != 0 ? whole.totalSize : volume.totalSize;
    if (bytes && *bytes != 0) {
        char text[64];
        // Printing and reading back rounds to one decimal: 127865454592 bytes are 127.865 GB and a
        // little more, printed as 127.9, and sizeGB becomes 127.9.
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(*bytes) / 1e9);
        p.sizeGB = std::strtod(text, nullptr);
    }
    p.fs = volume.fileSystem;
    p.uuid = volume.volumeUUID;
    return p;
}

CardMediaProbe CardMediaProbe::probe(const std::string& mount, const DiskFactsReading* disks) {
    if (!disks) return {};
    const DiskFacts volume = disks->facts(mount).value_or(DiskFacts{});
    DiskFacts whole;
    if (volume.parentWholeDisk && !volume.parentWholeDisk->empty())
        whole = disks->facts("/dev/" + *volume.parentWholeDisk).value_or(DiskFacts{});
    return from(volume, whole);
}

}  // namespace ferrow
