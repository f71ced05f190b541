#pragma once
// The cards sitting in the system's readers, as facts: every SD/MMC card
// whose reader shows its registers and every NVMe drive. Asking may block
// while the system looks. What cannot be read is left out of the lists.

#include <memory>
#include <vector>

#include "platform/NVMeDriveFacts.hpp"
#include "platform/SDCardFacts.hpp"

namespace ferrow {

class CardReaders {
public:
    virtual ~CardReaders() = default;

    virtual std::vector<SDCardFacts> sdCards() const = 0;
    virtual std::vector<NVMeDriveFacts> nvmeDrives() const = 0;

    // This system's readers.
    static std::shared_ptr<const CardReaders> system();
};

}  // namespace ferrow
