#pragma once
// The system's reports of the cards sitting in its readers, in the shapes
// the card hardware reader parses: the card-reader report and the NVMe
// report as JSON ("SPCardReaderDataType" / "SPNVMeDataType" arrays of
// readers, each with its "_items"), and the SD slot listing as text. On
// macOS they come from system_profiler and ioreg; on Linux they are built
// from sysfs. A report that cannot be made is none.

#include <memory>
#include <optional>
#include <string>

namespace ferrow {

class CardReaderReports {
public:
    virtual ~CardReaderReports() = default;

    virtual std::optional<std::string> cardReaders() const = 0;
    virtual std::optional<std::string> nvmeDevices() const = 0;
    virtual std::optional<std::string> slotListing() const = 0;

    // This system's reports.
    static std::shared_ptr<const CardReaderReports> system();
};

}  // namespace ferrow
