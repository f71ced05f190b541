#pragma once
// A card on a block device for the life of a test: an ext4 image made from
// a folder (mkfs.ext4 -d), attached to a loop device and mounted, as a card
// in a reader is. Whether a read reached the card shows only in the device's
// own count of bytes read (/sys/block/loopN/stat), which this gives. Bytes
// can be changed on the device under the mounted file system's cache, as a
// reader that got a byte wrong the first time leaves it. Tests skip (fail
// under CI) where loop devices cannot be used.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ferrow::test {

class LoopCard {
public:
    // Makes `image` of the folder `source` (with room to spare), attaches it
    // (read-only unless `writable`) and mounts it at `mountPoint`.
    LoopCard(const std::filesystem::path& source, const std::filesystem::path& image,
             const std::filesystem::path& mountPoint, bool writable = false);
    ~LoopCard();
    LoopCard(const LoopCard&) = delete;
    LoopCard& operator=(const LoopCard&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& device() const { return device_; }

    // Unmounts the card and mounts it again at the same place.
    [[nodiscard]] bool unmount();
    [[nodiscard]] bool mount();
    // Unmounts the card, attaches its image to another loop device, as a
    // card put into another reader is, and mounts that at the same place.
    [[nodiscard]] bool mountFromAnotherDevice();

    // Bytes the device has read since it was attached.
    std::uint64_t bytesRead() const { return bytesReadBy(device_); }
    // The same of any block device ("/dev/loop3").
    static std::uint64_t bytesReadBy(const std::string& device);

    // Lets go of what the page cache holds of every file below the mount
    // and of the device, as a card just inserted has nothing cached.
    void dropCaches() const { dropCaches(mountPoint_, device_); }
    // The same of any card mounted at `mountPoint` from `device` (a FUSE
    // card's loop device among them).
    static void dropCaches(const std::filesystem::path& mountPoint, const std::string& device);

    // `size` bytes that do not repeat, different for each `seed`: a stretch
    // of them names one place on a card.
    static std::string unrepeatedBytes(std::size_t size, unsigned seed);

    // Where in `image` the bytes `needle` are (once): a file's bytes on its
    // card, found by their content.
    static std::optional<std::uint64_t> placeIn(const std::filesystem::path& image, const std::string& needle);
    // Writes `bytes` into `image` at `at` past every cache of the image file
    // (O_DIRECT): its device gives them from now on, while whatever the
    // mounted file system (or a reader of the device) has cached keeps what
    // it held.
    [[nodiscard]] static bool writeUnderCache(const std::filesystem::path& image, std::uint64_t at,
                                              const std::string& bytes);

private:
    std::filesystem::path image_, mountPoint_;
    std::string device_;
    bool writable_ = false;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace ferrow::test
