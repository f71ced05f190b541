#include "cards/CardNaming.hpp"

#include <array>
#include <utility>

#include "cards/LabelPattern.hpp"

namespace ferrow::CardNaming {

std::optional<std::string> sizeToken(std::optional<double> gb) {
    static constexpr std::array<std::pair<double, std::string_view>, 18> tiers{{
        {1, "1"},     {2, "2"},       {4, "4"},     {8, "8"},     {16, "16"},   {32, "32"},
        {64, "64"},   {128, "128"},   {200, "200"}, {256, "256"}, {400, "400"}, {512, "512"},
        {1000, "1T"}, {1500, "1.5T"}, {2000, "2T"}, {3000, "3T"}, {4000, "4T"}, {8000, "8T"},
    }};
    if (!gb || !(*gb > 0)) return std::nullopt;
    for (const auto& [size, token] : tiers) {
        if (0.97 * size <= *gb && *gb <= 1.03 * size) return std::string(token);
    }
    return std::nullopt;
}

bool isOnboardLabel(std::string_view label) {
    LabelPattern p(label);
    return p.literal("ONB") && p.digit();
}

bool isOnboard(const CardMediaProbe& probe) {
    const std::string joined = probe.mediaName.value_or("") + " " + probe.reader.value_or("");
    return LabelPattern::containsIgnoringCase(joined, "file-stor gadget");
}

}  // namespace ferrow::CardNaming
