#pragma once
// The clock check of a verified DCIM folder in a card run: unless
// "clock_check_enabled" is off, judges the recording devices' clocks against
// `now` and `zone` (and the mission's shoot dates, when the pilot gave any)
// and reports through the session: status, clockLevel and clock events,
// "CLOCK" lines, "clock_check" records, and each doubted clock to the
// questions' clock finding handler. Never fails the folder.

#include <chrono>
#include <string>

namespace ferrow {

class CardSession;
class TimeZone;

namespace SessionClockCheck {

void run(CardSession& session, const std::string& localDCIM, std::chrono::system_clock::time_point now,
         const TimeZone& zone, const std::string& shootDates);

}  // namespace SessionClockCheck

}  // namespace ferrow
