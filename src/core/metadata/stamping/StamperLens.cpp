// Lens stamping of a verified copy: Air 3S stills by their focal length,
// and the clips shot near them.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "foundation/UnicodeText.hpp"
#include "metadata/stamping/Stamper.hpp"
#include "metadata/stamping/BwNamespace.hpp"
#include "metadata/stamping/LensPlan.hpp"
#include "metadata/stamping/NotesFolder.hpp"

namespace ferrow {

namespace {

// Files per exiftool run. A read or write that fails as a whole costs no more than its own batch.
constexpr std::size_t kReadBatch = 200;
constexpr std::size_t kWriteBatch = 150;
const char* const kStillBasis = "Real EXIF focal length (Air 3S: 8.7 mm wide, 19.4 mm tele, 6.5 mm wide + adapter)";

// A tag as text: a JSON text as it is, a whole number in decimal; "" else.
std::string textOf(const JSONValue* value) {
    if (!value) return "";
    if (const std::string* s = value->stringValue()) return *s;
    if (const auto i = value->intValue()) return std::to_string(*i);
    return "";
}

std::uint64_t sizeOf(const std::string& path) {
    // A file that cannot be examined counts as 0 bytes and merely adds nothing to the time
    // allowed.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A camera as a file names it: serial and model, each empty when unknown.
struct LensCameraOf {
    std::string serial;
    std::string model;
};

// A still that can be set against clips by time. One without a readable capture time never becomes
// a ReadStill, though it can still be tagged itself.
struct ReadStill {
    LensStill still;
    LensCameraOf camera;  // the still's camera, as far as it says
};

// Whether a still can tell a clip's lens: not when the two name different
// serials, nor when the clip is of another known model than the Air 3S, nor
// when the still is (a panorama of another drone says nothing of this one).
bool sameCamera(const LensCameraOf& still, const LensCameraOf& clip) {
    // An unknown serial on either side rules nothing out; only two known, different ones do.
    if (!still.serial.empty() && !clip.serial.empty() && still.serial != clip.serial) return false;
    if (!clip.model.empty() && !Lens::isAir3S(clip.model)) return false;
    // By now a known clip model is an Air 3S. When the clip's model is unknown, the still's model
    // is not weighed at all.
    if (!clip.model.empty() && !still.model.empty() && !Lens::isAir3S(still.model)) return false;
    return true;
}

}  // namespace

// Writes the same lens texts into all the paths, batch by batch. An empty camera leaves any
// LensCamera tag in the files as it is. A batch that fails is logged and the next one goes on; the
// caller gets no result back.
void Stamper::writeLensTags(const std::string& config, const std::vector<std::string>& paths,
                            const std::string& camera, const std::string& adapter, const std::string& basis) const {
    for (std::size_t start = 0; start < paths.size(); start += kWriteBatch) {
        // The last batch takes what is left: 320 paths go as 150, 150 and 20.
        const std::vector<std::string> batch(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                             paths.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(paths.size(), start + kWriteBatch)));
        std::uint64_t bytes = 0;
        for (const std::string& p : batch) bytes += sizeOf(p);
        // The allowance grows with the data, since exiftool rewrites whole files: 4 GB gives 500 +
        // 60 = 560, while 240 MB would give 30 + 60 = 90 and is raised to 120.
        const double timeout = std::max(static_cast<double>(bytes) / 8'000'000 + 60, 120.0);
        const NotesFolder notes;
        const std::optional<std::string> errors = notes.file("errors");
        // exiftool accepts -config only as the first option, so these two must stay at the front.
        std::vector<std::string> args = {"-config", config};
        if (!camera.empty()) args.push_back("-XMP-bw:LensCamera=" + camera);
        args.push_back("-XMP-bw:LensAdapter=" + adapter);
        args.push_back("-XMP-bw:LensBasis=" + basis);
        // With -efile exiftool lists the files it had errors with, which lets the check below tell
        // them from the rest of the batch. Without a notes file the check has to do with the run's
        // own output.
        if (errors) args.insert(args.end(), {"-efile", *errors});
        args.insert(args.end(), {"-m", "-overwrite_original"});
        const ProcessResult r = run(args, batch, timeout);
        const WriteCheck check = WriteCheck::ofRun(r, batch, NotesFolder::take(errors));
        // The run's reader keeps its read of the files tagged.
        if (exif)
            for (const std::string& p : check.landed) exif->noteWritten(p, {});
        // Both tests are needed: unwritable files are counted apart from missed ones, and either
        // kind means untagged files to report.
        if (check.complete() && check.unwritable.empty()) continue;
        for (const std::string& p : check.missed) removeExiftoolTemp(p);
        missed(check.missed, check.cause);
        const std::size_t untagged = check.missed.size() + check.unwritable.size();
        const std::string why = check.cause.empty() ? WriteCheck::causeOf(r) : check.cause;
        if (untagged == batch.size()) {
            say("LENS \u26a0  a batch of " + std::to_string(batch.size()) + " file(s) was not tagged: " + why, "info");
        } else {
            say("LENS \u26a0  " + std::to_string(untagged) + " of " + std::to_string(batch.size()) +
                    " file(s) of a batch were not tagged: " + why,
                "info");
        }
    }
}

// Reads the stills, tags those whose lens is recognised, then infers the lens of the clips from
// stills taken near them, and ends with one summary line and one event. Clips have no other source
// of lens knowledge here, so a folder without stills gives an empty report with nothing logged.
LensReport Stamper::stampLens(const std::string& localDCIM) const {
    std::vector<std::string> stillPaths, videoPaths;
    for (const WalkedFile& f : FileWalk::sortedByPath(FileWalk::regularFiles(absoluteFolder(localDCIM)))) {
        std::string ext = ASCII::lowercased(f.suffix());
        // Drops the leading dot, so ".JPG" is compared as "jpg".
        if (!ext.empty()) ext.erase(0, 1);
        if (ext == "dng" || ext == "jpg" || ext == "jpeg") stillPaths.push_back(f.path());
        if (ext == "mp4" || ext == "mov") videoPaths.push_back(f.path());
    }
    if (stillPaths.empty()) return {};
    const std::optional<std::string> config = CardSidecars::writeConfig();
    if (!config) return {};

    // Read every still: focal length, model, capture time and camera serial.
    std::vector<ReadStill> read;
    // Stills of one lens get identical tags, so grouping them lets one command serve many files.
    std::map<LensIdentity, std::vector<std::string>> byLens;
    std::map<std::string, int> focalCounts;
    for (std::size_t start = 0; start < stillPaths.size(); start += kReadBatch) {
        const std::vector<std::string> batch(
            stillPaths.begin() + static_cast<std::ptrdiff_t>(start),
            stillPaths.begin() + static_cast<std::ptrdiff_t>(std::min(stillPaths.size(), start + kReadBatch)));
        // With -n the focal length comes as a plain number such as 8.7 and not as "8.7 mm", which
        // the number reading below relies on.
        const ProcessResult r =
            run({"-j", "-n", "-m", "-FocalLength", "-Model", "-DateTimeOriginal", "-SerialNumber"}, batch, 120);
        const std::optional<JSONValue> parsed = JSONValue::parse(r.stdoutText);
        const JSONArray* objects = parsed ? parsed->arrayValue() : nullptr;
        if (!objects) continue;
        // One odd element drops the whole batch; after this test each element can be taken as an
        // object without asking again.
        if (std::any_of(objects->begin(), objects->end(), [](const JSONValue& v) { return !v.isObject(); })) continue;
        for (const JSONValue& value : *objects) {
            const JSONObject& o = *value.objectValue();
            const JSONValue* source = o.get("SourceFile");
            if (!source || !source->isString()) continue;
            const std::string file = *source->stringValue();
            double focal = 0;
            if (const JSONValue* f = o.get("FocalLength")) {
                // A focal length without decimals may parse as a whole number, so both forms are
                // tried. A missing one stays 0.
                if (const auto d = f->doubleValue()) focal = *d;
                else if (const auto i = f->intValue()) focal = static_cast<double>(*i);
            }
            const JSONValue* model = o.get("Model");
            const std::optional<LensIdentity> lens =
                Lens::classify(model && model->isString() ? *model->stringValue() : "", focal);
            const JSONValue* date = o.get("DateTimeOriginal");
            if (date && date->isString()) {
                if (const auto wall = LensPlan::wallSeconds(*date->stringValue())) {
                    std::string upper = file;
                    // Upper-cased so that the folder is found in any spelling. The slashes ask for
                    // the full folder name: "/x/Panorama/a.jpg" counts as a panorama,
                    // "/x/100_PANORAMA/a.jpg" does not.
                    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
                    // Kept even when no lens was recognised: the inference also looks at
                    // panoramas, which count by their folder and time.
                    read.push_back({LensStill{PathText::lastComponent(file), *wall, lens,
                                              upper.find("/PANORAMA/") != std::string::npos},
                                    {textOf(o.get("SerialNumber")), model && model->isString() ? *model->stringValue() : ""}});
                }
            }
            // Outside the date test on purpose: a still without a capture time teaches nothing
            // about clips but can be tagged and counted.
            if (lens) {
                byLens[*lens].push_back(file);
                ++focalCounts[Lens::focalText(*lens)];
            }
        }
    }

    LensReport report;
    for (const auto& [lens, paths] : byLens) {
        // Counts the stills recognised, whether or not the write that follows lands.
        report.stills += static_cast<int>(paths.size());
        writeLensTags(*config, paths, Lens::camera(lens), Lens::adapter(lens), kStillBasis);
    }

    // The clips' own cameras, where known: a clip of another camera than a
    // still's learns nothing from that still.
    std::vector<std::pair<std::string, double>> clips;
    for (const std::string& path : videoPaths) {
        // A clip's time comes from its file name alone; a clip whose name gives none is left out
        // of the inference.
        if (const auto wall = LensPlan::wallSecondsFromName(PathText::lastComponent(path))) clips.emplace_back(path, *wall);
    }
    std::map<std::string, LensCameraOf> clipCameras;
    for (std::size_t start = 0; start < clips.size(); start += kReadBatch) {
        std::vector<std::string> batch;
        for (std::size_t i = start; i < std::min(clips.size(), start + kReadBatch); ++i)
            batch.push_back(clips[i].first);
        const ProcessResult r = run({"-j", "-n", "-m", "-SerialNumber", "-Model"}, batch, 120);
        const std::optional<JSONValue> parsed = JSONValue::parse(r.stdoutText);
        // When a batch cannot be read, its clips keep an empty serial and model, and sameCamera
        // then lets every still speak for them.
        if (const JSONArray* objects = parsed ? parsed->arrayValue() : nullptr) {
            for (const JSONValue& value : *objects) {
                const JSONObject* o = value.objectValue();
                const JSONValue* source = o ? o->get("SourceFile") : nullptr;
                if (source && source->isString())
                    clipCameras[*source->stringValue()] = {textOf(o->get("SerialNumber")), textOf(o->get("Model"))};
            }
        }
    }

    std::map<std::string, std::vector<std::string>> byKey;
    std::vector<std::string> keyOrder;
    for (const auto& [path, wall] : clips) {
        // Adds an empty camera for a clip that exiftool did not report, so the lookup cannot fail.
        const LensCameraOf& camera = clipCameras[path];
        std::vector<LensStill> stills;
        for (const ReadStill& s : read)
            if (sameCamera(s.camera, camera)) stills.push_back(s.still);
        const LensPlan::VideoVerdict verdict = LensPlan::infer(wall, stills);
        // Packs camera, adapter and basis into one text with bars between them, so that clips with
        // the same verdict share a write.
        std::string key;
        if (const auto* from = std::get_if<LensPlan::FromStill>(&verdict)) {
            // The distance is split into minutes and seconds: 135 seconds become "2 min 15 s".
            key = Lens::camera(from->lens) + "|" + Lens::adapter(from->lens) + "|Inferred from " + from->from + " (" +
                  Lens::focalText(from->lens) + "), taken " + std::to_string(from->secondsAway / 60) + " min " +
                  std::to_string(from->secondsAway % 60) + " s from this clip";
            ++report.videosInferred;
            if (from->lens == LensIdentity::wideWithAdapter) report.adapterSeen = true;
        } else if (const auto* pano = std::get_if<LensPlan::NoAdapter>(&verdict)) {
            // The leading bar leaves the camera empty, because a panorama tells only that the
            // adapter was off. Minutes are cut, not rounded: 119 seconds give 1.
            key = "|none|Inferred: panorama " + pano->panoName + " shot " + std::to_string(pano->secondsBefore / 60) +
                  " min before (panoramas are disabled with the wide-angle adapter)";
            ++report.videosNoAdapter;
        } else {
            // A clip without a verdict gets no tags and is not counted.
            continue;
        }
        // Remembers the keys as first met, so the writes follow the clips' path order and not the
        // alphabetical order of the map.
        if (byKey.find(key) == byKey.end()) keyOrder.push_back(key);
        byKey[key].push_back(path);
    }
    for (const std::string& key : keyOrder) {
        // Only the first two bars divide the key, so a bar in a still's name stays within the
        // basis. "|none|Inferred" splits into an empty camera, "none" and "Inferred".
        const std::size_t first = key.find('|');
        const std::size_t second = key.find('|', first + 1);
        writeLensTags(*config, byKey[key], key.substr(0, first), key.substr(first + 1, second - first - 1),
                      key.substr(second + 1));
    }
    // The adapter counts as seen from a tagged still too, not just from an inferred clip.
    if (byLens.count(LensIdentity::wideWithAdapter)) report.adapterSeen = true;

    std::vector<std::pair<std::string, int>> ordered(focalCounts.begin(), focalCounts.end());
    // The most frequent lens comes first, and equal counts fall back to text order so that the
    // result is the same every time.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return UnicodeText::lessThan(a.first, b.first);
    });
    for (const auto& [text, count] : ordered) report.focalTexts.push_back(text);

    std::vector<std::string> items;
    std::vector<std::string> texts;
    // The summary lists the lenses by text, unlike the report, which lists them by count.
    for (const auto& [text, count] : focalCounts) texts.push_back(text);
    std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return UnicodeText::lessThan(a, b);
    });
    for (const std::string& text : texts) items.push_back(std::to_string(focalCounts[text]) + " still(s) " + text);
    if (report.videosInferred >= 1) items.push_back(std::to_string(report.videosInferred) + " clip(s) inferred");
    if (report.videosNoAdapter >= 1) {
        items.push_back(std::to_string(report.videosNoAdapter) +
                        " clip(s) inferred without adapter (panorama shot before)");
    }
    std::string summary;
    for (const std::string& item : items) summary += (summary.empty() ? "" : ", ") + item;
    // Without any item the log line says "no Air 3S stills", while the event below carries the
    // empty summary.
    say("LENS \u2713  " + (summary.empty() ? std::string("no Air 3S stills") : summary), "ok");
    record("lens_stamp", {{"dcim", PathText::lastComponent(localDCIM)},
                          {"summary", summary},
                          {"clips_inferred", report.videosInferred},
                          {"clips_no_adapter", report.videosNoAdapter}});
    return report;
}

}  // namespace ferrow
