#pragma once
// The clock check of one verified DCIM folder of a card run: samples the
// recording devices' date tags, tells the pilot what it found, records
// findings in prefs.json and compares this computer's clock with network
// time. Changes no media file. The card session supplies where its words go.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/JSONFileStore.hpp"
#include "foundation/JSONValue.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace ferrow {

class MacClock;

namespace ClockCheck {

// What the step says, and to whom: the card session's event path, log and
// JSON-lines records, and its finding hook.
class StepReport {
public:
    virtual ~StepReport() = default;
    virtual void status(const std::string& text) = 0;
    virtual void clockLevel(std::int64_t errorSeconds, const std::string& summary) = 0;
    virtual void clock(bool ok, const std::string& text) = 0;
    virtual void log(const std::string& line, const std::string& tag) = 0;
    virtual void record(const std::string& event, std::vector<std::pair<std::string, JSONValue>> fields) = 0;
    virtual void finding(const Verdict& verdict) = 0;
    // Keeps a doubted clock's finding in `prefs` ("clock_devices"), after
    // finding(); a write that fails is told through log(). One whose words
    // must wait may keep it later, by this same call.
    virtual void remember(const JSONFileStore& prefs, const Verdict& verdict);
};

struct StepInput {
    std::string localDCIM;
    Instant now;
    TimeZone zone = TimeZone::named("UTC");
    ToolCommand exiftool;  // empty: no exiftool, no check
    std::optional<JSONFileStore> prefs;
    std::string shootDates;
    MacClock* macClock = nullptr;  // none: MacClock::shared()
};

inline constexpr const char* clockCheckKey = "clock_check_enabled";
inline constexpr const char* clockDevicesKey = "clock_devices";
inline constexpr int sampleLimit = 16;
inline constexpr double futureSlack = 300;

void runStep(const StepInput& input, StepReport& report);

}  // namespace ClockCheck
}  // namespace ferrow
