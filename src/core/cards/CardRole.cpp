/*
 * Decides which lane a card belongs to from the files below its DCIM folders. resolve tries
 * sources in a fixed order: 360 recordings, then a few videos, then one still, with folder names
 * as the fallback. Device facts are looked up in the fleet map by serial first and by normalised
 * model second, and only then compared with keyword rows. The first source that settles the matter
 * returns at once, and the role carries the step that decided. Folder walks are kept for the
 * length of one resolve, and probed files are dropped from the page cache afterwards.
 */
#include "cards/CardRole.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "foundation/UnicodeText.hpp"
#include "identity/IdentityRules.hpp"
#include "identity/LaneRouting.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/EmbeddedStreams.hpp"
#include "metadata/Mdat.hpp"

namespace ferrow::CardRoleResolver {

namespace {

// The suffix sets here keep the leading dot and are lower case, to match what lowerSuffix returns.
const std::set<std::string>& osvExts() {
    static const std::set<std::string> exts{".osv"};
    return exts;
}

const std::set<std::string>& probeVideoExts() {
    static const std::set<std::string> exts{".mp4", ".mov", ".osv"};
    return exts;
}

const std::set<std::string>& probeStillExts() {
    static const std::set<std::string> exts{".jpg", ".jpeg", ".dng", ".raf", ".hif"};
    return exts;
}

std::string lowerSuffix(const std::string& name) { return DeviceText::lowercased(PyPath::suffix(name)); }

bool hasSuffixIn(const WalkedFile& file, const std::set<std::string>& exts) {
    return exts.count(lowerSuffix(file.name())) != 0;
}

// Whole-name match of a compiled pattern. Folder names are data: a name
// that ICU cannot take simply does not match.
bool wholeMatch(const icu::RegexPattern* pattern, const std::string& name) {
    // A pattern that failed to compile arrives as null and matches nothing, so the folder tests
    // then answer false instead of crashing.
    if (pattern == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    // matches() needs the pattern to cover the whole name, where find() would accept a part:
    // "100MEDIA" passes, "old 100MEDIA" does not.
    const bool hit = matcher->matches(status);
    return U_SUCCESS(status) && hit;
}

// Patterns ignore case, so "dji_001" counts like "DJI_001". Null on a bad pattern.
std::unique_ptr<icu::RegexPattern> compile(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

// The lane of the first model keyword the lower-cased text contains.
std::optional<std::string> keywordLane(const std::string& text) {
    const std::string lower = DeviceText::lowercased(text);
    // The order of the rows matters: when a text contains two keywords, the earlier row gives the
    // lane.
    for (const IdentityRules::KeywordLane& row : IdentityRules::modelKeywordLanes()) {
        if (lower.find(row.keyword) != std::string::npos) return row.lane;
    }
    return std::nullopt;
}

// The same map is asked with serials and with normalised model names. An empty key is an unknown
// fact and never matches, even if the map held one. The pointer leads into the map, so it is good
// only while the map is unchanged.
const FleetLane* lookup(const FleetLaneMap& fleet, const std::string& key) {
    if (key.empty()) return nullptr;
    const auto it = fleet.find(key);
    return it == fleet.end() ? nullptr : &it->second;
}

// An empty string means the fact could not be read.
struct Probed {
    std::string serial;
    std::string model;
};

// What the probe read of a card file leaves the cache: the copy then reads
// the whole file from the card, and its speed is the reader's.
void dropCached(const std::string& path) {
    // A file that cannot be opened is left as it is, since dropping the cache is only advice to
    // the kernel. Offset 0 with length 0 covers the whole file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Drops the file's cached pages when it goes out of scope.
struct DroppedAfter {
    // Held by reference, so the path must be declared before this object and outlive it.
    const std::string& path;
    ~DroppedAfter() { dropCached(path); }
};

// Device facts of one video: the head of its media data first, exiftool
// for what is missing there.
Probed probeFile(const std::string& path, const ExifToolReading& exif) {
    // Declared first, so it is destroyed after the last read below, whether that was the embedded
    // read or exiftool.
    const DroppedAfter dropped{path};
    const MdatMetadata embedded = Mdat::read(path);
    Probed out;
    // Model and serial are filled in separately: a clip whose media data tells only the model
    // keeps it and has just the serial asked from exiftool.
    if (embedded.model && !embedded.model->empty()) {
        out.model = *embedded.model;
    } else {
        out.model = exif.modelFallback(path);
    }
    if (embedded.serial) out.serial = *embedded.serial;
    if (out.serial.empty()) {
        // The embedded read, only of a clip with embedded streams: of one
        // without, it would scan the first 20 MB of the media data from the
        // card for nothing the plain read does not tell.
        std::string answer = EmbeddedStreams::mayHold(path) ? exif.djmdSerial(path) : exif.stillSerial(path);
        // An answer that does not have the shape of a serial is discarded, so the serial stays
        // empty and the caller goes by the model.
        if (isProbeSerial(answer)) out.serial = std::move(answer);
    }
    return out;
}

// Every regular file below each DCIM folder, walked once per resolve.
class Walks {
public:
    // Keeps a reference to the list, which must outlive this object. The slots are sized once and
    // start empty.
    explicit Walks(const std::vector<std::string>& dcimList) : dcimList_(dcimList), walks_(dcimList.size()) {}

    // Walks folder i on the first request and returns the stored list after that. The slot vector
    // never grows, so returned references, and pointers to their elements, stay good as long as
    // this object lives.
    const std::vector<WalkedFile>& of(std::size_t i) {
        if (!walks_[i]) walks_[i] = FileWalk::sortedByPath(FileWalk::regularFiles(dcimList_[i]));
        return *walks_[i];
    }

    std::size_t size() const { return dcimList_.size(); }

private:
    const std::vector<std::string>& dcimList_;
    std::vector<std::optional<std::vector<WalkedFile>>> walks_;
};

// The videos worth probing, from the first DCIM folder that has any. Camera media folders directly
// below it are listed first, without a full walk; only when they hold no video is the sorted walk
// of the whole folder used. Later DCIM folders are not looked at once one gave a video.
std::vector<WalkedFile> videoCandidates(const std::vector<std::string>& dcimList, Walks& walks) {
    std::vector<WalkedFile> found;
    for (std::size_t i = 0; i < dcimList.size() && found.empty(); ++i) {
        const std::string& dcim = dcimList[i];
        for (const FileWalk::FolderEntry& entry : FileWalk::children(dcim)) {
            if (!entry.isDir || !isCameraMediaFolder(entry.name)) continue;
            for (const FileWalk::FolderEntry& file : FileWalk::children(dcim + "/" + entry.name)) {
                if (!file.isFile || !probeVideoExts().count(lowerSuffix(file.name))) continue;
                WalkedFile w;
                w.parts = {entry.name, file.name};
                w.root = dcim;
                found.push_back(std::move(w));
            }
        }
        if (!found.empty()) break;
        for (const WalkedFile& file : walks.of(i)) {
            if (hasSuffixIn(file, probeVideoExts())) found.push_back(file);
        }
    }
    // Each candidate may cost several reads from the card, so the list is capped.
    if (found.size() > kMaxProbedVideos) found.resize(kMaxProbedVideos);
    return found;
}

// The fallback role: the lane comes from folder names, while the device facts found so far are
// passed on. The shortcode is not set here.
CardRole fromFolders(const std::vector<std::string>& dcimList, std::string unregisteredSN, std::string serial,
                     std::string model) {
    CardRole role;
    role.lane = folderHeuristic(dcimList);
    role.step = kStepFolderHeuristic;
    role.unregisteredSN = std::move(unregisteredSN);
    role.serial = std::move(serial);
    role.model = std::move(model);
    return role;
}

// The values go into CardRole by position, so their order must follow its members.
CardRole make(std::string lane, const char* step, std::string unregisteredSN, std::string serial, std::string model,
              std::string shortcode) {
    return CardRole{std::move(lane),  step, std::move(unregisteredSN), std::move(serial), std::move(model),
                    std::move(shortcode)};
}

}  // namespace

// "DJI_001", "100MEDIA" and "101MEDIA_A" match; "10MEDIA" does not, as three digits are needed.
// The pattern is compiled once, on the first call.
bool isCameraMediaFolder(const std::string& name) {
    static const auto pattern = compile("(DJI_\\d+|\\d{3,}MEDIA\\w*)");
    return wholeMatch(pattern.get(), name);
}

// Wider than isCameraMediaFolder by four fixed names. It serves only the folder fallback, so those
// four do not steer which videos are probed.
bool isDroneFolder(const std::string& name) {
    static const auto pattern = compile("(DJI_\\d+|\\d{3,}MEDIA\\w*|MISC|THUMBNAIL|PANORAMA|TIMELAPSE)");
    return wholeMatch(pattern.get(), name);
}

bool isProbeSerial(const std::string& text) { return Mdat::serialIsValid(text); }

// Takes what isProbeSerial takes, and also 6 to 22 characters of capitals, digits and hyphens that
// do not begin with a hyphen. "AB-1234" passes this second test; "-AB1234" fails it.
bool isStillSerial(const std::string& text) {
    if (isProbeSerial(text)) return true;
    if (text.size() < 6 || text.size() > 22) return false;
    auto capOrDigit = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!capOrDigit(text.front())) return false;
    for (const char c : text) {
        if (!capOrDigit(c) && c != '-') return false;
    }
    return true;
}

// One matching folder directly below any DCIM folder is enough for "pilot". With none, or with an
// empty list, the answer is "photographer", so a lane always comes back.
std::string folderHeuristic(const std::vector<std::string>& dcimList) {
    for (const std::string& dcim : dcimList) {
        for (const FileWalk::FolderEntry& entry : FileWalk::children(dcim)) {
            if (entry.isDir && isDroneFolder(entry.name)) return "pilot";
        }
    }
    return "photographer";
}

// The lane is "360" whatever the probe says; the files are read only for the serial, the model and
// the shortcode. Probing stops at the first file that tells either fact, or at the cap.
CardRole osvRole(const std::vector<WalkedFile>& osvFiles, const FleetLaneMap& fleet, const ExifToolReading& exif) {
    Probed probed;
    for (std::size_t i = 0; i < osvFiles.size() && i < kMaxProbedVideos; ++i) {
        probed = probeFile(osvFiles[i].path(), exif);
        if (!probed.serial.empty() || !probed.model.empty()) break;
    }
    std::string shortcode;
    if (const FleetLane* entry = lookup(fleet, probed.serial)) {
        shortcode = entry->shortcode;
    } else if (probed.model.empty()) {
        // Reached also when a serial was read but is not in the fleet: without a model there is
        // nothing more to go by.
        shortcode = "av360";
    } else if (const FleetLane* byModel = lookup(fleet, IdentityRules::normModelKey(probed.model))) {
        shortcode = byModel->shortcode;
    } else {
        const std::string lower = DeviceText::lowercased(probed.model);
        // A model that is neither in the fleet nor contains one of these words leaves the
        // shortcode empty.
        if (lower.find("avata") != std::string::npos || lower.find("fca188") != std::string::npos) shortcode = "av360";
    }
    return make("360", kStepOSV, "", std::move(probed.serial), std::move(probed.model), std::move(shortcode));
}

CardRole resolve(const std::vector<std::string>& dcimList, const FleetLaneMap& fleet, const ExifToolReading& exif) {
    Walks walks(dcimList);

    // 1. 360 recordings anywhere decide the lane.
    std::vector<WalkedFile> osv;
    // Needs the full walk of each DCIM folder, as a recording may lie at any depth. The later
    // steps reuse these lists.
    for (std::size_t i = 0; i < walks.size(); ++i) {
        for (const WalkedFile& file : walks.of(i)) {
            if (hasSuffixIn(file, osvExts())) osv.push_back(file);
        }
    }
    if (!osv.empty()) return osvRole(osv, fleet, exif);

    // 2 and 3. The first video that tells a serial or a model decides alone.
    for (const WalkedFile& candidate : videoCandidates(dcimList, walks)) {
        const std::string path = candidate.path();
        Probed probed = probeFile(path, exif);
        // Only a video that tells nothing passes the turn to the next candidate. From here on each
        // path returns, so the facts of two videos are never mixed.
        if (probed.serial.empty() && probed.model.empty()) continue;

        std::string unregistered;
        if (!probed.serial.empty()) {
            // A registered serial outranks the model, and the unregistered field stays empty.
            if (const FleetLane* entry = lookup(fleet, probed.serial)) {
                return make(entry->lane, kStepSerialRegistry, "", std::move(probed.serial), std::move(probed.model),
                            entry->shortcode);
            }
            // Copied, not moved: the role reports this serial both as unregistered and as the
            // serial read.
            unregistered = probed.serial;
        }
        if (probed.model.empty()) return fromFolders(dcimList, std::move(unregistered), std::move(probed.serial), "");
        if (const FleetLane* entry = lookup(fleet, IdentityRules::normModelKey(probed.model))) {
            return make(entry->lane, kStepModelRegistry, std::move(unregistered), std::move(probed.serial),
                        std::move(probed.model), entry->shortcode);
        }
        // No fleet entry decided here, so the shortcode stays empty; the same holds for the maker
        // keyword below.
        if (auto lane = keywordLane(probed.model)) {
            return make(std::move(*lane), kStepModelKeyword, std::move(unregistered), std::move(probed.serial),
                        std::move(probed.model), "");
        }
        // The maker is asked only after the model failed in both the fleet and the keywords, which
        // spares an exiftool read otherwise. When it decides, the reported model is the model and
        // the maker joined by a space.
        const std::string maker = exif.make(path);
        if (!maker.empty()) {
            if (auto lane = keywordLane(maker)) {
                return make(std::move(*lane), kStepMakeKeyword, std::move(unregistered), std::move(probed.serial),
                            probed.model + " " + maker, "");
            }
        }
        return fromFolders(dcimList, std::move(unregistered), std::move(probed.serial), std::move(probed.model));
    }

    // 4. One still: the first of the first DCIM folder that has any.
    const WalkedFile* still = nullptr;
    for (std::size_t i = 0; i < walks.size() && still == nullptr; ++i) {
        for (const WalkedFile& file : walks.of(i)) {
            if (hasSuffixIn(file, probeStillExts())) {
                still = &file;
                break;
            }
        }
    }
    if (still == nullptr) return fromFolders(dcimList, "", "", "");

    const std::string path = still->path();
    const DroppedAfter dropped{path};
    std::string serial = exif.stillSerial(path);
    // The fleet is asked before the shape test, so a registered serial counts even when
    // isStillSerial would refuse it. Only an unregistered one must look like a serial to be
    // reported.
    if (const FleetLane* entry = lookup(fleet, serial)) {
        return make(entry->lane, kStepStillsSerialRegistry, "", std::move(serial), "", entry->shortcode);
    }
    if (!isStillSerial(serial)) serial.clear();

    const std::string blob = exif.stillModelBlob(path);
    // From here an unregistered serial goes into the unregistered field alone; unlike with videos,
    // the serial field stays empty.
    if (blob.empty()) return fromFolders(dcimList, std::move(serial), "", "");
    const std::vector<std::string> lines = UnicodeText::splitLines(blob);
    // The first line is taken as the model for the fleet lookup, while the keyword test below
    // searches the whole text, so a later line can still decide the lane.
    std::string model = lines.empty() ? std::string() : DeviceText::trimmed(lines.front());
    if (const FleetLane* entry = lookup(fleet, IdentityRules::normModelKey(model))) {
        return make(entry->lane, kStepStillsModelRegistry, std::move(serial), "", std::move(model), entry->shortcode);
    }
    if (auto lane = keywordLane(blob)) {
        return make(std::move(*lane), kStepStillsProbe, std::move(serial), "", std::move(model), "");
    }
    // The model is left out of this fallback, although one may have been read.
    return fromFolders(dcimList, std::move(serial), "", "");
}

}  // namespace ferrow::CardRoleResolver
