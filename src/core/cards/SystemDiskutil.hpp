#pragma once
// The system's answer to the disk-tool seam: the platform's disk facts of a
// volume or a whole disk, rendered as the property list `diskutil info`
// gives (MediaName, BusProtocol, IORegistryEntryName, SolidState,
// RemovableMediaOrExternalDevice, DeviceBlockSize, TotalSize,
// FilesystemName, VolumeUUID, ParentWholeDisk).

#include <memory>

#include "cards/DiskutilReading.hpp"
#include "platform/DiskFacts.hpp"

namespace ferrow {

class SystemDiskutil : public DiskutilReading {
public:
    SystemDiskutil() = default;
    explicit SystemDiskutil(DiskFactsReader reader) : reader_(std::move(reader)) {}

    // The reader over the system's lsblk, sysfs and mount table.
    static std::shared_ptr<const SystemDiskutil> shared();

    PropertyList info(const std::string& target) const override;

    // The property list of facts already read.
    static PropertyList render(const DiskFacts& facts);

private:
    DiskFactsReader reader_;
};

}  // namespace ferrow
