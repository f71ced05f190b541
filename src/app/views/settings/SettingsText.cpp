/*
 * Turns stored values and counts into the wording of the Settings tabs. The functions keep no
 * state and write nothing; the two that read preferences replace a missing value with a default.
 * Choices are returned as positions in the header's tables, so reordering a table moves the index
 * but not the stored value.
 */
#include "app/views/settings/SettingsText.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

namespace ferrow::SettingsText {

std::string snoozeTitle(int minutes) {
    if (minutes < 60) return std::to_string(minutes) + " minutes";
    if (minutes == 60) return "1 hour";
    // Whole-number division drops a remainder; the menu's longer choices, 120, 240 and 480, divide
    // evenly into 2, 4 and 8.
    return std::to_string(minutes / 60) + " hours";
}

int snoozeStored(const JSONObject& prefs) {
    const auto minutes = prefs.getInt("snooze_minutes");
    // The range is tested before the cast, which could otherwise change the number. Values outside
    // int read as if missing; others pass unchanged, even when no menu entry has them.
    if (!minutes || *minutes < INT32_MIN || *minutes > INT32_MAX) return 120;
    return static_cast<int>(*minutes);
}

std::optional<int> snoozeIndex(int minutes) {
    for (int i = 0; i < static_cast<int>(std::size(kSnoozeChoices)); ++i) {
        if (kSnoozeChoices[i] == minutes) return i;
    }
    return std::nullopt;
}

std::string deliveryTitle(int pending) {
    return pending < 1 ? "Delivery" : "Delivery (" + std::to_string(pending) + ")";
}

std::string stringOr(const JSONObject& prefs, std::string_view key, const std::string& fallback) {
    return prefs.getString(key).value_or(fallback);
}

Tinted toolStatus(bool found, const std::optional<std::string>& version) {
    if (!found) return {"Not found on this computer", true};
    return {version.value_or("installed"), false};
}

std::string linkTitle(const std::string& title, const std::string& url) {
    std::string host = url;
    if (const auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
    // Without a slash find() gives npos, and substr then keeps the whole text.
    host = host.substr(0, host.find('/'));
    if (host.rfind("www.", 0) == 0) host = host.substr(4);
    return host.empty() ? title : title + " (" + host + ")";
}

Tinted exportFolderText(const std::string& path) {
    if (path.empty()) return {"Not chosen", true};
    return {path, false};
}

std::string openWithText(const std::string& path) {
    if (path.empty()) return "Automatic (the desktop's default app)";
    std::string name = std::filesystem::path(path).filename().string();
    // A path ending in a slash has an empty filename, so the folder before it is used:
    // "/apps/Viewer.app/" gives "Viewer.app", then "Viewer".
    if (name.empty()) name = std::filesystem::path(path).parent_path().filename().string();
    // Searches from the start after each removal; every pass shortens the name by four, so the
    // loop ends.
    for (std::size_t at; (at = name.find(".app")) != std::string::npos;) name.erase(at, 4);
    return name;
}

std::string leftOutSummary(const std::vector<std::pair<std::string, std::string>>& skipped) {
    if (skipped.empty()) return "";
    std::map<std::string, int> counts;
    for (const auto& entry : skipped) ++counts[entry.second];
    std::vector<std::string> items;
    for (const auto& [reason, count] : counts) items.push_back(std::to_string(count) + " " + reason);
    // Sorting again is needed because the count now leads the text: "10 b" comes before "2 a",
    // although the map had reason "a" first.
    std::sort(items.begin(), items.end());
    std::string out = " Left out: ";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + ".";
}

std::string stabilizeNotice(int queued, const std::vector<std::pair<std::string, std::string>>& skipped) {
    const std::string head =
        queued < 1 ? "Nothing to stabilize." : "Queued " + std::to_string(queued) + " clip(s) for stabilizing.";
    // The summary brings its own leading space, or is empty, so it can be appended as it is.
    return head + leftOutSummary(skipped);
}

std::string destinationText(const std::string& destination) { return destination.empty() ? "—" : destination; }

}  // namespace ferrow::SettingsText
