/*
 * Plans lens tags for a folder's stills and clips, then reports which were written. The stills are
 * read first and grouped by lens; the clips follow, because their lens is inferred from the stills
 * kept in read_. What only planning needs is dropped at its end, while batches_ and summary_ stay
 * for the report, which finds each want by its index in the plan. Both only grow, and the planned
 * cameras are let go after planning, so one object serves one plan followed by its report.
 */
#include "stamping/LensStep.hpp"

#include <algorithm>

#include "foundation/ASCII.hpp"
#include "foundation/PathText.hpp"
#include "foundation/SideBySide.hpp"
#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"
#include "stamping/BwNamespace.hpp"

namespace ferrow {

namespace {

// The most paths one read call is given.
constexpr std::size_t kLensReadBatch = 200;
// Groups wants for the report's lines; it does not itself split the writes.
constexpr std::size_t kLensWriteBatch = 150;
// The basis written into each still; a clip's basis names the still or panorama it was inferred
// from instead.
const char* const kStillBasis = "Real EXIF focal length (Air 3S: 8.7 mm wide, 19.4 mm tele, 6.5 mm wide + adapter)";

// A tag as text: a JSON text as it is, a whole number in decimal; "" else.
std::string lensTextOf(const JSONValue* value) {
    // ExifTool's JSON can give a serial made of digits as a bare number, so whole numbers are
    // taken as well as texts.
    if (!value) return "";
    if (const std::string* s = value->stringValue()) return *s;
    if (const auto i = value->intValue()) return std::to_string(*i);
    return "";
}

std::string lensStringOf(const JSONValue* value) {
    return value && value->isString() ? *value->stringValue() : "";
}

}  // namespace

LensStep::LensStep(StampTools tools, std::string localDCIM, PlannedCamera planned)
    : StampStep(std::move(tools), std::move(localDCIM)), planned_(std::move(planned)) {}

// An empty serial or model rules nothing out: a still and a clip that both name nothing pass as
// one camera. Two known serials that differ settle it before the models are looked at.
bool LensStep::sameCamera(const Camera& still, const Camera& clip) {
    if (!still.serial.empty() && !clip.serial.empty() && still.serial != clip.serial) return false;
    if (!clip.model.empty() && !Lens::isAir3S(clip.model)) return false;
    if (!clip.model.empty() && !still.model.empty() && !Lens::isAir3S(still.model)) return false;
    return true;
}

// The slashes on both sides make this match a whole folder name, in any ASCII case; a file called
// panorama.jpg elsewhere does not count.
bool LensStep::panorama(const std::string& path) {
    return ASCII::uppercased(path).find("/PANORAMA/") != std::string::npos;
}

// What the file itself says wins, and serial and model are filled in separately, so a file with
// only a model can still gain a serial. The callback is tested first because calling an empty
// std::function throws.
LensStep::Camera LensStep::cameraOf(const std::string& path, std::string serial, std::string model) const {
    if (const auto p = planned_ ? planned_(path) : std::nullopt) {
        if (DeviceText::trimmed(serial).empty()) serial = p->first;
        if (DeviceText::trimmed(model).empty()) model = p->second;
    }
    return Camera{std::move(serial), std::move(model)};
}

// tagAll returns from several places; the wrapper lets go of the callback after each of them.
StepPlan LensStep::plan(const FolderPaths& paths) {
    StepPlan planned = tagAll(paths);
    // What another step plans is known only while this one plans.
    planned_ = {};
    return planned;
}

StepPlan LensStep::tagAll(const FolderPaths& paths) {
    std::vector<std::string> stillPaths, videoPaths;
    for (const WalkedFile& f : StampTools::stampedFiles(localDCIM_)) {
        std::string ext = ASCII::lowercased(f.suffix());
        if (!ext.empty()) ext.erase(0, 1);
        if (ext == "dng" || ext == "jpg" || ext == "jpeg") stillPaths.push_back(f.path());
        if (ext == "mp4" || ext == "mov") videoPaths.push_back(f.path());
    }
    // Clips alone give nothing to infer from. Returning before tagging_ is set also keeps report()
    // silent, here and when there is no configuration.
    if (stillPaths.empty()) return {};
    const std::optional<std::string> config = CardSidecars::writeConfig();
    if (!config) return {};
    config_ = *config;
    // From here on report() speaks, even if no still turns out to have a lens.
    tagging_ = true;
    dropOtherCameras(stillPaths);
    readStills(stillPaths);

    StepPlan planned;
    report_ = LensReport{};
    for (const auto& [lens, files] : byLens_) {
        report_.stills += static_cast<int>(files.size());
        tag(planned, paths, files, Lens::camera(lens), Lens::adapter(lens), kStillBasis);
    }
    // Without a still that can tell a lens, no clip learns one: the clips'
    // cameras are not needed.
    std::vector<TimedClip> clips;
    if (read_.empty()) videoPaths.clear();
    for (const std::string& path : videoPaths) {
        // A clip whose name tells no time cannot be set against the stills and is left out.
        if (const auto wall = LensPlan::wallSecondsFromName(PathText::lastComponent(path))) clips.emplace_back(path, *wall);
    }
    inferClips(planned, paths, clips);
    // byLens_ gains a key only along with a file, so the key's presence is proof enough.
    // inferClips may have set the flag already.
    if (byLens_.count(LensIdentity::wideWithAdapter)) report_.adapterSeen = true;
    // Needs the focal counts and the clip counts, so it runs after inferClips and before
    // focalCounts_ is emptied.
    summarize();
    std::vector<ReadStill>().swap(read_);  // an emptied list would keep its room
    byLens_ = {};
    focalCounts_ = {};
    return planned;
}

void LensStep::dropOtherCameras(std::vector<std::string>& stills) const {
    const auto& exif = tools_.reader();
    // Without a reader every still is kept, and classify() sorts out the other models after the
    // read.
    if (!exif) return;
    exif->prefetch(stills);
    std::erase_if(stills, [&](const std::string& path) {
        if (panorama(path)) return false;
        const std::optional<JSONObject> known = exif->record(path);
        // A still the reader has no record of is kept, to be read with the rest. One whose record
        // names no model is dropped, unless a planned model makes it an Air 3S.
        if (!known) return false;
        return !Lens::isAir3S(cameraOf(path, "", lensStringOf(known->get("Model"))).model);
    });
}

void LensStep::readStills(const std::vector<std::string>& stills) {
    // The batches go side by side to the writer's workers, each worker a
    // share; their answers are taken in the batches' order.
    const std::size_t workers = static_cast<std::size_t>(std::max(1, tools_.workers()));
    // An even share per worker, rounded up and capped. 1000 stills on 4 workers would be 250 each,
    // so 200, in 5 batches; 90 stills give 23 each, in 4 batches. The lower bound of 1 keeps the
    // next division valid when no still is left.
    const std::size_t per = std::max<std::size_t>(1, std::min(kLensReadBatch, (stills.size() + workers - 1) / workers));
    std::vector<ProcessResult> answers((stills.size() + per - 1) / per);
    // Each task writes only its own slot of answers, which has its full size beforehand, so no
    // lock is needed.
    SideBySide::each(answers.size(), static_cast<int>(workers), [&](std::size_t b) {
        const std::size_t start = b * per;
        const std::vector<std::string> batch(
            stills.begin() + static_cast<std::ptrdiff_t>(start),
            stills.begin() + static_cast<std::ptrdiff_t>(std::min(stills.size(), start + per)));
        // With -n the focal length comes as a number such as 8.7, not as text with a unit.
        answers[b] =
            tools_.run({"-j", "-n", "-m", "-FocalLength", "-Model", "-DateTimeOriginal", "-SerialNumber"}, batch, 120);
    });
    // Back on one thread, since takeStill changes the members. The order matters too: infer()
    // keeps the first of two equally near stills, so a fixed order gives the same witness on each
    // run.
    for (const ProcessResult& r : answers) {
        const std::optional<JSONValue> parsed = JSONValue::parse(r.stdoutText);
        const JSONArray* objects = parsed ? parsed->arrayValue() : nullptr;
        if (!objects) continue;
        // One entry that is no object discards the whole batch's answer, so its stills get no
        // tags.
        if (std::any_of(objects->begin(), objects->end(), [](const JSONValue& v) { return !v.isObject(); })) continue;
        for (const JSONValue& value : *objects) takeStill(*value.objectValue());
    }
}

void LensStep::takeStill(const JSONObject& o) {
    const JSONValue* source = o.get("SourceFile");
    if (!source || !source->isString()) return;
    const std::string file = *source->stringValue();
    // Stays 0 when the tag is missing or no number, which classify() matches to no lens.
    double focal = 0;
    if (const JSONValue* f = o.get("FocalLength")) {
        if (const auto d = f->doubleValue()) focal = *d;
        else if (const auto i = f->intValue()) focal = static_cast<double>(*i);
    }
    const Camera camera = cameraOf(file, lensTextOf(o.get("SerialNumber")), lensStringOf(o.get("Model")));
    const std::optional<LensIdentity> lens = Lens::classify(camera.model, focal);
    // A still with no lens that is no panorama never decides a clip's lens:
    // left out.
    const JSONValue* date = o.get("DateTimeOriginal");
    const bool pano = panorama(file);
    if (date && date->isString() && (lens || pano)) {
        if (const auto wall = LensPlan::wallSeconds(*date->stringValue()))
            read_.push_back({LensStill{PathText::lastComponent(file), *wall, lens, pano}, camera});
    }
    // Apart from the date: a still with a lens but no readable time is tagged all the same, though
    // it can tell no clip anything. A panorama with a lens is tagged as well.
    if (lens) {
        byLens_[*lens].push_back(file);
        ++focalCounts_[Lens::focalText(*lens)];
    }
}

// All files of one call share a single argument list, so it must not be changed for one file
// alone. An empty camera leaves LensCamera out of the write.
void LensStep::tag(StepPlan& planned, const FolderPaths& paths, const std::vector<std::string>& files,
                   const std::string& camera, const std::string& adapter, const std::string& basis) {
    auto args = std::make_shared<std::vector<std::string>>();
    if (!camera.empty()) args->push_back("-XMP-bw:LensCamera=" + camera);
    args->push_back("-XMP-bw:LensAdapter=" + adapter);
    args->push_back("-XMP-bw:LensBasis=" + basis);
    // ExifTool takes -config only at the start of its command line, so it travels apart from the
    // tag arguments.
    const auto configArgs = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"-config", config_});
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Index 0 opens a batch too, so no batch mixes files of two calls: 320 files make 150, 150
        // and 20. The index stored is the place the want is about to take in the plan.
        if (i % kLensWriteBatch == 0) batches_.emplace_back();
        batches_.back().push_back(planned.wants.size());
        Want want;
        want.file = paths.of(files[i]);
        want.config = configArgs;
        want.arguments = args;
        planned.wants.push_back(std::move(want));
    }
}

// From the run's one read where it has the clip, else read here.
std::map<std::string, LensStep::Camera> LensStep::clipCameras(const std::vector<TimedClip>& clips) const {
    std::map<std::string, Camera> cameras;
    std::vector<std::string> unread;
    const auto& exif = tools_.reader();
    if (exif) {
        std::vector<std::string> paths;
        for (const auto& [path, wall] : clips) paths.push_back(path);
        exif->prefetch(paths);
    }
    for (const auto& [path, wall] : clips) {
        const std::optional<JSONObject> known = exif ? exif->record(path) : std::nullopt;
        if (known) cameras[path] = cameraOf(path, lensTextOf(known->get("SerialNumber")), lensTextOf(known->get("Model")));
        else unread.push_back(path);
    }
    // An answer that cannot be parsed leaves its clips out of the map, and the others go on.
    // Answers are stored under SourceFile, which has to equal the clip's path for inferClips to
    // find them.
    for (std::size_t start = 0; start < unread.size(); start += kLensReadBatch) {
        const std::vector<std::string> batch(
            unread.begin() + static_cast<std::ptrdiff_t>(start),
            unread.begin() + static_cast<std::ptrdiff_t>(std::min(unread.size(), start + kLensReadBatch)));
        const ProcessResult r = tools_.run({"-j", "-n", "-m", "-SerialNumber", "-Model"}, batch, 120);
        const std::optional<JSONValue> parsed = JSONValue::parse(r.stdoutText);
        const JSONArray* objects = parsed ? parsed->arrayValue() : nullptr;
        if (!objects) continue;
        for (const JSONValue& value : *objects) {
            const JSONObject* o = value.objectValue();
            const JSONValue* source = o ? o->get("SourceFile") : nullptr;
            if (source && source->isString())
                cameras[*source->stringValue()] =
                    cameraOf(*source->stringValue(), lensTextOf(o->get("SerialNumber")), lensTextOf(o->get("Model")));
        }
    }
    return cameras;
}

void LensStep::inferClips(StepPlan& planned, const FolderPaths& paths, const std::vector<TimedClip>& clips) {
    std::map<std::string, Camera> cameras = clipCameras(clips);
    std::map<std::string, std::vector<std::string>> byKey;
    std::vector<std::string> keyOrder;
    for (const auto& [path, wall] : clips) {
        // A clip without an entry gets an empty camera here, which sameCamera() matches with any
        // still.
        const Camera& camera = cameras[path];
        std::vector<LensStill> stills;
        for (const ReadStill& s : read_)
            if (sameCamera(s.camera, camera)) stills.push_back(s.still);
        const LensPlan::VideoVerdict verdict = LensPlan::infer(wall, stills);
        std::string key;
        if (const auto* from = std::get_if<LensPlan::FromStill>(&verdict)) {
            // The key is both the group and its tags, as camera|adapter|basis. Clips with the same
            // three texts share one call of tag(). A still 125 s away reads as 2 min 5 s.
            key = Lens::camera(from->lens) + "|" + Lens::adapter(from->lens) + "|Inferred from " + from->from + " (" +
                  Lens::focalText(from->lens) + "), taken " + std::to_string(from->secondsAway / 60) + " min " +
                  std::to_string(from->secondsAway % 60) + " s from this clip";
            ++report_.videosInferred;
            if (from->lens == LensIdentity::wideWithAdapter) report_.adapterSeen = true;
        } else if (const auto* pano = std::get_if<LensPlan::NoAdapter>(&verdict)) {
            // The camera part is empty because a panorama rules out the adapter but does not tell
            // wide from tele. Minutes are cut, not rounded: 1799 s reads as 29 min.
            key = "|none|Inferred: panorama " + pano->panoName + " shot " + std::to_string(pano->secondsBefore / 60) +
                  " min before (panoramas are disabled with the wide-angle adapter)";
            ++report_.videosNoAdapter;
        } else {
            // An unknown lens writes nothing and is not counted.
            continue;
        }
        // Keeps the keys in the order the clips first gave them, which the map would replace by
        // text order.
        if (byKey.find(key) == byKey.end()) keyOrder.push_back(key);
        byKey[key].push_back(path);
    }
    for (const std::string& key : keyOrder) {
        // Only the first two bars divide the key, so a bar in a file name stays in the basis. In
        // "Wide|none|..." they stand at 4 and 9, which makes the adapter the 4 characters from 5.
        const std::size_t first = key.find('|');
        const std::size_t second = key.find('|', first + 1);
        tag(planned, paths, byKey[key], key.substr(0, first), key.substr(first + 1, second - first - 1),
            key.substr(second + 1));
    }
}

// Uses two orders: the report's focal texts go by count, with ties by text, while the summary
// lists the counts by text alone.
void LensStep::summarize() {
    std::vector<std::pair<std::string, int>> ordered(focalCounts_.begin(), focalCounts_.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return UnicodeText::lessThan(a.first, b.first);
    });
    for (const auto& [text, count] : ordered) report_.focalTexts.push_back(text);

    std::vector<std::string> items;
    std::vector<std::string> texts;
    for (const auto& [text, count] : focalCounts_) texts.push_back(text);
    std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return UnicodeText::lessThan(a, b);
    });
    for (const std::string& text : texts) items.push_back(std::to_string(focalCounts_[text]) + " still(s) " + text);
    if (report_.videosInferred >= 1) items.push_back(std::to_string(report_.videosInferred) + " clip(s) inferred");
    if (report_.videosNoAdapter >= 1) {
        items.push_back(std::to_string(report_.videosNoAdapter) +
                        " clip(s) inferred without adapter (panorama shot before)");
    }
    for (const std::string& item : items) summary_ += (summary_.empty() ? "" : ", ") + item;
}

void LensStep::report(const StepPlan& written) {
    if (!tagging_) return;
    for (const std::vector<std::size_t>& batch : batches_) {
        std::vector<std::string> untagged;
        std::string why;
        for (const std::size_t i : batch) {
            // The written plan must hold its wants in the order they were planned, or the indices
            // point at other files.
            const Want& w = written.wants[i];
            // A file left alone on purpose is no miss.
            if (w.done || w.result.leftAlone) continue;
            untagged.push_back(w.path());
            // Each file with its own cause.
            if (!w.result.unwritable) tools_.missed({w.path()}, w.result.cause);
            // The batch's line gives only the first cause met. Files marked unwritable count in
            // that line but are not passed to missed() here.
            if (why.empty()) why = w.result.cause;
        }
        if (untagged.empty()) continue;
        if (untagged.size() == batch.size()) {
            tools_.say("LENS \u26a0  a batch of " + std::to_string(batch.size()) + " file(s) was not tagged: " + why,
                       "info");
        } else {
            tools_.say("LENS \u26a0  " + std::to_string(untagged.size()) + " of " + std::to_string(batch.size()) +
                           " file(s) of a batch were not tagged: " + why,
                       "info");
        }
    }
    tools_.say("LENS \u2713  " + (summary_.empty() ? std::string("no Air 3S stills") : summary_), "ok");
    // The event carries the summary as it is, so it is empty where the line above says there were
    // no stills.
    tools_.record("lens_stamp", {{"dcim", PathText::lastComponent(localDCIM_)},
                                 {"summary", summary_},
                                 {"clips_inferred", report_.videosInferred},
                                 {"clips_no_adapter", report_.videosNoAdapter}});
}

}  // namespace ferrow
