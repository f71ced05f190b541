#include "metadata/ClockCheck.hpp"

namespace ferrow::ClockCheck {

void runClockCheck(CardSession&, const std::string&, std::chrono::system_clock::time_point) {}

}  // namespace ferrow::ClockCheck
