#include "platform/DiskFacts.hpp"

#include "foundation/ASCII.hpp"
#include "foundation/BoundedCall.hpp"
#include "foundation/PathText.hpp"
#include "foundation/SafeWrite.hpp"
#include "platform/VolumeFacts.hpp"

namespace ferrow {

namespace {

// Runs of white space made one space, none at the ends.
std::string collapsedText(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> present(std::string_view text) {
    std::string t = collapsedText(text);
    if (t.empty()) return std::nullopt;
    return t;
}

// The logical sector size from sysfs; none when it cannot be read.
std::optional<std::int64_t> sectorSize(const std::string& sysfsRoot, const std::string& kernelName) {
    if (kernelName.empty() || kernelName.find('/') != std::string::npos || kernelName == "." || kernelName == "..")
        return std::nullopt;
    const SafeWrite::FileRead read =
        SafeWrite::readFile(sysfsRoot + "/class/block/" + kernelName + "/queue/logical_block_size");
    if (read.status != SafeWrite::ReadStatus::ok) return std::nullopt;
    const std::string t = collapsedText(read.bytes);
    if (t.empty() || t.size() > 9) return std::nullopt;
    std::int64_t n = 0;
    for (char c : t) {
        if (!ASCII::isDigit(c)) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n > 0 ? std::optional<std::int64_t>(n) : std::nullopt;
}

// The bus as the pilot knows it.
std::optional<std::string> busName(const DiskDrive& drive) {
    const std::string bus = ASCII::lowercased(drive.connectionBus);
    if (bus == "usb") return "USB";
    if (bus == "sdio") return "Secure Digital";
    if (bus == "ieee1394") return "FireWire";
    if (drive.media.rfind("flash_sd", 0) == 0 || drive.media.rfind("flash_mmc", 0) == 0) return "Secure Digital";
    if (!bus.empty()) return ASCII::uppercased(bus);
    return std::nullopt;
}

std::string kernelName(const std::string& device) { return PathText::lastComponent(device); }

}  // namespace

DiskFacts DiskFactsReader::fromService(const DiskService::Snapshot& known, const DiskVolume& v,
                                       const std::string& sysfsRoot) {
    DiskFacts f;
    if (v.size > 0) f.totalSize = v.size;
    if (!v.fsType.empty()) f.fileSystem = VolumeFacts::fileSystemName(v.fsType, v.fsVersion);
    f.volumeUUID = present(v.uuid);
    f.blockSize = sectorSize(sysfsRoot, kernelName(v.device));

    if (!v.wholeDisk.empty()) {
        // A partition: the medium is described by its whole disk.
        if (const DiskVolume* whole = known.byObject(v.wholeDisk)) f.parentWholeDisk = present(kernelName(whole->device));
        return f;
    }

    // A whole disk (a drone's storage often carries its file system without
    // a partition table): it is its own whole disk.
    f.parentWholeDisk = present(kernelName(v.device));
    const DiskDrive* drive = known.drive(v.drive);
    if (!drive) return f;
    f.busProtocol = busName(*drive);
    f.solidState = drive->rotationRate == 0;
    f.removable = drive->removable || drive->mediaRemovable;
    const std::string bus = ASCII::lowercased(drive->connectionBus);
    if (bus == "sdio" || drive->media.rfind("flash_sd", 0) == 0 || drive->media.rfind("flash_mmc", 0) == 0) {
        // A card in a native SD/MMC slot: the card names itself; the slot
        // takes out any card.
        f.mediaName = present(drive->model);
        f.readerName = drive->media.rfind("flash_mmc", 0) == 0 ? "Built-in MMC card reader" : "Built-in SD card reader";
        f.removable = true;
        f.solidState = true;
    } else if (auto product = present(drive->vendor + " " + drive->model)) {
        // A USB reader or a drone over USB names the device that holds the
        // medium: both names are the same.
        f.mediaName = product;
        f.readerName = product;
    }
    return f;
}

DiskFactsReader::DiskFactsReader() : DiskFactsReader(Sources{}) {}

DiskFactsReader::DiskFactsReader(Sources sources) : sources_(std::move(sources)) {
    if (!sources_.disks) sources_.disks = DiskService::shared();
}

std::shared_ptr<const DiskFactsReader> DiskFactsReader::shared() {
    static const std::shared_ptr<const DiskFactsReader> reader = std::make_shared<DiskFactsReader>();
    return reader;
}

std::optional<DiskFacts> DiskFactsReader::facts(const std::string& target) const {
    auto answer = BoundedCall::value<std::optional<DiskFacts>>(timeoutSec, "disk-facts", "disk facts " + target,
                                                               [self = *this, target] { return self.readNow(target); });
    return answer ? *answer : std::nullopt;
}

std::optional<DiskFacts> DiskFactsReader::readNow(const std::string& target) const {
    std::string device = target;
    if (target.rfind("/dev/", 0) != 0) {
        const std::vector<MountEntry> table = sources_.mounts ? sources_.mounts() : MountTable::current();
        const std::optional<MountEntry> entry = MountTable::entryFor(MountTable::visible(table), target);
        if (!entry || entry->mountPoint != PathText::standardized(target)) return std::nullopt;
        if (entry->source.rfind("/dev/", 0) != 0) {
            // A share or a virtual file system: only its type is known.
            DiskFacts f;
            if (!entry->fsType.empty()) f.fileSystem = VolumeFacts::fileSystemName(entry->fsType, {});
            return f;
        }
        device = entry->source;
    }
    const auto known = sources_.disks->snapshot();
    if (!known) return std::nullopt;
    const DiskVolume* volume = known->byDevice(device);
    if (!volume) return std::nullopt;
    return fromService(*known, *volume, sources_.sysfsRoot);
}

}  // namespace ferrow
