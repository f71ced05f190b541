/*
 * All three texts go through of(), so the pattern and the zone are set in one place.
 */
#include "foundation/ClockText.hpp"

#include "foundation/Clock.hpp"

namespace ferrow {

std::string ClockText::of(TimePoint instant) { return Clock::format("HH:mm:ss", Clock::Zone::local, instant); }

std::string ClockText::now() { return of(std::chrono::system_clock::now()); }

std::string ClockText::prefix() { return "[" + now() + "] "; }

}  // namespace ferrow
