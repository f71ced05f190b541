#pragma once
// The cards of a Linux system, read from sysfs: every SD/MMC card in a
// native slot (its CID register as the kernel exposes it: manufacturer ID,
// product name and revision, serial number, manufacturing date; the
// physical-layer version from its SCR register, its speed classes from its
// SD status) and every NVMe drive (model, firmware revision, serial). A card
// in a USB reader is not listed: USB mass storage hides its registers. The
// kernel does not publish a slot's bus mode to ordinary readers, so no card
// has one.

#include <string>

#include "platform/CardReaders.hpp"

namespace ferrow {

class SysfsCardReaders : public CardReaders {
public:
    explicit SysfsCardReaders(std::string sysfsRoot = "/sys") : root_(std::move(sysfsRoot)) {}

    std::vector<SDCardFacts> sdCards() const override;
    std::vector<NVMeDriveFacts> nvmeDrives() const override;

private:
    std::string root_;
};

}  // namespace ferrow
