/*
 * Reads the disk facts of one target through reader_ and copies those that are present into a
 * property list. A missing fact leaves its key out, and a target without facts gives an empty
 * list.
 */
#include "cards/SystemDiskutil.hpp"

namespace ferrow {

PropertyList SystemDiskutil::render(const DiskFacts& f) {
    PropertyList p;
    auto put = [&p](std::string_view key, const auto& value) {
        // Tests presence, not truth: a SolidState of false is still written.
        if (value) p.set(key, JSONValue(*value));
    };
    put("MediaName", f.mediaName);
    put("BusProtocol", f.busProtocol);
    put("IORegistryEntryName", f.readerName);
    put("SolidState", f.solidState);
    put("RemovableMediaOrExternalDevice", f.removable);
    put("DeviceBlockSize", f.blockSize);
    put("TotalSize", f.totalSize);
    put("FilesystemName", f.fileSystem);
    put("VolumeUUID", f.volumeUUID);
    put("ParentWholeDisk", f.parentWholeDisk);
    return p;
}

std::shared_ptr<const SystemDiskutil> SystemDiskutil::shared() {
    static const std::shared_ptr<const SystemDiskutil> reader = std::make_shared<SystemDiskutil>();
    return reader;
}

PropertyList SystemDiskutil::info(const std::string& target) const {
    const std::optional<DiskFacts> facts = reader_.read(target);
    return facts ? render(*facts) : PropertyList{};
}

}  // namespace ferrow
