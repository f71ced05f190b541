/*
 * Fallbacks for services that implement only the plain calls: the richer speak and notify forward
 * to them, and renaming returns an error.
 */
#include "platform/SystemServices.hpp"

namespace ferrow {

void SystemServices::speak(const std::string& text, bool, const std::optional<std::string>&) { speak(text); }

void SystemServices::notify(const Notice& notice) { notify(notice.title, notice.body); }

Result<std::string> SystemServices::renameVolume(const std::string&, const std::string&) {
    return Error{0, "renaming is not supported here"};
}

}  // namespace ferrow
