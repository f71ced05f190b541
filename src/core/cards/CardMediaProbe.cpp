#include "cards/CardMediaProbe.hpp"

#include <cstdio>
#include <cstdlib>

namespace ferrow {

namespace {

// Python-style truthiness of a property-list value.
bool truthy(const JSONValue* v) {
    if (!v) return false;
    if (const std::string* s = v->stringValue()) return !s->empty();
    if (auto b = v->boolValue()) return *b;
    if (auto i = v->intValue()) return *i != 0;
    if (auto d = v->doubleValue()) return *d != 0;
    if (v->isNull()) return false;
    return true;
}

// The whole disk's value when present and truthy, else the volume's.
const JSONValue* wholeThenVolume(const PropertyList& whole, const PropertyList& volume, std::string_view key) {
    const JSONValue* w = whole.get(key);
    return truthy(w) ? w : volume.get(key);
}

// The whole disk's value when it has the key at all, else the volume's.
const JSONValue* wholeIfPresent(const PropertyList& whole, const PropertyList& volume, std::string_view key) {
    const JSONValue* w = whole.get(key);
    return w ? w : volume.get(key);
}

std::optional<std::string> stringOf(const JSONValue* v) {
    if (!v) return std::nullopt;
    if (const std::string* s = v->stringValue()) return *s;
    return std::nullopt;
}

std::optional<std::string> trimmedOrNone(const JSONValue* v) {
    auto s = stringOf(v);
    if (!s) return std::nullopt;
    const char* space = " \t\n\r\f\v";
    const auto first = s->find_first_not_of(space);
    if (first == std::string::npos) return std::nullopt;
    const auto last = s->find_last_not_of(space);
    return s->substr(first, last - first + 1);
}

std::optional<double> numberOf(const JSONValue* v) {
    if (!v) return std::nullopt;
    if (auto i = v->intValue()) return static_cast<double>(*i);
    if (auto d = v->doubleValue()) return *d;
    return std::nullopt;
}

}  // namespace

CardMediaProbe CardMediaProbe::from(const PropertyList& volume, const PropertyList& whole) {
    CardMediaProbe p;
    p.mediaName = trimmedOrNone(wholeThenVolume(whole, volume, "MediaName"));
    p.proto = stringOf(wholeThenVolume(whole, volume, "BusProtocol"));
    p.reader = trimmedOrNone(whole.get("IORegistryEntryName"));
    if (const JSONValue* v = wholeIfPresent(whole, volume, "SolidState")) p.solid = v->boolValue();
    if (const JSONValue* v = wholeIfPresent(whole, volume, "RemovableMediaOrExternalDevice"))
        p.removable = v->boolValue();
    if (const JSONValue* v = wholeThenVolume(whole, volume, "DeviceBlockSize")) {
        if (auto i = v->intValue()) p.block = *i;
        else if (auto d = v->doubleValue(); d && *d >= -9.2e18 && *d <= 9.2e18) p.block = static_cast<std::int64_t>(*d);
    }
    if (auto bytes = numberOf(wholeThenVolume(whole, volume, "TotalSize")); bytes && *bytes != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", *bytes / 1e9);
        p.sizeGB = std::strtod(text, nullptr);
    }
    p.fs = stringOf(volume.get("FilesystemName"));
    p.uuid = stringOf(volume.get("VolumeUUID"));
    return p;
}

CardMediaProbe CardMediaProbe::probe(const std::string& mount, const DiskutilReading* diskutil) {
    if (!diskutil) return {};
    const PropertyList volume = diskutil->info(mount);
    PropertyList whole;
    if (auto parent = volume.getString("ParentWholeDisk"); parent && !parent->empty())
        whole = diskutil->info("/dev/" + *parent);
    return from(volume, whole);
}

}  // namespace ferrow
