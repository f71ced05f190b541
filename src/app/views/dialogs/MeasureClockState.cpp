/*
 * Turns a chosen file and a slate into the offset of a device's clock. chose() resets the state
 * and numbers a search, then applySamples() and applyReading() bring in the results, in either
 * order. measure() needs a sample plus a reading or typed slate text, and leaves its outcome in
 * message.
 */
#include "app/views/dialogs/MeasureClockState.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ferrow {

int MeasureClockState::chose(const std::string& path) {
    file = path;
    message.clear();
    reading.reset();
    sample.reset();
    scanning = true;
    // The caller hands this number back to applyReading(), which uses it to tell the newest search
    // from older ones.
    return ++search;
}

void MeasureClockState::applySamples(const std::vector<ClockCheck::Sample>& samples, bool exiftoolFound) {
    if (!exiftoolFound) {
        sample.reset();
        message = "Could not read a capture time: exiftool was not found.";
        return;
    }
    if (samples.empty()) {
        sample.reset();
        message = "Could not read a capture time from that file.";
        return;
    }
    sample = samples.front();
}

bool MeasureClockState::applyReading(int searchNumber, const std::optional<SlateReader::Reading>& found) {
    // A late result of an earlier file changes nothing, and scanning stays true because the newer
    // search is still running. After two calls of chose() only number 2 is accepted.
    if (searchNumber != search) return false;
    reading = found;
    scanning = false;
    return true;
}

// Typed text only has to be present here; measure() checks its form and reports a bad time.
bool MeasureClockState::canMeasure() const { return sample.has_value() && (!slate.empty() || reading.has_value()); }

std::optional<MeasureClockState::Measured> MeasureClockState::measure(const TimeZone& zone) {
    if (!sample) {
        message = "Could not read this file's capture time.";
        return std::nullopt;
    }
    const auto capture = ClockCheck::captureInstant(*sample, zone);
    if (!capture) {
        message = "Could not read this file's capture time.";
        return std::nullopt;
    }
    std::int64_t offset = 0;
    // A slate read from the file wins over typed text, which is then not even parsed.
    if (reading) {
        offset = ClockCheck::qrOffset(*capture, *reading);
    } else {
        const auto typed = ClockCheck::slateOffset(*capture, slate, zone);
        if (!typed) {
            message = "Enter the time as HH:MM:SS (24-hour).";
            return std::nullopt;
        }
        offset = *typed;
    }
    Measured m{sample->device, offset, file ? std::filesystem::path(*file).filename().string() : std::string()};
    message = resultMessage(m.device, offset);
    return m;
}

std::string MeasureClockState::resultMessage(const std::string& device, std::int64_t offset) {
    if (offset == 0) return "\u2713 " + device + " is exactly on time.";
    // The sign goes into the wording, the size into the number: 3 gives "3 s ahead of true time",
    // -3 gives "3 s behind true time".
    return "\u2713 " + device + " is " + std::to_string(std::llabs(offset)) + " s " +
           (offset > 0 ? "ahead of" : "behind") + " true time. Saved; nothing in the file was changed.";
}

std::string MeasureClockState::fileLabel() const {
    return file ? std::filesystem::path(*file).filename().string() : "none chosen";
}

std::string MeasureClockState::timeWithHundredths(SlateReader::Instant at, const TimeZone& zone) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    // In C++ the remainder of a negative number is negative, so instants before 1970 need the
    // second step. For -250 ms it gives 750, the whole second becomes -1000 ms and the text ends
    // in ".75".
    const long long inSecond = ((ms % 1000) + 1000) % 1000;
    const auto whole = SlateReader::Instant(duration_cast<system_clock::duration>(milliseconds(ms - inSecond)));
    const auto c = zone.civil(whole);
    char buf[32];
    // Dividing cuts off instead of rounding, so 999 ms prints as ".99" and cannot spill into a
    // third digit.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02lld", c.hour, c.minute, c.second, inSecond / 10);
    return buf;
}

std::string MeasureClockState::readingLine(const TimeZone& zone) const {
    if (!reading) return {};
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.1f", reading->frameOffset);
    return "\u2713 Slate QR read at " + std::string(offset) + " s into the file (slate time " +
           timeWithHundredths(reading->slateUTC, zone) + ").";
}

// Searching backwards from position 0 can match only at the very start, which makes this a prefix
// test.
bool MeasureClockState::messageIsSuccess() const { return message.rfind("\u2713", 0) == 0; }

}  // namespace ferrow
