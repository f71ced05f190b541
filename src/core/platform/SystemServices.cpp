#include "platform/SystemServices.hpp"

namespace ferrow {

void SystemServices::speak(const std::string& text, bool, const std::optional<std::string>&) { speak(text); }

RenameResult SystemServices::renameVolume(const std::string&, const std::string&) {
    return RenameResult{false, std::nullopt, "renaming is not supported here"};
}

}  // namespace ferrow
