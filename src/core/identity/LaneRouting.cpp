#include "identity/LaneRouting.hpp"

#include <filesystem>
#include <set>
#include <unordered_map>

#include "foundation/FileWalk.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow::IdentityRules {

namespace {

std::string lower(std::string_view text) { return DeviceText::lowercased(text); }

// Of a path below the walked folder ("100MEDIA/DJI_0001.MP4"): its file
// name, the folder it is in ("100MEDIA", or "" at the top), and that folder
// as the start of a path ("100MEDIA/", or "").
std::string relativeName(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

std::string relativeParent(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
}

std::string relativePrefix(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1));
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
    // Every file by its path below the folder, in path order: the walk's
    // fuller records are let go at once, for a card holds many files.
    std::vector<std::string> files;
    {
        const std::vector<WalkedFile> walked = FileWalk::regularFiles(localDCIM);
        files.reserve(walked.size());
        for (const WalkedFile& f : walked) files.push_back(f.relativePath());
    }

    // Each file's lane, one of the few lanes' names; none yet when null.
    std::set<std::string> laneNames;
    const auto named = [&laneNames](std::string lane) { return &*laneNames.insert(std::move(lane)).first; };
    std::vector<const std::string*> lanes(files.size(), nullptr);
    const auto hasLane = [&lanes](std::size_t i) { return lanes[i] && !lanes[i]->empty(); };
    // Files by their relative path, made only when a file needs another's
    // lane.
    std::unordered_map<std::string_view, std::size_t> indexOf;
    auto laneOf = [&](const std::string& relative) -> const std::string** {
        if (indexOf.empty())
            for (std::size_t i = 0; i < files.size(); ++i) indexOf.emplace(files[i], i);
        auto it = indexOf.find(relative);
        return it == indexOf.end() ? nullptr : &lanes[it->second];
    };

    // By the identity of the device that recorded the file.
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto it = tree.identities.find(files[i]);
        if (it != tree.identities.end()) lanes[i] = named(identityLane(it->second, fleet).lane);
    }

    // Resource-fork files and XMP sidecars follow the file they belong to.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (hasLane(i)) continue;
        const std::string& file = files[i];
        const std::string name = relativeName(file);
        const std::string prefix = relativePrefix(file);
        if (name.rfind("._", 0) == 0) {
            if (const std::string** base = laneOf(prefix + name.substr(2))) lanes[i] = *base;
            continue;
        }
        if (lower(PyPath::suffix(name)) != ".xmp") continue;
        const std::string stem = PyPath::stem(name);
        const std::string candidate = prefix + stem;
        std::error_code ec;
        const std::string* const* base = nullptr;
        if (std::filesystem::exists(std::filesystem::path(localDCIM) / candidate, ec)) {
            base = laneOf(candidate);
        } else {
            const std::string parent = relativeParent(file);
            const std::string wanted = lower(stem);
            for (std::size_t j = 0; j < files.size(); ++j) {
                if (j == i || relativeParent(files[j]) != parent) continue;
                if (lower(PyPath::stem(relativeName(files[j]))) == wanted) {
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

    std::unordered_map<std::string, std::set<std::string_view>> folderLanes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (hasLane(i)) folderLanes[relativeParent(files[i])].insert(*lanes[i]);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (hasLane(i)) continue;
        auto it = folderLanes.find(relativeParent(files[i]));
        lanes[i] = named(it != folderLanes.end() && it->second.size() == 1 ? std::string(*it->second.begin())
                                                                           : fallback);
    }

    ClassifyResult result;
    const std::string dcimName = folderName(localDCIM);
    for (std::size_t i = 0; i < files.size(); ++i) {
        result.lanes[*lanes[i]].push_back(dcimName + "/" + files[i]);
        // Each path is held once: below the folder, or in the result.
        std::string().swap(files[i]);
    }
    result.stats.files = static_cast<int>(files.size());
    result.stats.defaultLane = defaultLane;
    for (const auto& [lane, paths] : result.lanes) result.stats.byLane[lane] = static_cast<int>(paths.size());
    result.stats.split = result.lanes.size() > 1;
    return result;
}

}  // namespace ferrow::IdentityRules
