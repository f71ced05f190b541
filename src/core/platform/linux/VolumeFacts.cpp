#include "platform/VolumeFacts.hpp"


#include <cctype>

#include "foundation/ASCII.hpp"
#include "foundation/BoundedCall.hpp"
#include "foundation/PathText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "platform/StatVFS.hpp"

namespace ferrow {

namespace {

bool isFatType(const std::string& t) { return t == "vfat" || t == "msdos" || t == "fat"; }

std::string pad(const std::string& key) {
    std::string line = "   " + key + ":";
    while (line.size() < 30) line.push_back(' ');
    return line;
}

}  // namespace

std::string VolumeFacts::personality() const {
    const std::string t = ASCII::lowercased(fsType);
    if (t == "exfat") return "ExFAT";
    if (isFatType(t)) {
        if (fsVersion.size() > 3 && fsVersion.compare(0, 3, "FAT") == 0) return "MS-DOS " + fsVersion;
        return "MS-DOS FAT";
    }
    if (t == "apfs") return "APFS";
    if (t == "hfsplus" || t == "hfs") return "HFS+";
    if (t == "ntfs" || t == "ntfs3") return "NTFS";
    return fsType;
}

std::string VolumeFacts::diskutilInfoText() const {
    std::string out;
    if (device.rfind("/dev/", 0) == 0) out += pad("Device Node") + device + "\n";
    out += "\n";
    out += pad("Volume Name") + volumeName + "\n";
    out += pad("Mounted") + "Yes\n";
    out += pad("Mount Point") + mountPoint + "\n";
    out += "\n";
    out += pad("File System Personality") + personality() + "\n";
    out += pad("Type (Bundle)") + ASCII::lowercased(fsType) + "\n";
    out += pad("Volume Read-Only") + (readOnly ? "Yes" : "No") + "\n";
    out += pad("Device Location") + (isLocal ? "Local" : "Network") + "\n";
    return out;
}

std::optional<VolumeFacts> VolumeFacts::of(const std::string& path, const std::vector<MountEntry>& mounts,
                                           const SystemTools& tools) {
    auto entry = MountTable::entryFor(mounts, path);
    if (!entry) return std::nullopt;
    VolumeFacts f;
    f.mountPoint = entry->mountPoint;
    f.device = entry->source;
    f.fsType = entry->fsType;
    f.volumeName = PathText::lastComponent(entry->mountPoint);
    f.readOnly = entry->readOnly();
    f.isLocal = entry->isLocal();

    const bool onDevice = entry->source.rfind("/dev/", 0) == 0;
    const bool fuseOnDevice = onDevice && (entry->fsType == "fuseblk" || entry->fsType.rfind("fuse", 0) == 0);
    if (onDevice && (fuseOnDevice || isFatType(entry->fsType))) {
        if (auto fs = Lsblk::fileSystem(tools.lsblk, entry->source)) {
            if (fuseOnDevice) f.fsType = fs->first;
            f.fsVersion = fs->second;
        }
    }

    if (const auto sv = StatVFS::bounded(entry->mountPoint)) {
        f.freeBytes = StatVFS::availableBytes(*sv);
        f.totalBytes = StatVFS::totalBytes(*sv);
        if (StatVFS::isReadOnly(*sv)) f.readOnly = true;
    }
    return f;
}

std::optional<VolumeFacts> VolumeFacts::of(const std::string& path) {
    return of(path, MountTable::current(), SystemTools::shared());
}

std::optional<std::string> VolumeFacts::infoText(const std::string& path) {
#if defined(__APPLE__)
    auto r = ProcessRunner::run("/usr/sbin/diskutil", {"info", path}, 6.0);
    if (r.status == 0 && !r.timedOut) return r.stdoutText;
    return std::nullopt;
#else
    // Finding the volume stats the path: on a stalled mount that hangs, so it
    // runs on a worker waited for no longer than a diskutil call would be.
    auto text = BoundedCall::value<std::optional<std::string>>(6.0, "volume-facts", "volume facts " + path,
                                                               [path]() -> std::optional<std::string> {
                                                                   auto facts = of(path);
                                                                   if (!facts) return std::nullopt;
                                                                   return facts->diskutilInfoText();
                                                               });
    return text ? *text : std::nullopt;
#endif
}

namespace Lsblk {

std::map<std::string, std::string> parsePairs(std::string_view line) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t eq = line.find('=', i);
        if (eq == std::string_view::npos || eq + 1 >= line.size() || line[eq + 1] != '"') break;
        std::string key(line.substr(i, eq - i));
        std::string value;
        std::size_t j = eq + 2;
        while (j < line.size() && line[j] != '"') {
            if (line[j] == '\\' && j + 3 < line.size() && line[j + 1] == 'x' && hex(line[j + 2]) >= 0 &&
                hex(line[j + 3]) >= 0) {
                value.push_back(static_cast<char>(hex(line[j + 2]) * 16 + hex(line[j + 3])));
                j += 4;
                continue;
            }
            value.push_back(line[j]);
            ++j;
        }
        out[key] = value;
        i = j + 1;
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> fileSystem(const std::string& lsblkPath,
                                                               const std::string& device) {
    if (lsblkPath.empty() || device.rfind("/dev/", 0) != 0) return std::nullopt;
    auto r = ProcessRunner::run(lsblkPath, {"-P", "-n", "-o", "FSTYPE,FSVER", "--", device}, 5.0);
    if (!r.ok()) return std::nullopt;
    auto lines = UnicodeText::splitLines(r.stdoutText);
    if (lines.empty()) return std::nullopt;
    auto pairs = parsePairs(lines.front());
    auto type = pairs.find("FSTYPE");
    if (type == pairs.end() || type->second.empty()) return std::nullopt;
    auto ver = pairs.find("FSVER");
    return std::make_pair(type->second, ver == pairs.end() ? std::string() : ver->second);
}

}  // namespace Lsblk

}  // namespace ferrow
