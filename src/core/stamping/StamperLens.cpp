// Lens stamping of a verified copy: Air 3S stills by their focal length,
// and the clips shot near them.

#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "foundation/SideBySide.hpp"
#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"
#include "stamping/Stamper.hpp"
#include "stamping/BwNamespace.hpp"
#include "stamping/LensPlan.hpp"

namespace ferrow {

namespace {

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

// A camera as a file names it: serial and model, each empty when unknown.
struct LensCameraOf {
    std::string serial;
    std::string model;
};

struct ReadStill {
    LensStill still;
    LensCameraOf camera;  // the still's camera, as far as it says
};

// Whether a still can tell a clip's lens: not when the two name different
// serials, nor when the clip is of another known model than the Air 3S, nor
// when the still is (a panorama of another drone says nothing of this one).
bool sameCamera(const LensCameraOf& still, const LensCameraOf& clip) {
    if (!still.serial.empty() && !clip.serial.empty() && still.serial != clip.serial) return false;
    if (!clip.model.empty() && !Lens::isAir3S(clip.model)) return false;
    if (!clip.model.empty() && !still.model.empty() && !Lens::isAir3S(still.model)) return false;
    return true;
}

}  // namespace

LensReport Stamper::stampLens(const std::string& localDCIM) const {
    auto report = std::make_shared<LensReport>();
    StepPlan plan = planLens(localDCIM, report, {});
    settle({&plan}, false);
    plan.report(plan);
    return *report;
}

Stamper::StepPlan Stamper::planLens(const std::string& localDCIM, std::shared_ptr<LensReport> reportOut,
                                    const PlannedCamera& planned, const FolderPaths& folderPaths) const {
    StepPlan plan;
    plan.report = [](StepPlan&) {};
    std::vector<std::string> stillPaths, videoPaths;
    for (const WalkedFile& f : stampedFiles(localDCIM)) {
        std::string ext = ASCII::lowercased(f.suffix());
        if (!ext.empty()) ext.erase(0, 1);
        if (ext == "dng" || ext == "jpg" || ext == "jpeg") stillPaths.push_back(f.path());
        if (ext == "mp4" || ext == "mov") videoPaths.push_back(f.path());
    }
    if (stillPaths.empty()) return plan;
    const std::optional<std::string> config = CardSidecars::writeConfig();
    if (!config) return plan;
    // What identity writes into a file that lacks it reads as the file's
    // own, as it would once identity's write is in.
    const auto cameraOf = [&planned](const std::string& path, std::string serial, std::string model) {
        if (const auto p = planned ? planned(path) : std::nullopt) {
            if (DeviceText::trimmed(serial).empty()) serial = p->first;
            if (DeviceText::trimmed(model).empty()) model = p->second;
        }
        return LensCameraOf{std::move(serial), std::move(model)};
    };
    const auto panorama = [](const std::string& path) {
        return ASCII::uppercased(path).find("/PANORAMA/") != std::string::npos;
    };
    // Only a still of an Air 3S has a lens to tell, and of the others only a
    // panorama's time tells anything of the clips. The run's one read knows
    // each still's camera: the other stills are not read again.
    if (exif) {
        exif->prefetch(stillPaths);
        std::erase_if(stillPaths, [&](const std::string& path) {
            if (panorama(path)) return false;
            const std::optional<JSONObject> known = exif->record(path);
            if (!known) return false;
            const JSONValue* model = known->get("Model");
            return !Lens::isAir3S(cameraOf(path, "", model && model->isString() ? *model->stringValue() : "").model);
        });
    }

    // Read the stills: focal length, model, capture time and camera serial.
    std::vector<ReadStill> read;
    std::map<LensIdentity, std::vector<std::string>> byLens;
    std::map<std::string, int> focalCounts;
    // The batches go side by side to the writer's workers, each worker a
    // share; their answers are taken in the batches' order.
    const std::size_t workers = static_cast<std::size_t>(std::max(1, writer ? writer->workers() : 1));
    const std::size_t per = std::max<std::size_t>(1, std::min(kReadBatch, (stillPaths.size() + workers - 1) / workers));
    std::vector<ProcessResult> answers((stillPaths.size() + per - 1) / per);
    SideBySide::each(answers.size(), static_cast<int>(workers), [&](std::size_t b) {
        const std::size_t start = b * per;
        const std::vector<std::string> batch(
            stillPaths.begin() + static_cast<std::ptrdiff_t>(start),
            stillPaths.begin() + static_cast<std::ptrdiff_t>(std::min(stillPaths.size(), start + per)));
        answers[b] = run({"-j", "-n", "-m", "-FocalLength", "-Model", "-DateTimeOriginal", "-SerialNumber"}, batch, 120);
    });
    for (const ProcessResult& r : answers) {
        const std::optional<JSONValue> parsed = JSONValue::parse(r.stdoutText);
        const JSONArray* objects = parsed ? parsed->arrayValue() : nullptr;
        if (!objects) continue;
        if (std::any_of(objects->begin(), objects->end(), [](const JSONValue& v) { return !v.isObject(); })) continue;
        for (const JSONValue& value : *objects) {
            const JSONObject& o = *value.objectValue();
            const JSONValue* source = o.get("SourceFile");
            if (!source || !source->isString()) continue;
            const std::string file = *source->stringValue();
            double focal = 0;
            if (const JSONValue* f = o.get("FocalLength")) {
                if (const auto d = f->doubleValue()) focal = *d;
                else if (const auto i = f->intValue()) focal = static_cast<double>(*i);
            }
            const JSONValue* modelValue = o.get("Model");
            const LensCameraOf camera = cameraOf(
                file, textOf(o.get("SerialNumber")), modelValue && modelValue->isString() ? *modelValue->stringValue() : "");
            const std::optional<LensIdentity> lens = Lens::classify(camera.model, focal);
            // A still with no lens that is no panorama never decides a
            // clip's lens: left out.
            const JSONValue* date = o.get("DateTimeOriginal");
            const bool pano = panorama(file);
            if (date && date->isString() && (lens || pano)) {
                if (const auto wall = LensPlan::wallSeconds(*date->stringValue()))
                    read.push_back({LensStill{PathText::lastComponent(file), *wall, lens, pano}, camera});
            }
            if (lens) {
                byLens[*lens].push_back(file);
                ++focalCounts[Lens::focalText(*lens)];
            }
        }
    }

    LensReport& report = *reportOut;
    report = LensReport{};
    // The writes, in batches of the lens step's own: a batch whose files
    // were not all tagged is said in a line of its own.
    const auto state = std::make_shared<std::vector<std::vector<std::size_t>>>();
    const auto tag = [&](const std::vector<std::string>& paths, const std::string& camera, const std::string& adapter,
                         const std::string& basis) {
        auto args = std::make_shared<std::vector<std::string>>();
        if (!camera.empty()) args->push_back("-XMP-bw:LensCamera=" + camera);
        args->push_back("-XMP-bw:LensAdapter=" + adapter);
        args->push_back("-XMP-bw:LensBasis=" + basis);
        const auto configArgs = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"-config", *config});
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (i % kWriteBatch == 0) state->emplace_back();
            state->back().push_back(plan.wants.size());
            Want want;
            want.file = folderPaths.of(paths[i]);
            want.config = configArgs;
            want.arguments = args;
            plan.wants.push_back(std::move(want));
        }
    };
    for (const auto& [lens, paths] : byLens) {
        report.stills += static_cast<int>(paths.size());
        tag(paths, Lens::camera(lens), Lens::adapter(lens), kStillBasis);
    }

    // The clips' own cameras, where known: a clip of another camera than a
    // still's learns nothing from that still.
    // Without a still that can tell a lens, no clip learns one: the clips'
    // cameras are not needed.
    std::vector<std::pair<std::string, double>> clips;
    if (read.empty()) videoPaths.clear();
    for (const std::string& path : videoPaths) {
        if (const auto wall = LensPlan::wallSecondsFromName(PathText::lastComponent(path))) clips.emplace_back(path, *wall);
    }
    // From the run's one read where it has the clip, else read here.
    std::map<std::string, LensCameraOf> clipCameras;
    std::vector<std::string> unread;
    if (exif) {
        std::vector<std::string> paths;
        for (const auto& [path, wall] : clips) paths.push_back(path);
        exif->prefetch(paths);
    }
    for (const auto& [path, wall] : clips) {
        const std::optional<JSONObject> known = exif ? exif->record(path) : std::nullopt;
        if (known) clipCameras[path] = cameraOf(path, textOf(known->get("SerialNumber")), textOf(known->get("Model")));
        else unread.push_back(path);
    }
    for (std::size_t start = 0; start < unread.size(); start += kReadBatch) {
        const std::vector<std::string> batch(
            unread.begin() + static_cast<std::ptrdiff_t>(start),
            unread.begin() + static_cast<std::ptrdiff_t>(std::min(unread.size(), start + kReadBatch)));
        const ProcessResult r = run({"-j", "-n", "-m", "-SerialNumber", "-Model"}, batch, 120);
        const std::optional<JSONValue> parsed = JSONValue::parse(r.stdoutText);
        if (const JSONArray* objects = parsed ? parsed->arrayValue() : nullptr) {
            for (const JSONValue& value : *objects) {
                const JSONObject* o = value.objectValue();
                const JSONValue* source = o ? o->get("SourceFile") : nullptr;
                if (source && source->isString())
                    clipCameras[*source->stringValue()] =
                        cameraOf(*source->stringValue(), textOf(o->get("SerialNumber")), textOf(o->get("Model")));
            }
        }
    }

    std::map<std::string, std::vector<std::string>> byKey;
    std::vector<std::string> keyOrder;
    for (const auto& [path, wall] : clips) {
        const LensCameraOf& camera = clipCameras[path];
        std::vector<LensStill> stills;
        for (const ReadStill& s : read)
            if (sameCamera(s.camera, camera)) stills.push_back(s.still);
        const LensPlan::VideoVerdict verdict = LensPlan::infer(wall, stills);
        std::string key;
        if (const auto* from = std::get_if<LensPlan::FromStill>(&verdict)) {
            key = Lens::camera(from->lens) + "|" + Lens::adapter(from->lens) + "|Inferred from " + from->from + " (" +
                  Lens::focalText(from->lens) + "), taken " + std::to_string(from->secondsAway / 60) + " min " +
                  std::to_string(from->secondsAway % 60) + " s from this clip";
            ++report.videosInferred;
            if (from->lens == LensIdentity::wideWithAdapter) report.adapterSeen = true;
        } else if (const auto* pano = std::get_if<LensPlan::NoAdapter>(&verdict)) {
            key = "|none|Inferred: panorama " + pano->panoName + " shot " + std::to_string(pano->secondsBefore / 60) +
                  " min before (panoramas are disabled with the wide-angle adapter)";
            ++report.videosNoAdapter;
        } else {
            continue;
        }
        if (byKey.find(key) == byKey.end()) keyOrder.push_back(key);
        byKey[key].push_back(path);
    }
    for (const std::string& key : keyOrder) {
        const std::size_t first = key.find('|');
        const std::size_t second = key.find('|', first + 1);
        tag(byKey[key], key.substr(0, first), key.substr(first + 1, second - first - 1), key.substr(second + 1));
    }
    if (byLens.count(LensIdentity::wideWithAdapter)) report.adapterSeen = true;

    std::vector<std::pair<std::string, int>> ordered(focalCounts.begin(), focalCounts.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return UnicodeText::lessThan(a.first, b.first);
    });
    for (const auto& [text, count] : ordered) report.focalTexts.push_back(text);

    std::vector<std::string> items;
    std::vector<std::string> texts;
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
    plan.report = [this, state, summary, localDCIM, reportOut](StepPlan& settled) {
        const LensReport& report = *reportOut;
        for (const std::vector<std::size_t>& batch : *state) {
            std::vector<std::string> untagged;
            std::string why;
            for (const std::size_t i : batch) {
                const Want& w = settled.wants[i];
                if (w.done) continue;
                untagged.push_back(w.path());
                // Each file with its own cause.
                if (!w.result.unwritable) missed({w.path()}, w.result.cause);
                if (why.empty()) why = w.result.cause;
            }
            if (untagged.empty()) continue;
            if (untagged.size() == batch.size()) {
                say("LENS \u26a0  a batch of " + std::to_string(batch.size()) + " file(s) was not tagged: " + why, "info");
            } else {
                say("LENS \u26a0  " + std::to_string(untagged.size()) + " of " + std::to_string(batch.size()) +
                        " file(s) of a batch were not tagged: " + why,
                    "info");
            }
        }
        say("LENS \u2713  " + (summary.empty() ? std::string("no Air 3S stills") : summary), "ok");
        record("lens_stamp", {{"dcim", PathText::lastComponent(localDCIM)},
                              {"summary", summary},
                              {"clips_inferred", report.videosInferred},
                              {"clips_no_adapter", report.videosNoAdapter}});
    };
    return plan;
}

}  // namespace ferrow
