#include "identity/LaneRouting.hpp"

#include <filesystem>
#include <set>
#include <unordered_map>

#include "foundation/FileWalk.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow::IdentityRules {

namespace {

std::string lower(std::string_view text) { return DeviceText::lowercased(text); }

std::string folderPrefix(const WalkedFile& file) {
    const std::string parent = file.parentKey();
    return parent.empty() ? std::string() : parent + "/";
}

// The last path component of a folder path, ignoring trailing slashes.
std::string folderName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

const std::vector<KeywordLane>& modelKeywordLanes() {
    static const std::vector<KeywordLane> kTable{
        {"avata 360", "360"},          {"avata360", "360"},          {"avata", "fpv"},
        {"neo", "fpv"},                {"pocket", "photographer"},   {"osmo", "photographer"},
        {"pp-101", "photographer"},    {"fuji", "photographer"},     {"x-h2", "photographer"},
        {"x-t", "photographer"},       {"x100", "photographer"},     {"gfx", "photographer"},
        {"fca188", "360"},             {"fc9113", "pilot"},          {"fc4382", "pilot"},
        {"l2d-20c", "pilot"},          {"default encoding", "pilot"}, {"goggles", "pilot"},
        {"nikon", "photographer"},     {"videveri", "photographer"},
    };
    return kTable;
}

const std::vector<KeywordLane>& cardNameLanes() {
    static const std::vector<KeywordLane> kTable{{"videveri", "photographer"}};
    return kTable;
}

IdentityLane identityLane(const Identity& identity, const FleetLaneMap& fleet) {
    if (!identity.serial.empty()) {
        if (auto it = fleet.find(identity.serial); it != fleet.end()) return {it->second.lane, it->second.shortcode};
    }
    for (const std::string* text : {&identity.model, &identity.make}) {
        const std::string key = normModelKey(*text);
        if (key.empty()) continue;
        if (auto it = fleet.find(key); it != fleet.end()) return {it->second.lane, it->second.shortcode};
    }
    const std::string both = identity.make + " " + identity.model;
    if (DeviceText::trimmed(both).empty()) return {};
    const std::string haystack = lower(both);
    for (const KeywordLane& row : modelKeywordLanes()) {
        if (haystack.find(row.keyword) != std::string::npos) return {row.lane, {}};
    }
    return {};
}

ClassifyResult classifyFiles(const std::string& localDCIM, const std::string& defaultLane,
                             const ExifToolReading& exif, std::string_view cardName,
                             const FleetLaneMap& fleet, const std::optional<TreeResult>& identities) {
    // The tree given is used where it is, not copied: on a card of many
    // files it is large.
    std::optional<TreeResult> resolved;
    if (!identities) resolved = resolveTree(localDCIM, exif);
    const TreeResult& tree = identities ? *identities : *resolved;
    const std::vector<WalkedFile> files = FileWalk::sortedByPath(FileWalk::regularFiles(localDCIM));

    std::unordered_map<std::string, std::size_t> indexOf;
    for (std::size_t i = 0; i < files.size(); ++i) indexOf.emplace(files[i].relativePath(), i);
    std::vector<std::string> lanes(files.size());
    auto laneOf = [&](const std::string& relative) -> const std::string* {
        auto it = indexOf.find(relative);
        return it == indexOf.end() ? nullptr : &lanes[it->second];
    };

    // By the identity of the device that recorded the file.
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto it = tree.identities.find(files[i].relativePath());
        if (it != tree.identities.end()) lanes[i] = identityLane(it->second, fleet).lane;
    }

    // Resource-fork files and XMP sidecars follow the file they belong to.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!lanes[i].empty()) continue;
        const WalkedFile& file = files[i];
        const std::string name = file.name();
        const std::string prefix = folderPrefix(file);
        if (name.rfind("._", 0) == 0) {
            if (const std::string* base = laneOf(prefix + name.substr(2))) lanes[i] = *base;
            continue;
        }
        if (lower(file.suffix()) != ".xmp") continue;
        const std::string stem = file.stem();
        const std::string candidate = prefix + stem;
        std::error_code ec;
        const std::string* base = nullptr;
        if (std::filesystem::exists(std::filesystem::path(localDCIM) / candidate, ec)) {
            base = laneOf(candidate);
        } else {
            const std::string parent = file.parentKey();
            const std::string wanted = lower(stem);
            for (std::size_t j = 0; j < files.size(); ++j) {
                if (j == i || files[j].parentKey() != parent) continue;
                if (lower(files[j].stem()) == wanted) {
                    base = &lanes[j];
                    break;
                }
            }
        }
        if (base) lanes[i] = *base;
    }

    std::string fallback = defaultLane;
    if (!cardName.empty()) {
        const std::string name = lower(cardName);
        for (const KeywordLane& row : cardNameLanes()) {
            if (name.find(row.keyword) != std::string::npos) {
                fallback = row.lane;
                break;
            }
        }
    }

    std::unordered_map<std::string, std::set<std::string>> folderLanes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!lanes[i].empty()) folderLanes[files[i].parentKey()].insert(lanes[i]);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!lanes[i].empty()) continue;
        auto it = folderLanes.find(files[i].parentKey());
        lanes[i] = (it != folderLanes.end() && it->second.size() == 1) ? *it->second.begin() : fallback;
    }

    ClassifyResult result;
    const std::string dcimName = folderName(localDCIM);
    for (std::size_t i = 0; i < files.size(); ++i) {
        result.lanes[lanes[i]].push_back(dcimName + "/" + files[i].relativePath());
    }
    result.stats.files = static_cast<int>(files.size());
    result.stats.defaultLane = defaultLane;
    for (const auto& [lane, paths] : result.lanes) result.stats.byLane[lane] = static_cast<int>(paths.size());
    result.stats.split = result.lanes.size() > 1;
    return result;
}

}  // namespace ferrow::IdentityRules
