#pragma once
// The clock measurement sheet: the chosen clip or photo, its date tags, the
// slate found in it (or typed off it) and the offset saved for its device.
// Each chosen file starts a new slate search; only the newest search may
// deliver its reading.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/TimeZone.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "metadata/clock/SlateReader.hpp"

namespace ferrow {

struct MeasureClockState {
    std::optional<std::string> file;
    std::optional<ClockCheck::Sample> sample;
    std::string slate;
    std::string message;
    std::optional<SlateReader::Reading> reading;
    bool scanning = false;
    int search = 0;  // the number of the newest slate search

    // A file was chosen: message and reading clear, a search starts.
    // Returns the search's number. The typed slate text stays.
    int chose(const std::string& path);
    // The chosen file's date tags (none when exiftool is missing or reads
    // nothing): the first sample, else the red line.
    void applySamples(const std::vector<ClockCheck::Sample>& samples, bool exiftoolFound);
    // A search ended; a superseded one is dropped. Returns whether applied.
    bool applyReading(int searchNumber, const std::optional<SlateReader::Reading>& found);

    [[nodiscard]] bool canMeasure() const;

    struct Measured {
        std::string device;
        std::int64_t offsetSeconds = 0;
        std::string file;  // the file's name, empty when none

        bool operator==(const Measured&) const = default;
    };
    // "Measure & Save": the offset to record, or none with message set.
    std::optional<Measured> measure(const TimeZone& zone);

    // The chosen file's name, or "none chosen".
    [[nodiscard]] std::string fileLabel() const;
    // "✓ Slate QR read at 2.5 s into the file (slate time 10:00:02.50)."
    [[nodiscard]] std::string readingLine(const TimeZone& zone) const;
    // The message is green when it begins with "✓".
    [[nodiscard]] bool messageIsSuccess() const;

    // The offset as the sheet says it.
    [[nodiscard]] static std::string resultMessage(const std::string& device, std::int64_t offset);
    // "HH:mm:ss.SS" of an instant in the zone.
    [[nodiscard]] static std::string timeWithHundredths(SlateReader::Instant at, const TimeZone& zone);
};

}  // namespace ferrow
