/*
 * Works out which device recorded each media file, first from the file itself and then from its
 * neighbours. resolveIdentity handles one file, trying its sources in a fixed order and noting in
 * step which one answered. resolveTree runs it over a folder tree while a second thread reads tags
 * ahead, then lets chapters of one recording, companion files and whole folders share what was
 * found. The order of these passes matters: companions can inherit what a segment run filled in,
 * and the folder pass counts the serials all earlier passes left behind.
 */
#include "identity/IdentityRules.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "foundation/Serial.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/Mdat.hpp"

namespace ferrow::IdentityRules {

namespace {

// The lower-cased suffix of a name. Every suffix of the media sets is ASCII,
// so ASCII lower-casing decides membership exactly as full lower-casing would.
std::string extOf(std::string_view name) { return ASCII::lowercased(PyPath::suffix(name)); }

std::string tag(const TagMap& tags, const char* name) {
    auto it = tags.find(name);
    return it == tags.end() ? std::string() : it->second;
}

// The gate for serials from tags, file head and embedded stream alike. A rejected value is treated
// like a missing one, so the next source gets its turn.
bool accepted(const std::string& value) { return !value.empty() && Serial::isValid(value); }

// The first piece of a value split at spaces, tabs and line feeds.
std::string firstToken(const std::string& value) {
    const std::size_t start = value.find_first_not_of(" \t\n");
    if (start == std::string::npos) return {};
    const std::size_t end = value.find_first_of(" \t\n", start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// Besides marking media, this set decides which files can form segment runs and which can lend
// their identity to companions. Stills are resolved in the same pass as videos but do neither.
const std::set<std::string>& primaryVideoExts() {
    static const std::set<std::string> kSet = {".mp4", ".mov", ".osv"};
    return kSet;
}

const std::set<std::string>& stillsExts() {
    static const std::set<std::string> kSet = {".jpg", ".jpeg", ".dng", ".raf", ".hif",
                                               ".heif", ".heic", ".tif", ".tiff"};
    return kSet;
}

const std::set<std::string>& companionExts() {
    static const std::set<std::string> kSet = {".srt", ".lrf", ".thm", ".wav"};
    return kSet;
}

std::set<std::string> mediaExts() {
    std::set<std::string> all = primaryVideoExts();
    all.insert(stillsExts().begin(), stillsExts().end());
    all.insert(companionExts().begin(), companionExts().end());
    return all;
}

// "DJI X 1" and "djiX1" both become "X1". The case of the rest is kept, so callers that compare
// keys must lower-case them, and a text of just the prefix gives an empty key.
std::string normModelKey(std::string_view text) {
    std::string key = DeviceText::removingWhitespace(text);
    if (key.size() >= 3 && ASCII::lowercased(key.substr(0, 3)) == "dji") key.erase(0, 3);
    return key;
}

// Tries the serial sources in order: the SerialNumber tag, the file head, the embedded stream,
// then the three camera tags. Each later source is consulted only while the serial is still empty,
// so an accepted SerialNumber tag means the file itself is not opened here.
Identity resolveIdentity(const std::string& path, const TagMap& tags, const ExifToolReading& exif) {
    const std::size_t slash = path.rfind('/');
    const std::string ext = extOf(slash == std::string::npos ? std::string_view(path)
                                                              : std::string_view(path).substr(slash + 1));
    Identity id;
    id.make = DeviceText::trimmed(tag(tags, "Make"));
    // The first usable name wins, so Encoder and UniqueCameraModel count only when Model and
    // ProductName are empty.
    for (const char* name : {"Model", "ProductName", "Encoder", "UniqueCameraModel"}) {
        const std::string value = tag(tags, name);
        // A muxer's signature in "Encoder" is no camera.
        if (!value.empty() && !(std::string_view(name) == "Encoder" && DeviceText::isMuxerName(value))) {
            id.model = DeviceText::trimmed(value);
            break;
        }
    }
    id.firmware = DeviceText::trimmed(tag(tags, "Firmware"));

    if (std::string serial = DeviceText::trimmed(tag(tags, "SerialNumber")); accepted(serial)) {
        id.serial = std::move(serial);
        id.step = "exif_serial";
    }

    if (id.serial.empty() && (primaryVideoExts().count(ext) != 0 || ext == ".lrf")) {
        const MdatMetadata head = Mdat::read(path);
        if (std::string serial = DeviceText::trimmed(head.serial.value_or("")); accepted(serial)) {
            id.serial = std::move(serial);
            id.step = "mdat";
        }
        // Firmware from the head replaces the tag's value, while the model from the head only
        // fills a gap. Both are taken even when the head gave no accepted serial.
        if (head.firmware && !head.firmware->empty()) id.firmware = *head.firmware;
        if (id.model.empty() && head.model) id.model = *head.model;
        if (id.serial.empty()) {
            if (std::string serial = exif.djmdSerial(path); accepted(serial)) {
                id.serial = std::move(serial);
                id.step = "djmd";
            }
        }
    }

    if (id.serial.empty()) {
        static const std::pair<const char*, const char*> kSerialTags[] = {
            {"CameraSerialNumber", "camera_serial"},
            {"InternalSerialNumber", "internal_serial"},
            {"BodySerialNumber", "body_serial"},
        };
        for (const auto& [name, step] : kSerialTags) {
            // Only the first piece is tested: "123 456" is checked as "123", and if that is
            // rejected the next tag is tried, not the second piece.
            if (std::string serial = firstToken(DeviceText::trimmed(tag(tags, name))); accepted(serial)) {
                id.serial = std::move(serial);
                id.step = step;
                break;
            }
        }
    }

    // An empty step means that no source gave a serial. A file with nothing but a firmware keeps
    // the empty step, in line with hasAny.
    if (id.step.empty() && (!id.make.empty() || !id.model.empty())) id.step = "model_only";
    return id;
}

namespace {

// The tags of a file identity stamping writes when they are missing.
TagMap stampedTags(TagMap tags) {
    // Takes the map by value so that the kept texts can be moved out of it. A tag that is absent
    // stays absent rather than becoming an empty entry.
    TagMap kept;
    for (const char* tag : {"SerialNumber", "Make", "Model", "Firmware"}) {
        const auto found = tags.find(tag);
        if (found != tags.end()) kept.emplace(tag, std::move(found->second));
    }
    return kept;
}

// The file pointer refers into the walked list of resolveTree, which must outlive the segment.
struct Segment {
    std::string prefix;
    int number = 0;
    const WalkedFile* file = nullptr;
};

// The stem split into a prefix and its last four ASCII digits, if it ends so.
bool splitChapter(const std::string& stem, std::string& prefix, int& number) {
    // "clip_0042" gives "clip_" and 42, "A10012" gives "A1" and 12, and "0042" gives an empty
    // prefix. On false the outputs may be partly written and must not be used.
    if (stem.size() < 4) return false;
    number = 0;
    for (std::size_t i = stem.size() - 4; i < stem.size(); ++i) {
        const char c = stem[i];
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    prefix = stem.substr(0, stem.size() - 4);
    return true;
}

// Gives the files of one run without serial, make or model the identity of
// the run's first file that has any.
void fillRun(const std::vector<Segment>& run, std::map<std::string, Identity>& identities) {
    // A run of one has no neighbour to borrow from.
    if (run.size() < 2) return;
    const Identity* source = nullptr;
    for (const Segment& s : run) {
        // Every file of a run already has an entry from the first pass, so the lookup adds none.
        // The pointer kept below stays valid in any case, as std::map does not move its elements.
        const Identity& id = identities[s.file->relativePath()];
        if (id.hasAny()) {
            source = &id;
            break;
        }
    }
    if (source == nullptr) return;
    const Identity filled = source->withStep("segment_run");
    for (const Segment& s : run) {
        Identity& id = identities[s.file->relativePath()];
        // A chapter that knows its make or model but no serial is left alone here; the folder pass
        // may still give it one.
        if (!id.hasAny()) id = filled;
    }
}

using FolderDevice = std::tuple<std::string, std::string, std::string>;  // serial, make, model

}  // namespace

TreeResult resolveTree(const std::string& root, const ExifToolReading& exif, const Progress& progress) {
    // The later lists hold pointers into this vector, so it must not change until the function
    // returns.
    const std::vector<WalkedFile> walked = FileWalk::sortedByPath(FileWalk::regularFiles(root));
    const std::set<std::string> media = mediaExts();

    std::vector<const WalkedFile*> primaries;
    std::vector<const WalkedFile*> companions;
    for (const WalkedFile& f : walked) {
        const std::string name = f.name();
        // Names such as "._clip.mp4" are the side files macOS writes on some volumes; they carry a
        // media suffix but no media.
        if (name.rfind("._", 0) == 0) continue;
        const std::string ext = extOf(name);
        if (media.count(ext) == 0) continue;
        (companionExts().count(ext) != 0 ? companions : primaries).push_back(&f);
    }
    TreeResult result;
    const int total = static_cast<int>(primaries.size() + companions.size());
    // Without media the function ends before the reader starts, and progress is not called at all.
    if (total == 0) return result;
    const auto report = [&](int done) {
        if (progress) progress(done, total);
    };
    report(0);

    // The reader reads ahead of the resolution below, a few files at a time
    // on its workers, and tells which files are read: the progress moves as
    // they come, and no worker waits for the others between batches. It is
    // told too which videos of each batch need their embedded stream read
    // (their head gives no serial, nor their tags when read already):
    // resolveIdentity asks those.
    std::vector<std::string> paths;
    paths.reserve(primaries.size());
    for (const WalkedFile* f : primaries) paths.push_back(f->path());
    const auto embedded = [&exif](const std::string& path) {
        const std::string ext = extOf(PathText::lastComponent(path));
        if (primaryVideoExts().count(ext) == 0 && ext != ".lrf") return false;
        // Only a reader that keeps its reads answers here without a read.
        if (exif.record(path) && accepted(DeviceText::trimmed(tag(exif.identityTags(path), "SerialNumber"))))
            return false;
        return !accepted(DeviceText::trimmed(Mdat::read(path).serial.value_or("")));
    };
    // Guards readDone and allRead, which the reader's callback sets and the loop below waits on.
    std::mutex readLock;
    std::condition_variable readMoved;
    std::vector<char> readDone(paths.size(), 0);
    bool allRead = false;
    // Declared after everything it captures, so it is destroyed first: if the loop below throws,
    // the jthread joins before the lock and the flags go away.
    std::jthread reader([&] {
        exif.readAhead(paths, embedded, [&](std::size_t from, std::size_t to) {
            const std::lock_guard<std::mutex> guard(readLock);
            for (std::size_t i = from; i < to && i < readDone.size(); ++i) readDone[i] = 1;
            readMoved.notify_all();
        });
        const std::lock_guard<std::mutex> guard(readLock);
        // Releases the loop below even for files the callback did not report; without it, the wait
        // for such a file would not end.
        allRead = true;
        readMoved.notify_all();
    });

    int done = 0;
    for (std::size_t i = 0; i < primaries.size(); ++i) {
        {
            // The inner block gives the lock back before the file is resolved, so the reader can
            // go on reporting meanwhile.
            std::unique_lock<std::mutex> wait(readLock);
            readMoved.wait(wait, [&] { return allRead || readDone[i] != 0; });
        }
        // Files are taken in list order whatever order the reads finish in, which keeps
        // result.order sorted by path for the primaries.
        const WalkedFile* f = primaries[i];
        const std::string rel = f->relativePath();
        TagMap tags = exif.identityTags(f->path());
        result.identities[rel] = resolveIdentity(f->path(), tags, exif);
        // Moves the tags away, so it must come after resolveIdentity has read them.
        result.tags[rel] = stampedTags(std::move(tags));
        result.order.push_back(rel);
        report(++done);
    }
    reader.join();

    // Segment runs: chapters of one long recording, grouped per folder.
    std::map<std::string, std::vector<Segment>> groups;
    for (const WalkedFile* f : primaries) {
        if (primaryVideoExts().count(extOf(f->name())) == 0) continue;
        Segment s;
        if (!splitChapter(f->stem(), s.prefix, s.number)) continue;
        s.file = f;
        groups[f->parentKey()].push_back(std::move(s));
    }
    for (auto& [folder, group] : groups) {
        std::stable_sort(group.begin(), group.end(),
                         [](const Segment& a, const Segment& b) { return a.number < b.number; });
        std::vector<Segment> run;
        for (const Segment& s : group) {
            // A file joins when the one before it has the same prefix, the number just below and
            // at least kSegmentMinBytes. After a large "clip_0003", "clip_0004" joins whatever its
            // own size; after a small one it starts a new run.
            const bool extends = !run.empty() && run.back().prefix == s.prefix &&
                                 run.back().number + 1 == s.number &&
                                 run.back().file->size >= kSegmentMinBytes;
            if (!extends) {
                fillRun(run, result.identities);
                run.clear();
            }
            run.push_back(s);
        }
        // The last run of a folder has no following file to close it, so it is filled here.
        fillRun(run, result.identities);
    }

    // Companion files follow the video of the same stem in the same folder.
    std::unordered_map<std::string, const WalkedFile*> videosByStem;
    for (const WalkedFile* f : primaries) {
        if (primaryVideoExts().count(extOf(f->name())) == 0) continue;
        // A NUL cannot occur in a path, so folder and stem cannot run together into a false match.
        // When two videos share a stem, such as "a.mov" and "a.mp4", the later one in path order
        // is kept.
        videosByStem[f->parentKey() + '\0' + DeviceText::lowercased(f->stem())] = f;
    }
    for (const WalkedFile* f : companions) {
        // Told of some at a time, so that the progress moves between reads.
        constexpr std::size_t kAhead = 64;
        // done equals the number of primaries when this loop starts, so the difference is the
        // companion's index. With 130 companions, prefetch is called at 0, 64 and 128, for 64, 64
        // and 2 files.
        if (const std::size_t at = static_cast<std::size_t>(done) - primaries.size(); at % kAhead == 0) {
            std::vector<std::string> ahead;
            for (std::size_t i = at; i < companions.size() && i < at + kAhead; ++i) ahead.push_back(companions[i]->path());
            exif.prefetch(ahead);
        }
        const std::string rel = f->relativePath();
        TagMap tags = exif.identityTags(f->path());
        result.order.push_back(rel);
        const auto video = videosByStem.find(f->parentKey() + '\0' + DeviceText::lowercased(f->stem()));
        const Identity* base = nullptr;
        if (video != videosByStem.end()) base = &result.identities[video->second->relativePath()];
        // A known video outranks the companion's own tags, which are then kept in result.tags but
        // not used for its identity. A video that knows nothing leaves the companion to resolve
        // itself.
        if (base != nullptr && base->hasAny()) {
            result.identities[rel] = base->withStep("inherited");
        } else {
            result.identities[rel] = resolveIdentity(f->path(), tags, exif);
        }
        result.tags[rel] = stampedTags(std::move(tags));
        report(++done);
    }

    // Folder consensus: a folder whose files name exactly one device lends it
    // to the files there without a serial.
    const auto parentOf = [](const std::string& rel) {
        const std::size_t slash = rel.rfind('/');
        return slash == std::string::npos ? std::string() : rel.substr(0, slash);
    };
    // Complete before any serial is lent, so a lent serial does not count as evidence. Devices
    // differ by serial, make and model together: one serial under two model texts counts as two,
    // and that folder lends nothing.
    std::map<std::string, std::set<FolderDevice>> folderDevices;
    for (const std::string& rel : result.order) {
        const Identity& id = result.identities[rel];
        if (!id.serial.empty()) folderDevices[parentOf(rel)].insert({id.serial, id.make, id.model});
    }
    for (const std::string& rel : result.order) {
        Identity& id = result.identities[rel];
        if (!id.serial.empty()) continue;
        const auto devices = folderDevices.find(parentOf(rel));
        if (devices == folderDevices.end() || devices->second.size() != 1) continue;
        const auto& [serial, make, model] = *devices->second.begin();
        // A known model must agree with the lender's: "DJI X 1" and "x1" do, "X1" and "X2" do not.
        // A name missing on either side is no conflict.
        if (!id.model.empty() && !model.empty() &&
            DeviceText::lowercased(normModelKey(id.model)) != DeviceText::lowercased(normModelKey(model))) {
            continue;
        }
        if (!id.make.empty() && !make.empty() && DeviceText::lowercased(id.make) != DeviceText::lowercased(make)) {
            continue;
        }
        // The file's own make and model win over the lender's, and its firmware is kept as it is,
        // even when empty, since firmware is not part of what a folder shares.
        id = Identity(serial, id.make.empty() ? make : id.make, id.model.empty() ? model : id.model, id.firmware,
                      "dir_consensus");
    }
    return result;
}

}  // namespace ferrow::IdentityRules
