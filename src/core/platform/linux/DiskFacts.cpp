#include "platform/DiskFacts.hpp"

#include "foundation/ASCII.hpp"
#include "foundation/BoundedCall.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/PathText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"
#include "platform/SystemTools.hpp"
#include "platform/VolumeFacts.hpp"

namespace ferrow {

namespace {

// Runs of white space made one space, none at the ends.
std::string collapsed(std::string_view text) {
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

std::optional<std::string> text(const JSONObject& o, std::string_view key) {
    const JSONValue* v = o.get(key);
    if (!v || !v->stringValue()) return std::nullopt;
    std::string t = collapsed(*v->stringValue());
    if (t.empty()) return std::nullopt;
    return t;
}

// lsblk 2.38 writes booleans and numbers; older versions wrote "0"/"1" and
// digit strings.
std::optional<bool> flag(const JSONObject& o, std::string_view key) {
    const JSONValue* v = o.get(key);
    if (!v) return std::nullopt;
    if (auto b = v->boolValue()) return *b;
    if (auto i = v->intValue()) return *i != 0;
    if (const std::string* s = v->stringValue()) {
        if (*s == "1") return true;
        if (*s == "0") return false;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> number(const JSONObject& o, std::string_view key) {
    const JSONValue* v = o.get(key);
    if (!v) return std::nullopt;
    if (auto i = v->intValue()) return *i >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*i)) : std::nullopt;
    if (const std::string* s = v->stringValue(); s && !s->empty() && s->size() <= 19) {
        std::uint64_t n = 0;
        for (char c : *s) {
            if (!ASCII::isDigit(c)) return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return n;
    }
    return std::nullopt;
}

// One line of a sysfs attribute file, trimmed; none when absent or empty.
std::optional<std::string> sysfsText(const std::string& file) {
    const SafeWrite::FileRead read = SafeWrite::readFile(file);
    if (read.status != SafeWrite::ReadStatus::ok) return std::nullopt;
    std::string t = collapsed(read.bytes);
    if (t.empty()) return std::nullopt;
    return t;
}

bool hasSubsystem(const std::string& subsystems, std::string_view name) {
    std::size_t start = 0;
    while (start <= subsystems.size()) {
        std::size_t end = subsystems.find(':', start);
        if (end == std::string::npos) end = subsystems.size();
        if (std::string_view(subsystems).substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

// The bus as diskutil names it.
std::optional<std::string> busName(const std::optional<std::string>& tran, const std::string& subsystems) {
    const std::string t = ASCII::lowercased(tran.value_or(""));
    if (t == "usb") return "USB";
    if (t == "nvme") return "NVMe";
    if (t == "sata" || t == "ata") return "SATA";
    if (t == "sas") return "SAS";
    if (t == "fc") return "Fibre Channel";
    if (!t.empty()) return ASCII::uppercased(t);
    if (hasSubsystem(subsystems, "mmc")) return "Secure Digital";
    if (hasSubsystem(subsystems, "nvme")) return "NVMe";
    if (hasSubsystem(subsystems, "usb")) return "USB";
    return std::nullopt;
}

std::string joined(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return collapsed(a.value_or("") + " " + b.value_or(""));
}

}  // namespace

const char* DiskFactsReader::columns() {
    return "NAME,PKNAME,TYPE,TRAN,SUBSYSTEMS,RM,HOTPLUG,ROTA,SIZE,VENDOR,MODEL,FSTYPE,FSVER,UUID,LOG-SEC";
}

std::optional<DiskFacts> DiskFactsReader::fromLsblk(std::string_view lsblkJSON, const std::string& sysfsRoot,
                                                    const std::string& mountFsType) {
    const std::optional<JSONObject> top = parseJSONObject(lsblkJSON);
    if (!top) return std::nullopt;
    const JSONValue* devices = top->get("blockdevices");
    if (!devices || !devices->arrayValue() || devices->arrayValue()->empty()) return std::nullopt;
    const JSONObject* dev = devices->arrayValue()->front().objectValue();
    if (!dev) return std::nullopt;

    const std::optional<std::string> name = text(*dev, "name");
    if (!name || name->find('/') != std::string::npos || *name == "." || *name == "..") return std::nullopt;
    const std::string type = text(*dev, "type").value_or("");
    const std::string subsystems = text(*dev, "subsystems").value_or("");

    DiskFacts f;
    f.totalSize = number(*dev, "size");
    if (auto sector = number(*dev, "log-sec"); sector && *sector > 0) f.blockSize = static_cast<std::int64_t>(*sector);

    // The file system, named as diskutil would.
    VolumeFacts volume;
    volume.fsType = text(*dev, "fstype").value_or(mountFsType);
    volume.fsVersion = text(*dev, "fsver").value_or("");
    if (!volume.fsType.empty()) f.fileSystem = volume.personality();
    f.volumeUUID = text(*dev, "uuid");

    if (type == "part") {
        // A partition: the medium is described by its whole disk.
        f.parentWholeDisk = text(*dev, "pkname");
        return f;
    }

    // A whole disk (a drone's storage often carries its file system without
    // a partition table): it is its own whole disk.
    f.parentWholeDisk = name;
    f.busProtocol = busName(text(*dev, "tran"), subsystems);
    if (auto rota = flag(*dev, "rota")) f.solidState = !*rota;
    const std::optional<bool> rm = flag(*dev, "rm");
    const std::optional<bool> hotplug = flag(*dev, "hotplug");
    if (rm || hotplug) f.removable = rm.value_or(false) || hotplug.value_or(false);

    const std::string device = sysfsRoot + "/class/block/" + *name + "/device/";
    if (hasSubsystem(subsystems, "mmc")) {
        // A card in a native SD/MMC slot: the card names itself; the slot
        // takes out any card, whatever the kernel's removable flag says.
        const std::optional<std::string> cardType = sysfsText(device + "type");
        f.mediaName = sysfsText(device + "name");
        f.readerName = "Built-in " + (cardType && *cardType == "MMC" ? std::string("MMC") : std::string("SD")) +
                       " card reader";
        if (!cardType || *cardType == "SD" || *cardType == "MMC") f.removable = true;
        f.solidState = true;
    } else {
        std::string product = joined(text(*dev, "vendor"), text(*dev, "model"));
        if (product.empty()) product = joined(sysfsText(device + "vendor"), sysfsText(device + "model"));
        if (!product.empty()) {
            // A USB reader or a drone over USB names the device that holds
            // the medium: both names are the same.
            f.mediaName = product;
            f.readerName = product;
        }
    }
    return f;
}

DiskFactsReader::DiskFactsReader() : DiskFactsReader(Sources{SystemTools::shared().lsblk, "/sys", {}}) {}

DiskFactsReader::DiskFactsReader(Sources sources) : sources_(std::move(sources)) {}

std::optional<DiskFacts> DiskFactsReader::read(const std::string& target) const {
    auto answer = BoundedCall::value<std::optional<DiskFacts>>(timeoutSec, "disk-facts", "disk facts " + target,
                                                               [self = *this, target] { return self.readNow(target); });
    return answer ? *answer : std::nullopt;
}

std::optional<DiskFacts> DiskFactsReader::readNow(const std::string& target) const {
    std::string device = target;
    std::string mountFsType;
    if (target.rfind("/dev/", 0) != 0) {
        const std::vector<MountEntry> table = sources_.mounts ? sources_.mounts() : MountTable::current();
        const std::optional<MountEntry> entry = MountTable::entryFor(MountTable::visible(table), target);
        if (!entry || entry->mountPoint != PathText::standardized(target)) return std::nullopt;
        mountFsType = entry->fsType;
        if (entry->source.rfind("/dev/", 0) != 0) {
            // A share or a virtual file system: only its type is known.
            DiskFacts f;
            VolumeFacts volume;
            volume.fsType = entry->fsType;
            if (!volume.fsType.empty()) f.fileSystem = volume.personality();
            return f;
        }
        device = entry->source;
    }
    if (sources_.lsblk.empty()) return std::nullopt;
    const ProcessResult r = ProcessRunner::run(sources_.lsblk, {"-J", "-b", "-d", "-o", columns(), "--", device}, 5.0);
    if (!r.ok()) return std::nullopt;
    return fromLsblk(r.stdoutText, sources_.sysfsRoot, mountFsType);
}

}  // namespace ferrow
