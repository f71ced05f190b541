#pragma once
// The clock check of a verified DCIM folder in a card run: unless
// "clock_check_enabled" is off, judges the recording devices' clocks against
// `now` and `zone` (and the mission's shoot dates, when the pilot gave any)
// and reports through the session: status, clockLevel and clock events,
// "CLOCK" lines, "clock_check" records, each doubted clock to the
// questions' clock finding handler and into the preferences. With `held`,
// all but the status and the lines waits there (the copy's proof is still
// going). Never fails the folder.

#include <chrono>
#include <string>

namespace ferrow {

class CardSession;
class TimeZone;
class WithheldReports;

namespace SessionClockCheck {

void run(CardSession& session, const std::string& localDCIM, std::chrono::system_clock::time_point now,
         const TimeZone& zone, const std::string& shootDates, WithheldReports* held = nullptr);

}  // namespace SessionClockCheck

}  // namespace ferrow
