#pragma once
// An NVMe drive (a CFexpress card on PCIe among them) as the system reports
// it: its model, firmware revision, serial and size. What is not told is
// absent.

#include <cstdint>
#include <optional>
#include <string>

namespace ferrow {

struct NVMeDriveFacts {
    std::string wholeDisk;  // the whole disk of its namespace: "nvme0n1"
    std::optional<std::string> model;
    std::optional<std::string> firmwareRevision;
    std::optional<std::string> serial;
    std::optional<std::int64_t> capacityBytes;
    std::optional<std::string> smartStatus;

    friend bool operator==(const NVMeDriveFacts&, const NVMeDriveFacts&) = default;
};

}  // namespace ferrow
