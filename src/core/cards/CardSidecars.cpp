#include "cards/CardSidecars.hpp"

namespace ferrow::CardSidecars {

CardSidecarInfo read(const std::string&, const std::set<std::string>&) { return CardSidecarInfo{}; }

std::string deviceClass(const CardSidecarInfo& info) {
    const auto live = info.live();
    if (!live) return "";
    switch (live->family) {
        case SidecarIndex::Family::goggles:
            return "DJI Goggles (DVR)";
        case SidecarIndex::Family::aircraft:
            return "DJI aircraft camera";
        case SidecarIndex::Family::unknown:
            break;
    }
    return "";
}

std::string sourceIndex(const CardSidecarInfo& info) {
    const auto live = info.live();
    return live ? live->file : "";
}

std::string history(const CardSidecarInfo& info) {
    const auto live = info.live();
    std::string out;
    for (const SidecarIndex& index : info.indexes) {
        if (live && index == *live) continue;
        if (!out.empty()) out += "; ";
        out += index.file + ": " + std::to_string(index.matched) + " on this card";
    }
    return out;
}

}  // namespace ferrow::CardSidecars
