/*
 * Maps display styles to their names and back, and words the minimal display. A progress line
 * grows as a list of parts: the words before the time left, the time left, then the overall text.
 * Empty parts are never added, so the final join leaves no stray separator.
 */
#include "foundation/ProgressText.hpp"

#include "foundation/ASCII.hpp"

namespace ferrow {

std::string_view rawValue(ProgressStyle style) {
    return style == ProgressStyle::minimal ? "minimal" : "comprehensive";
}

std::optional<ProgressStyle> progressStyle(std::string_view raw) {
    if (raw == "minimal") return ProgressStyle::minimal;
    if (raw == "comprehensive") return ProgressStyle::comprehensive;
    return std::nullopt;
}

namespace ProgressText {

namespace {

}  // namespace

std::string minimalLine(std::string_view info, std::string_view overall) {
    std::vector<std::string> words;
    std::size_t i = 0;
    // Repeated spaces yield no empty words. After the last word, j is the size and i lands one
    // past it, which ends the loop.
    while (i <= info.size()) {
        std::size_t j = info.find(' ', i);
        if (j == std::string_view::npos) j = info.size();
        if (j > i) words.emplace_back(info.substr(i, j - i));
        i = j + 1;
    }

    std::vector<std::string> parts;
    std::size_t k = 0;
    for (; k < words.size() && words[k] != "ETA"; ++k) parts.push_back(words[k]);
    // "40% 12 MB/s ETA 2 min" gives the parts "40%", "12", "MB/s" and "2 min left"; an ETA with
    // nothing after it adds no part.
    if (k < words.size()) {
        std::string remaining;
        for (std::size_t m = k + 1; m < words.size(); ++m) {
            if (!remaining.empty()) remaining += ' ';
            remaining += words[m];
        }
        if (remaining.rfind("calculating", 0) == 0) {
            parts.push_back("time left: calculating…");
        } else if (!remaining.empty()) {
            parts.push_back(remaining + " left");
        }
    }

    std::string rest(overall);
    const std::string label = "Overall: ";
    // Removes the label wherever it occurs, before trimming, since its removal can expose blanks
    // at the ends.
    for (std::size_t p; (p = rest.find(label)) != std::string::npos;) rest.erase(p, label.size());
    rest = ASCII::trimmed(rest);
    if (!rest.empty()) parts.push_back(rest);

    std::string line;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        if (n) line += "  ·  ";
        line += parts[n];
    }
    return line;
}

std::vector<std::string> minimalTitles(std::string_view source, std::string_view destination) {
    return {"Step 1 of 3 · Copying from " + std::string(source), "Step 2 of 3 · Checking the copy",
            "Step 3 of 3 · Uploading to " + std::string(destination)};
}

std::vector<std::string> minimalTitles() { return minimalTitles("card", "your destination"); }

}  // namespace ProgressText

}  // namespace ferrow
