#pragma once
// The medium facts of a mounted volume, merged from the volume's own facts
// and those of its whole disk.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/DiskFacts.hpp"

namespace ferrow {

struct CardMediaProbe {
    std::optional<std::string> mediaName;  // trimmed
    std::optional<std::string> proto;      // bus protocol
    std::optional<std::string> reader;     // whole disk's registry entry name, trimmed
    std::optional<bool> solid;
    std::optional<bool> removable;
    std::optional<std::int64_t> block;     // device block size in bytes
    std::optional<double> sizeGB;          // decimal GB with one decimal
    std::optional<std::string> fs;         // file system name
    std::optional<std::string> uuid;       // volume UUID

    // Asks the reader about the mount and, when the volume names its whole
    // disk, about "/dev/" + that disk; at most two reads. Never fails: what
    // the reader does not know stays absent. A null reader knows nothing.
    static CardMediaProbe probe(const std::string& mount, const DiskFactsReading* disks);

    // The probe made from the facts of the volume and of its whole disk,
    // already read: the whole disk's word first for the medium, the
    // volume's for the file system.
    static CardMediaProbe from(const DiskFacts& volume, const DiskFacts& wholeDisk);

    friend bool operator==(const CardMediaProbe&, const CardMediaProbe&) = default;
};

}  // namespace ferrow
