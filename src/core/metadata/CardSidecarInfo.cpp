#include "metadata/CardSidecarInfo.hpp"

namespace ferrow {

std::optional<SidecarIndex> CardSidecarInfo::live() const {
    const SidecarIndex* best = nullptr;
    for (const SidecarIndex& index : indexes)
        if (index.matched > 0 && (!best || index.matched > best->matched)) best = &index;
    return best ? std::optional<SidecarIndex>(*best) : std::nullopt;
}

std::string CardSidecarInfo::deviceClass() const {
    const auto l = live();
    if (!l) return "";
    if (l->family == SidecarIndex::Family::goggles) return "DJI Goggles (DVR)";
    if (l->family == SidecarIndex::Family::aircraft) return "DJI aircraft camera " + l->moduleCode;
    return "";
}

std::string CardSidecarInfo::recordingSource() const {
    const auto l = live();
    if (!l) return "";
    if (l->family == SidecarIndex::Family::goggles) return "goggles-dvr";
    if (l->family == SidecarIndex::Family::aircraft) return "aircraft";
    return "";
}

std::string CardSidecarInfo::sourceIndex() const {
    const auto l = live();
    return l ? l->file + " v" + std::to_string(l->version) : "";
}

std::string CardSidecarInfo::history() const {
    const auto l = live();
    if (!l) return "";
    std::string out;
    for (const SidecarIndex& index : indexes) {
        if (index == *l || index.entries <= 0) continue;
        if (!out.empty()) out += "; ";
        out += index.file + ": " + std::to_string(index.entries) + " entries, " + std::to_string(index.matched) +
               " on this card";
        if (!index.moduleCode.empty()) out += " (module " + index.moduleCode + ")";
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> CardSidecarInfo::friendly() const {
    const auto l = live();
    if (l && l->family == SidecarIndex::Family::goggles) return std::make_pair(std::string("DJI"), std::string("Goggles"));
    return std::nullopt;
}

}  // namespace ferrow
