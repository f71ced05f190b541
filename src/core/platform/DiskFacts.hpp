#pragma once
// The medium facts of a mounted volume or of a whole disk on Linux: what the
// bus, the reader and the medium say about themselves, as the disk service
// (UDisks2) reports them, with the logical sector size from sysfs. Card code
// asks through the DiskFactsReading seam and reads the facts as they are.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/DiskService.hpp"
#include "platform/MountTable.hpp"

namespace ferrow {

// Every fact is absent when it is not known.
struct DiskFacts {
    std::optional<std::string> mediaName;        // the medium's product name ("Linux File-Stor Gadget", "SD64G")
    std::optional<std::string> busProtocol;      // "USB", "Secure Digital", "NVMe", "SATA", …
    std::optional<std::string> readerName;       // the device that holds the medium
    std::optional<bool> solidState;
    std::optional<bool> removable;               // removable medium, or a device on a hot-plug bus
    std::optional<std::int64_t> blockSize;       // logical sector size in bytes
    std::optional<std::uint64_t> totalSize;      // bytes
    std::optional<std::string> fileSystem;       // its display name ("ExFAT", "MS-DOS FAT32", …)
    std::optional<std::string> volumeUUID;
    std::optional<std::string> parentWholeDisk;  // the whole disk's kernel name ("sdb"): read "/dev/" + it

    friend bool operator==(const DiskFacts&, const DiskFacts&) = default;
};

// The seam through which card code asks for the facts of a mount path or a
// device path ("/dev/sdb"); none when nothing is known.
class DiskFactsReading {
public:
    virtual ~DiskFactsReading() = default;
    virtual std::optional<DiskFacts> facts(const std::string& target) const = 0;
};

class DiskFactsReader : public DiskFactsReading {
public:
    // Longest wait for one read.
    static constexpr double timeoutSec = 6.0;

    struct Sources {
        std::shared_ptr<const DiskService> disks;  // the system's when null
        std::string sysfsRoot = "/sys";
        MountTable::Source mounts;                 // the mount table; the current one when empty
    };

    // The system's disk service, sysfs and mount table.
    DiskFactsReader();
    explicit DiskFactsReader(Sources sources);

    // The reader every caller without one of its own shares.
    static std::shared_ptr<const DiskFactsReader> shared();

    // Facts of a mount point, or of a device ("/dev/sdb"). A path that is not
    // itself a mount point (a folder inside another file system) has none: it
    // is not a volume. Runs on a worker waited for at most `timeoutSec`, as
    // a stalled device can hang the calls; none when it did not answer.
    std::optional<DiskFacts> facts(const std::string& target) const override;

    // The facts of one block device as the service describes it, with the
    // sector size from the sysfs under `sysfsRoot`.
    static DiskFacts fromService(const DiskService::Snapshot& known, const DiskVolume& volume,
                                 const std::string& sysfsRoot);

private:
    std::optional<DiskFacts> readNow(const std::string& target) const;

    Sources sources_;
};

}  // namespace ferrow
