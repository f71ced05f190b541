#pragma once
// The medium facts of a mounted volume or of a whole disk on Linux: what the
// bus, the reader and the medium say about themselves, read from lsblk's
// JSON output and from sysfs. Card code asks through its disk-tool seam
// (DiskutilReading), which renders these facts as the property list of a
// `diskutil info` report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    std::optional<std::string> fileSystem;       // as diskutil names it ("ExFAT", "MS-DOS FAT32", …)
    std::optional<std::string> volumeUUID;
    std::optional<std::string> parentWholeDisk;  // the whole disk's kernel name ("sdb"): read "/dev/" + it

    friend bool operator==(const DiskFacts&, const DiskFacts&) = default;
};

class DiskFactsReader {
public:
    // Longest wait for one read: the limit of a `diskutil info` call.
    static constexpr double timeoutSec = 6.0;

    struct Sources {
        std::string lsblk;            // absolute path; empty when not installed
        std::string sysfsRoot = "/sys";
        MountTable::Source mounts;    // the mount table; the current one when empty
    };

    // The system's lsblk, sysfs and mount table.
    DiskFactsReader();
    explicit DiskFactsReader(Sources sources);

    // Facts of a mount point, or of a device ("/dev/sdb"). A path that is not
    // itself a mount point (a folder inside another file system) has none: it
    // is not a volume. Runs on a worker waited for at most `timeoutSec`, as
    // a stalled device can hang the calls; none when it did not answer.
    std::optional<DiskFacts> read(const std::string& target) const;

    // The facts of one device from `lsblk -J -b -d -o <columns>` output, its
    // sysfs entries under `sysfsRoot`, and the file-system type the mount
    // table names (used when lsblk names none).
    static std::optional<DiskFacts> fromLsblk(std::string_view lsblkJSON, const std::string& sysfsRoot,
                                              const std::string& mountFsType = {});

    // The columns asked of lsblk.
    static const char* columns();

private:
    std::optional<DiskFacts> readNow(const std::string& target) const;

    Sources sources_;
};

}  // namespace ferrow
