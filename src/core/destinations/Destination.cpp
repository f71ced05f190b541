/*
 * Builds the relative destination path of a card's folder from plain strings, and reads the
 * transfer count out of rsync's statistics text. Nothing here touches the disk or keeps state, so
 * the calls do not depend on each other's order. For the path, the mount point and the DCIM folder
 * are split into components, and what remains between the two becomes the tail after the date.
 */
#include "destinations/Destination.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "foundation/ASCII.hpp"
#include "foundation/PathComponent.hpp"

namespace ferrow::Destination {

namespace {

// Empty parts are skipped, so "/media//A/" gives "media" and "A". The views point into the
// argument, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        auto end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) out.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string module(std::string_view role) {
    if (role == "360") return "360";
    if (role == "fpv") return "FPV";
    if (role == "pilot") return "Pilots";
    return "Photographs";
}

std::string objectPath(std::string_view dcim, std::string_view mount, std::string_view date,
                       std::string_view role, std::string_view pilotID,
                       const std::optional<std::string>& card) {
    const auto mountParts = components(mount);
    auto dcimParts = components(dcim);
    if (!dcimParts.empty()) dcimParts.pop_back();
    // Only the depth of the mount counts, so the DCIM folder must lie under it: "/media/A" and
    // "/media/A/X/DCIM" leave "X". The minimum keeps the erase in range when the DCIM path is the
    // shorter one.
    const std::size_t drop = std::min(mountParts.size(), dcimParts.size());
    dcimParts.erase(dcimParts.begin(), dcimParts.begin() + static_cast<std::ptrdiff_t>(drop));

    std::string cardName;
    if (card) {
        cardName = *card;
    } else if (!mountParts.empty()) {
        cardName = std::string(mountParts.back());
    }

    std::string out = module(role);
    out += '/';
    out += PathComponent::sanitize(pilotID);
    out += '/';
    out += PathComponent::sanitize(cardName);
    out += '/';
    out += date;
    for (auto part : dcimParts) {
        out += '/';
        out += PathComponent::sanitize(part);
    }
    return out;
}

std::int64_t rsyncDelta(std::string_view output) {
    static constexpr std::string_view kLabel = "Number of regular files transferred:";
    std::size_t from = 0;
    while (true) {
        const auto at = output.find(kLabel, from);
        if (at == std::string_view::npos) return -1;
        std::size_t i = at + kLabel.size();
        while (i < output.size() && isSpace(output[i])) ++i;
        std::string digits;
        std::size_t j = i;
        // Commas are stepped over, so "1,234" is read as 1234.
        while (j < output.size() && (ASCII::isDigit(output[j]) || output[j] == ',')) {
            if (output[j] != ',') digits.push_back(output[j]);
            ++j;
        }
        if (j == i) {
            // No count here; the next occurrence may have one.
            from = at + 1;
            continue;
        }
        if (digits.empty()) return -1;
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A count too large for 64 bits ends here as unreadable.
        if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
        return value;
    }
}

}  // namespace ferrow::Destination
