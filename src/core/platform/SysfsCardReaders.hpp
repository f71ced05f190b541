#pragma once
// The card reports of a Linux system, read from sysfs: every SD/MMC card in
// a native slot (its CID register as the kernel exposes it: manufacturer
// ID, product name and revision, serial number, manufacturing date; the
// physical-layer version from its SCR register, its speed class from its
// SD status) and every NVMe device (model, firmware revision, serial). A
// card in a USB reader is not listed: USB mass storage hides its registers.
// The kernel does not publish a slot's bus mode to ordinary readers, so
// there is no slot listing.

#include <string>

#include "platform/CardReaderReports.hpp"

namespace ferrow {

class SysfsCardReaders : public CardReaderReports {
public:
    explicit SysfsCardReaders(std::string sysfsRoot = "/sys") : root_(std::move(sysfsRoot)) {}

    std::optional<std::string> cardReaders() const override;
    std::optional<std::string> nvmeDevices() const override;
    std::optional<std::string> slotListing() const override { return std::nullopt; }

private:
    std::string root_;
};

}  // namespace ferrow
