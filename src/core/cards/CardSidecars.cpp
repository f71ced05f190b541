#include "cards/CardSidecars.hpp"

namespace ferrow::CardSidecars {

CardSidecarInfo read(const std::string&, const std::set<std::string>&) { return CardSidecarInfo{}; }

std::string deviceClass(const CardSidecarInfo& info) { return info.deviceClass(); }

std::string sourceIndex(const CardSidecarInfo& info) { return info.sourceIndex(); }

std::string history(const CardSidecarInfo& info) { return info.history(); }

}  // namespace ferrow::CardSidecars
