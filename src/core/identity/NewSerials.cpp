/*
 * Works out which serials in staged card files are new to the registry, and keeps the list of
 * serials already met. collect() walks the folders, splits files into videos and stills by suffix,
 * and feeds each serial it reads to one Evidence object, which filters and merges the sightings.
 * Videos are read from their own metadata first and through exiftool only where that leaves a gap;
 * stills depend on exiftool alone. noteSeen() is independent of the scan and rewrites the list
 * inside one preferences update.
 */
#include "identity/NewSerials.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONFileStore.hpp"
#include "metadata/ExifToolReading.hpp"
#include "metadata/Mdat.hpp"

namespace ferrow::NewSerials {

namespace {

bool isUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isVideoSuffix(const std::string& s) { return s == ".mp4" || s == ".mov" || s == ".lrf"; }
bool isStillSuffix(const std::string& s) {
    return s == ".jpg" || s == ".jpeg" || s == ".dng" || s == ".raf" || s == ".hif";
}

std::string lastPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The evidence of every serial, in first-seen order.
class Evidence {
public:
    // Holds the registry and the skipped set by reference, so both must outlive the object;
    // collect() keeps it local for that reason.
    Evidence(const FleetRegistryMap& registry, const std::set<std::string>& skipped, std::string lane)
        : registry_(registry), skipped_(skipped), lane_(std::move(lane)) {}

    // The first accepted sighting of a serial fixes its source and lane. Later ones only add a
    // sample name or fill a model or make that was still empty.
    void sighting(const std::string& serial, const std::string& source, const std::string& model,
                  const std::string& make, const std::string& sample) {
        if (serial.empty()) return;
        // Stills get the looser pattern: "AB-1234" passes as "exif" but fails for a video, being
        // under 12 characters and holding a hyphen.
        const bool matches = source == "exif" ? isLooseSerial(serial) : isStrictSerial(serial);
        if (!matches || registry_.contains(serial) || skipped_.contains(serial)) return;
        auto [it, first] = found_.try_emplace(serial);
        NewSerialEvidence& e = it->second;
        if (first) {
            order_.push_back(serial);
            e.serial = serial;
            e.model = model;
            e.make = make;
            e.guessedLane = lane_;
            e.source = source;
        }
        // At most three different file names are kept per serial; a repeated name does not use up
        // a place.
        if (!sample.empty() && e.samples.size() < 3 &&
            std::find(e.samples.begin(), e.samples.end(), sample) == e.samples.end())
            e.samples.push_back(sample);
        if (e.model.empty() && !model.empty()) e.model = model;
        if (e.make.empty() && !make.empty()) e.make = make;
    }

    std::vector<NewSerialEvidence> result() const {
        std::vector<NewSerialEvidence> out;
        out.reserve(order_.size());
        // at() finds each serial because sighting() adds to order_ only when it has just created
        // the map entry.
        for (const std::string& serial : order_) out.push_back(found_.at(serial));
        return out;
    }

private:
    const FleetRegistryMap& registry_;
    const std::set<std::string>& skipped_;
    const std::string lane_;
    std::map<std::string, NewSerialEvidence> found_;
    std::vector<std::string> order_;
};

}  // namespace

bool isWeakStep(std::string_view step) {
    return step == "model_keyword" || step == "stills_probe" || step == "folder_heuristic";
}

bool isStrictSerial(std::string_view serial) {
    return serial.size() >= 12 && serial.size() <= 22 && std::all_of(serial.begin(), serial.end(), isUpperOrDigit);
}

bool isLooseSerial(std::string_view serial) {
    // The length test comes first, so front() is not reached on empty text. A leading hyphen is
    // refused.
    if (serial.size() < 6 || serial.size() > 22 || !isUpperOrDigit(serial.front())) return false;
    return std::all_of(serial.begin() + 1, serial.end(), [](char c) { return isUpperOrDigit(c) || c == '-'; });
}

std::vector<NewSerialEvidence> collect(const std::vector<std::string>& roots, const RoleFacts& fast,
                                       const FleetRegistryMap& registry, const std::set<std::string>& skipped,
                                       const ExifToolReading& exif, bool hasExiftool) {
    // Leaves before any folder is walked. One reason is enough to scan: an unregistered serial, or
    // a weak step.
    if (fast.unregisteredSN.empty() && !isWeakStep(fast.step)) return {};

    std::vector<std::string> videos, stills;
    for (const std::string& root : roots) {
        for (const WalkedFile& file : FileWalk::regularFiles(root)) {
            const std::string suffix = ASCII::lowercased(file.suffix());
            if (isVideoSuffix(suffix)) {
                videos.push_back(file.path());
            } else if (isStillSuffix(suffix)) {
                stills.push_back(file.path());
            }
        }
    }
    // The caps count across all roots together, so files of the earlier roots win.
    if (videos.size() > deepScanMaxFiles) videos.resize(deepScanMaxFiles);
    if (stills.size() > deepScanMaxFiles) stills.resize(deepScanMaxFiles);

    Evidence evidence(registry, skipped, fast.lane);
    // heads runs parallel to videos: heads[i] belongs to videos[i], which the loops below rely on.
    std::vector<MdatMetadata> heads;
    heads.reserve(videos.size());
    std::vector<std::string> fallbacks;
    for (const std::string& path : videos) {
        heads.push_back(Mdat::read(path));
        // A model that is present but empty counts as missing, the same test the loop below makes
        // before it calls modelFallback().
        if (!heads.back().model || heads.back().model->empty()) fallbacks.push_back(path);
    }
    // Both prefetches are handed their whole list before the last loop asks for results path by
    // path.
    exif.prefetch(fallbacks);
    if (hasExiftool) {
        std::vector<std::string> deep;
        for (std::size_t i = 0; i < videos.size(); ++i)
            if (heads[i].serial.value_or("").empty()) deep.push_back(videos[i]);
        exif.prefetchEmbeddedSerials(deep);
    }
    for (std::size_t i = 0; i < videos.size(); ++i) {
        const std::string& path = videos[i];
        const MdatMetadata& head = heads[i];
        const std::string model =
            head.model && !head.model->empty() ? *head.model : exif.modelFallback(path);
        // Source and serial change together. If exiftool finds nothing either, the serial stays
        // empty and sighting() drops it.
        std::string serial = head.serial.value_or("");
        std::string source = "mdat";
        if (serial.empty() && hasExiftool) {
            serial = exif.djmdSerial(path);
            source = "exiftool_djmd";
        }
        evidence.sighting(serial, source, model, "", lastPart(path));
    }
    if (!stills.empty() && hasExiftool) {
        for (const StillRecord& record : exif.stillsBatch(stills)) {
            // The internal serial stands in only when the record has no ordinary one.
            const std::string& serial = record.serial.empty() ? record.internalSerial : record.serial;
            evidence.sighting(serial, "exif", record.model, record.make, lastPart(record.sourceFile));
        }
    }
    return evidence.result();
}

Result<void> noteSeen(std::string_view serial, const JSONFileStore& prefs) {
    if (serial.empty()) return {};
    return prefs.update([&](JSONObject& object) {
        std::vector<std::string> seen;
        // A missing or non-array value starts an empty list, and elements that are not text are
        // left out when the list is written back.
        if (const JSONValue* value = object.get("seen_serials")) {
            if (const JSONArray* array = value->arrayValue()) {
                for (const JSONValue& element : *array) {
                    if (const std::string* text = element.stringValue()) seen.push_back(*text);
                }
            }
        }
        // A known serial keeps its place, so the list is ordered by when each was first noted, not
        // last seen.
        if (std::find(seen.begin(), seen.end(), serial) != seen.end()) return;
        seen.emplace_back(serial);
        // Drops from the front, where the oldest are: with 501 entries and a limit of 500, one
        // goes.
        if (seen.size() > seenLimit) seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(seenLimit));
        JSONArray array;
        for (std::string& s : seen) array.emplace_back(std::move(s));
        object.set("seen_serials", JSONValue(std::move(array)));
    });
}

}  // namespace ferrow::NewSerials
