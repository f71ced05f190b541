// The stamper's shared conventions, identity stamping and technical
// stamping.

#include "stamping/Stamper.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "foundation/SideBySide.hpp"
#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/FFprobe.hpp"
#include "metadata/LibAV.hpp"
#include "stamping/BwNamespace.hpp"

namespace ferrow {

namespace {

using Steady = std::chrono::steady_clock;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The progress of identity resolution: quarter lines in the log and a
// status line refreshed at most twice a second.
class IdentityProgress {
public:
    IdentityProgress(std::function<void(const std::string&, const std::string&)> say,
                     std::function<void(const std::string&)> phase)
        : say_(std::move(say)), phase_(std::move(phase)), start_(Steady::now()) {}

    void operator()(int done, int total) {
        if (done < 1 || total < 1) return;
        const long long pct = static_cast<long long>(done) * 100 / total;
        if (pct >= milestone_ && done < total) {
            say_("IDENTITY \u25b6 " + std::to_string(pct) + "% \u2014 " + std::to_string(done) + " of " +
                     std::to_string(total) + " file(s) read",
                 "info");
            milestone_ = (pct / 25 + 1) * 25;
        }
        const auto now = Steady::now();
        if (done < total && refreshed_ && now - *refreshed_ < std::chrono::milliseconds(500)) return;
        refreshed_ = now;
        std::string remainder;
        if (done < total) {
            const double elapsed = std::chrono::duration<double>(now - start_).count();
            remainder = remainderText(elapsed / done * (total - done));
        }
        phase_("Please stand by \u2014 identifying the camera: " + std::to_string(done) + " of " +
               std::to_string(total) + " files (" + std::to_string(pct) + "%)" + remainder +
               ". Reading each file's serial number and model so it goes to the right folder. Card upload starts "
               "after this.");
    }

    static std::string remainderText(double remaining) {
        if (remaining >= 90) {
            return " \u00b7 about " + std::to_string(static_cast<long long>(std::ceil(remaining / 60))) + " min left";
        }
        const long long seconds = std::max(1LL, static_cast<long long>(std::llround(remaining)));
        return " \u00b7 about " + std::to_string(seconds) + " s left";
    }

private:
    std::function<void(const std::string&, const std::string&)> say_;
    std::function<void(const std::string&)> phase_;
    Steady::time_point start_;
    long long milestone_ = 25;
    std::optional<Steady::time_point> refreshed_;
};

// "-XMP:<tag>=" + value when the value is known and the file has no
// non-blank tag of that name.
void addMissing(std::vector<std::string>& out, const char* tag, const std::string& value, const TagMap* tags) {
    if (value.empty()) return;
    if (tags) {
        const auto found = tags->find(tag);
        if (found != tags->end() && !DeviceText::trimmed(found->second).empty()) return;
    }
    out.push_back(std::string("-XMP:") + tag + "=" + value);
}

}  // namespace

std::string LensReport::text() const {
    std::string out;
    for (const std::string& focal : focalTexts) {
        if (!out.empty()) out += " \u00b7 ";
        out += focal;
    }
    return out;
}

// ---- conventions -----------------------------------------------------------

std::string Stamper::absoluteFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(folder, ec);
    std::string text = ec ? folder : p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::vector<WalkedFile> Stamper::stampedFiles(const std::string& folder) {
    std::vector<WalkedFile> files = FileWalk::sortedByPath(FileWalk::regularFiles(absoluteFolder(folder)));
    std::erase_if(files, [](const WalkedFile& f) { return f.name().starts_with("._"); });
    return files;
}

const std::vector<std::string>& Stamper::stampableExts() {
    static const std::vector<std::string> exts = {".mp4", ".mov", ".osv", ".jpg",  ".jpeg", ".dng", ".raf",
                                                  ".hif", ".heif", ".heic", ".tif", ".tiff", ".lrf", ".thm"};
    return exts;
}

const std::vector<std::string>& Stamper::sidecarOnlyExts() {
    static const std::vector<std::string> exts = {".srt"};
    return exts;
}

const std::vector<std::string>& Stamper::extFlags() {
    static const std::vector<std::string> flags = {"-ext", "mp4", "-ext", "mov", "-ext", "lrf",
                                                   "-ext", "osv", "-ext", "jpg", "-ext", "jpeg",
                                                   "-ext", "dng", "-ext", "raf", "-ext", "hif"};
    return flags;
}

std::string Stamper::firstLine(const ProcessResult& result) {
    const std::string& source = result.stderrText.empty() ? result.stdoutText : result.stderrText;
    const std::vector<std::string> lines = UnicodeText::splitLines(DeviceText::trimmed(source));
    return lines.empty() ? "unknown error" : lines.front();
}

double Stamper::rewriteTimeout(const std::string& path, double floor) {
    struct stat st {};
    return rewriteTimeoutOf(::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0,
                            floor);
}

double Stamper::rewriteTimeoutOf(std::uintmax_t bytes, double floor) {
    return std::max(static_cast<double>(bytes) / 50'000'000 + 30, floor);
}

void Stamper::removeExiftoolTemp(const std::string& path) {
    const std::string temp = path + "_exiftool_tmp";
    if (fileExists(temp)) ::unlink(temp.c_str());
}

std::vector<WriteCheck::Assignment> Stamper::assignmentsOf(const std::vector<std::string>& arguments) {
    std::vector<WriteCheck::Assignment> out;
    for (const std::string& arg : arguments) {
        const std::size_t eq = arg.find('=');
        if (arg.empty() || arg.front() != '-' || eq == std::string::npos) continue;
        std::string tag = arg.substr(1, eq - 1);
        if (!tag.empty() && tag.back() == '#') tag.pop_back();
        out.push_back({std::move(tag), arg.substr(eq + 1)});
    }
    return out;
}

std::vector<WriteCheck::Assignment> Stamper::technicalAssignments(const VideoMeta& meta) {
    std::vector<WriteCheck::Assignment> out;
    const auto add = [&out](const char* tag, const std::string& value) {
        if (!value.empty()) out.push_back({tag, value});
    };
    add("XMP-xmpDM:VideoCompressor", meta.videoCodec);
    // "3840x2160": a struct of width, height and unit.
    if (const std::size_t x = meta.frameSize.find('x'); x != std::string::npos && x > 0 && x + 1 < meta.frameSize.size() &&
                                                        meta.frameSize.find_first_not_of("0123456789x") == std::string::npos) {
        add("XMP-xmpDM:VideoFrameSizeW", meta.frameSize.substr(0, x));
        add("XMP-xmpDM:VideoFrameSizeH", meta.frameSize.substr(x + 1));
        add("XMP-xmpDM:VideoFrameSizeUnit", "pixel");
    }
    add("XMP-xmpDM:VideoFrameRate", meta.frameRate);
    add("XMP-bw:VideoBitRate", meta.videoBitRate);
    add("XMP-xmpDM:VideoColorSpace", meta.colorSpace);
    // "HH:MM:SS": a time struct of whole seconds at a scale of 1.
    if (unsigned h = 0, m = 0, sec = 0; meta.durationStr.size() >= 8 &&
                                        std::sscanf(meta.durationStr.c_str(), "%u:%u:%u", &h, &m, &sec) == 3) {
        add("XMP-xmpDM:DurationValue", std::to_string(static_cast<unsigned long long>(h) * 3600 + m * 60 + sec));
        add("XMP-xmpDM:DurationScale", "1");
    }
    add("XMP-xmpDM:AudioCompressor", meta.audioCodec);
    add("XMP-xmpDM:AudioSampleRate", meta.audioSampleRate);
    add("XMP-xmpDM:AudioChannelType", meta.audioChannels);
    add("XMP-bw:AudioBitRate", meta.audioBitRate);
    add("XMP-xmpDM:AudioSampleType", meta.audioSampleType);
    add("XMP-bw:PixelFormat", meta.pixelFormat);
    add("XMP-bw:ContainerFormat", meta.containerFormat);
    return out;
}

ProcessResult Stamper::run(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                           double timeoutSeconds) const {
    if (writer) return writer->execute(arguments, files, timeoutSeconds);
    return ExifToolCLI(exiftool).execute(arguments, files, timeoutSeconds);
}

Stamper::FileWrite Stamper::writeFile(const std::vector<std::string>& config,
                                      const std::vector<WriteCheck::Assignment>& assignments,
                                      const std::string& path) const {
    FileWrite out;
    std::vector<std::string> args = config;
    for (std::string& a : WriteCheck::arguments(assignments)) args.push_back(std::move(a));
    args.push_back("-overwrite_original");
    const ProcessResult w = run(args, {path}, rewriteTimeout(path, 60));
    if (!w.ok()) {
        removeExiftoolTemp(path);
        out.missing = assignments;
        out.cause = WriteCheck::causeOf(w);
        out.unwritable = !w.timedOut && w.status >= 0 && w.status < 128 && WriteCheck::isFormatError(out.cause);
        return out;
    }
    // The run's reader keeps its read of the file, with what landed.
    const auto note = [this, &path](const std::vector<WriteCheck::Assignment>& landed) {
        if (!exif) return;
        std::vector<std::pair<std::string, std::string>> values;
        for (const WriteCheck::Assignment& a : landed) values.emplace_back(a.tag, a.value);
        exif->noteWritten(path, values);
    };
    if (!WriteCheck::needsReadBack(w)) {
        out.landed = assignments.size();
        note(assignments);
        return out;
    }
    // exiftool warned or did not say it wrote the file: only what reads
    // back with its value counts.
    std::vector<std::string> readArgs = config;
    for (std::string& a : WriteCheck::readBackArguments(assignments)) readArgs.push_back(std::move(a));
    const ProcessResult r = run(readArgs, {path}, 30);
    const std::optional<JSONValue> parsed = JSONValue::parse(r.stdoutText);
    const JSONArray* objects = parsed ? parsed->arrayValue() : nullptr;
    const JSONObject* object = objects && objects->size() == 1 ? objects->front().objectValue() : nullptr;
    if (!object) {
        out.missing = assignments;
        out.cause = "the written tags could not be read back: " + WriteCheck::causeOf(r);
        return out;
    }
    out.missing = WriteCheck::notLanded(*object, assignments);
    std::vector<WriteCheck::Assignment> landed;
    for (const WriteCheck::Assignment& a : assignments)
        if (std::find(out.missing.begin(), out.missing.end(), a) == out.missing.end()) landed.push_back(a);
    out.landed = landed.size();
    note(landed);
    if (!out.missing.empty()) {
        const std::vector<std::string> dropped = WriteCheck::droppedWarnings(w);
        out.cause = dropped.empty() ? WriteCheck::causeOf(w) : dropped.front();
        if (out.cause.empty()) out.cause = "exiftool did not write them";
    }
    return out;
}

void Stamper::missed(const std::vector<std::string>& paths, const std::string& cause) const {
    if (!tally) return;
    for (const std::string& path : paths) tally->missed(path, cause);
}

void Stamper::say(const std::string& text, const std::string& tag) const {
    if (log) log(text, tag);
}

void Stamper::record(const std::string& name, const Fields& fields) const {
    if (event) event(name, fields);
}

void Stamper::setPhase(const std::string& text) const {
    if (phase) phase(text);
}

// ---- identity --------------------------------------------------------------

IdentityRules::TreeResult Stamper::injectIdentity(const std::string& localDCIM) const {
    auto tree = std::make_shared<IdentityRules::TreeResult>();
    StepPlan plan = planIdentity(localDCIM, tree);
    settle({&plan}, false);
    plan.report(plan);
    return std::move(*tree);
}

Stamper::StepPlan Stamper::planIdentity(const std::string& localDCIM,
                                        std::shared_ptr<IdentityRules::TreeResult> treeOut,
                                        const FolderPaths& folderPaths) const {
    StepPlan plan;
    const std::string root = absoluteFolder(localDCIM);
    const std::size_t n = FileWalk::regularFiles(root).size();
    say("IDENTITY \u25b6 Reading camera identity from " + std::to_string(n) +
            " file(s) in staging \u2014 please stand by, this can take a couple of minutes on large cards\u2026",
        "info");
    setPhase("Please stand by \u2014 identifying the camera in " + std::to_string(n) +
             " files: reading each file's serial number and model so it goes to the right folder. Card upload will "
             "start shortly.");

    const std::shared_ptr<const ExifToolReading> reader =
        exif ? exif : std::static_pointer_cast<const ExifToolReading>(std::make_shared<ExifToolCLI>(exiftool));
    IdentityProgress progress(
        [this](const std::string& t, const std::string& tag) { say(t, tag); },
        [this](const std::string& t) { setPhase(t); });
    *treeOut = IdentityRules::resolveTree(root, *reader, [&progress](int done, int total) { progress(done, total); });
    const IdentityRules::TreeResult& tree = *treeOut;
    plan.report = [](StepPlan&) {};
    if (tree.identities.empty()) return plan;

    say("IDENTITY \u25b6 Resolving " + std::to_string(tree.identities.size()) + " media file(s) in staging\u2026",
        "info");
    std::map<std::string, WalkedFile> walked;
    for (WalkedFile& f : FileWalk::regularFiles(root)) {
        std::string rel = f.relativePath();
        walked.emplace(std::move(rel), std::move(f));
    }

    std::vector<std::string> paths;
    for (const auto& [rel, identity] : tree.identities) paths.push_back(rel);
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return UnicodeText::lessThan(a, b);
    });

    // What each file needs is settled first; the writes then go side by
    // side to the writer's workers, and their lines are logged in the
    // files' order once every write is known.
    struct Job {
        const Identity* id = nullptr;
        std::string path;  // a sidecar's file; a rewrite's is its write's
        bool sidecar = false;
        PackedAssignments assignments;         // the rewrite's, when no sidecar
        std::size_t want = 0;                  // its write among the plan's
        // Results.
        bool sidecarWritten = false;
        std::string sidecarCause;
    };
    struct State {
        int stamped = 0, sidecars = 0, complete = 0, unresolved = 0, skipped = 0;
        std::map<std::string, long long> steps;
        std::string firstSerial, firstModel;
        std::vector<Job> jobs;
    };
    const auto state = std::make_shared<State>();
    int& complete = state->complete;
    int& unresolved = state->unresolved;
    int& skipped = state->skipped;
    std::map<std::string, long long>& steps = state->steps;
    std::string& firstSerial = state->firstSerial;
    std::string& firstModel = state->firstModel;
    std::vector<Job>& jobs = state->jobs;
    for (const std::string& rel : paths) {
        const Identity& id = tree.identities.at(rel);
        ++steps[id.step.empty() ? "none" : id.step];
        if (id.serial.empty() && id.make.empty() && id.model.empty()) {
            ++unresolved;
            continue;
        }
        if (firstSerial.empty() && !id.serial.empty()) {
            firstSerial = id.serial;
            firstModel = id.model;
        }
        const auto entry = walked.find(rel);
        if (entry == walked.end()) {  // vanished since it was read
            ++skipped;
            continue;
        }
        std::string path = entry->second.path();
        const std::string suffix = ASCII::lowercased(entry->second.suffix());

        if (contains(sidecarOnlyExts(), suffix)) {
            if (fileExists(path + ".xmp")) {
                ++complete;
                continue;
            }
            jobs.push_back(Job{&id, std::move(path), true, {}, 0, false, {}});
            continue;
        }
        if (!contains(stampableExts(), suffix)) {
            ++skipped;
            continue;
        }

        const auto read = tree.tags.find(rel);
        const TagMap* tags = read == tree.tags.end() ? nullptr : &read->second;
        std::vector<std::string> assignments;
        addMissing(assignments, "SerialNumber", id.serial, tags);
        addMissing(assignments, "Make", id.make, tags);
        addMissing(assignments, "Model", id.model, tags);
        addMissing(assignments, "Firmware", id.firmware, tags);
        if (assignments.empty()) {
            ++complete;
            continue;
        }
        jobs.push_back(Job{&id, std::move(path), false, PackedAssignments::of(assignmentsOf(assignments)), 0, false, {}});
    }

    plan.wants.reserve(jobs.size());
    for (Job& job : jobs) {
        if (job.sidecar) continue;
        Want want;
        want.file = folderPaths.of(std::move(job.path));
        want.checked = std::move(job.assignments);
        job.assignments = {};
        job.want = plan.wants.size();
        plan.wants.push_back(std::move(want));
    }
    // Sidecars are files of their own: written now, side by side.
    SideBySide::each(jobs.size(), writer ? writer->workers() : 1, [this, &jobs](std::size_t i) {
        Job& job = jobs[i];
        const Identity& id = *job.id;
        if (!job.sidecar) return;
        // Written under a name of its own and renamed into place, so that
        // a sidecar that exists is whole: a stopped write never passes
        // for a finished one on the next run.
        const std::string sidecar = job.path + ".xmp";
        const std::string partial =
            job.path + ".partial-" + std::to_string(::getpid()) + ".xmp";
        ::unlink(partial.c_str());
        std::vector<std::string> args = {"-o", partial};
        for (const auto& [tag, value] : {std::pair<const char*, const std::string&>{"SerialNumber", id.serial},
                                         {"Make", id.make},
                                         {"Model", id.model},
                                         {"Firmware", id.firmware}}) {
            if (!value.empty()) args.push_back(std::string("-XMP:") + tag + "=" + value);
        }
        const ProcessResult r = run(args, {}, 15);
        if (r.ok() && fileExists(partial) && ::rename(partial.c_str(), sidecar.c_str()) == 0) {
            job.sidecarWritten = true;
        } else {
            ::unlink(partial.c_str());
            const std::string why = WriteCheck::causeOf(r);
            job.sidecarCause = why.empty() ? "its identity sidecar could not be written" : why;
        }
    });

    plan.report = [this, state, localDCIM](StepPlan& settled) {
        int& stamped = state->stamped;
        int& sidecars = state->sidecars;
        int& complete = state->complete;
        int& unresolved = state->unresolved;
        int& skipped = state->skipped;
        std::map<std::string, long long>& steps = state->steps;
        for (const Job& job : state->jobs) {
            const Identity& id = *job.id;
            if (job.sidecar) {
                if (job.sidecarWritten) {
                    ++sidecars;
                } else {
                    missed({job.path}, job.sidecarCause);
                    ++skipped;
                }
                continue;
            }
            const Want& want = settled.wants[job.want];
            const FileWrite& w = want.result;
            const std::string name = PathText::lastComponent(want.path());
            if (!w.complete()) {
                say("  write failed for " + name + ": " + w.cause, "info");
                if (!w.unwritable) missed({want.path()}, w.cause);
                ++skipped;
                continue;
            }
            ++stamped;
            say("  stamped [" + id.step + "] " + (id.serial.empty() ? id.model : id.serial) + " \u2192 " + name, "ok");
        }

        say("IDENTITY \u2713  stamped=" + std::to_string(stamped) + "  sidecars=" + std::to_string(sidecars) +
                "  already-complete=" + std::to_string(complete) + "  unresolved=" + std::to_string(unresolved) +
                "  skipped=" + std::to_string(skipped),
            unresolved != 0 || skipped != 0 ? "info" : "ok");
        JSONObject stepCounts;
        std::vector<std::string> stepNames;
        for (const auto& [step, count] : steps) stepNames.push_back(step);
        std::sort(stepNames.begin(), stepNames.end(),
                  [](const std::string& a, const std::string& b) { return UnicodeText::lessThan(a, b); });
        for (const std::string& step : stepNames) stepCounts.set(step, steps[step]);
        record("identity_stamp", {{"dcim", PathText::lastComponent(localDCIM)},
                                  {"stamped", stamped},
                                  {"sidecars", sidecars},
                                  {"already_complete", complete},
                                  {"unresolved", unresolved},
                                  {"skipped", skipped},
                                  {"steps", std::move(stepCounts)},
                                  {"serial", state->firstSerial},
                                  {"model", state->firstModel}});
    };
    return plan;
}

// ---- technical -------------------------------------------------------------

void Stamper::injectTechnicalMeta(const std::string& localDCIM) const {
    StepPlan plan = planTechnical(localDCIM, beginTechnical(localDCIM, false));
    settle({&plan}, false);
    plan.report(plan);
}

struct Stamper::ClipProbes {
    // What probing one clip gave: the technical assignments of its write,
    // or the clip's line saying why it has none.
    struct Probe {
        std::string failure;
        PackedAssignments assignments;
        std::size_t fields = 0;  // how many
        std::string codec, frameSize;
    };

    bool skipped = false;  // ffprobe is not there
    bool indexed = false;  // the card has an index to stamp from
    // "-config" and its path, or none; every clip's write shares it.
    std::shared_ptr<const std::vector<std::string>> config;
    std::vector<std::shared_ptr<const std::string>> videos;  // their paths
    // FFmpeg's libraries, held while clips are probed.
    std::shared_ptr<const LibAV> libav;
    // By video, when probed ahead.
    std::vector<Probe> probed;

    Probe probe(const std::string& path, const std::optional<CardSidecarInfo>& sidecars) const {
        Probe p;
        const std::string name = PathText::lastComponent(path);
        const std::optional<VideoMeta> meta = FFprobe::probeInProcess(path);
        if (!meta) {
            p.failure = "  ffprobe returned nothing: " + name;
            return p;
        }
        std::vector<WriteCheck::Assignment> assignments = technicalAssignments(*meta);
        if (config->empty()) {
            // Without the namespace's configuration exiftool cannot write
            // its tags: they are left out rather than dropped unseen.
            std::erase_if(assignments, [](const WriteCheck::Assignment& a) { return a.tag.rfind("XMP-bw:", 0) == 0; });
        }
        if (indexed && !config->empty()) {
            for (WriteCheck::Assignment& a :
                 assignmentsOf(CardSidecars::xmpArgs(*sidecars, name, meta->averageFPS, meta->nominalFPS)))
                assignments.push_back(std::move(a));
        }
        if (assignments.empty()) {
            p.failure = "  no usable fields from ffprobe: " + name;
            return p;
        }
        p.fields = assignments.size();
        p.assignments = PackedAssignments::of(assignments);
        p.codec = meta->videoCodec;
        p.frameSize = meta->frameSize;
        return p;
    }
};

std::shared_ptr<Stamper::ClipProbes> Stamper::beginTechnical(const std::string& localDCIM, bool ahead,
                                                             const FolderPaths& paths) const {
    auto clips = std::make_shared<ClipProbes>();
    setPhase("Please stand by \u2014 reading each video's codec, resolution and frame rate to store inside the clip.");
    if (!ffprobe) {
        say("TECH INJECT \u2014 skipped (ffprobe not available).", "info");
        clips->skipped = true;
        return clips;
    }
    clips->indexed = sidecars && !sidecars->isEmpty();
    // The configuration serves every clip: the XMP-bw tags of the card's
    // index, and the facts no standard schema holds.
    const std::optional<std::string> configPath = CardSidecars::writeConfig();
    clips->config = std::make_shared<const std::vector<std::string>>(
        configPath ? std::vector<std::string>{"-config", *configPath} : std::vector<std::string>{});
    for (const WalkedFile& f : stampedFiles(localDCIM)) {
        const std::string suffix = ASCII::lowercased(f.suffix());
        if (suffix == ".mp4" || suffix == ".mov") clips->videos.push_back(paths.of(f.path()));
    }
    if (clips->videos.empty()) return clips;
    say("TECH INJECT \u25b6 Checking " + std::to_string(clips->videos.size()) +
            " video file(s) for technical metadata\u2026",
        "info");
    // The clips are read in this process, with FFmpeg's libraries loaded once
    // for the whole step rather than for every clip.
    std::string unloaded;
    clips->libav = LibAV::use(&unloaded);
    if (!clips->libav) say("  FFmpeg's libraries could not be loaded: " + unloaded, "info");
    if (ahead) {
        clips->probed.resize(clips->videos.size());
        SideBySide::each(clips->videos.size(), writer ? writer->workers() : 1, [&](std::size_t i) {
            clips->probed[i] = clips->probe(*clips->videos[i], sidecars);
        });
        // Let go before the folder's other steps read it.
        clips->libav.reset();
    }
    return clips;
}

Stamper::StepPlan Stamper::planTechnical(const std::string& localDCIM, std::shared_ptr<ClipProbes> clips) const {
    StepPlan plan;
    plan.report = [](StepPlan&) {};
    if (clips->skipped || clips->videos.empty()) return plan;
    const std::vector<std::shared_ptr<const std::string>>& videos = clips->videos;
    const std::vector<std::string>& config = *clips->config;
    const bool indexed = clips->indexed;

    // Each clip's check and probe go side by side to the writer's workers,
    // then its write; what each clip came to is logged in the clips' order
    // once all are known.
    enum class Outcome { readable, injected, skipped };
    struct Done {
        Outcome outcome = Outcome::skipped;
        std::string line;     // the clip's own log line, if any
        bool lineOk = false;  // logged as "ok"
        std::optional<std::string> missedCause;
        // The clip's write, when it needs one, and its probe (whose
        // assignments are handed to the write once planned).
        std::optional<std::size_t> want;
        ClipProbes::Probe probed;
    };
    // A clip's path is kept in its write, the only place the report needs it.
    struct State {
        std::vector<Done> done;
    };
    const auto state = std::make_shared<State>();
    std::vector<Done>& done = state->done;
    done.resize(videos.size());
    if (exif) {
        std::vector<std::string> unshared;
        unshared.reserve(videos.size());
        for (const auto& path : videos) unshared.push_back(*path);
        exif->prefetch(unshared);
    }
    SideBySide::each(videos.size(), writer ? writer->workers() : 1, [&](std::size_t i) {
        const std::string& path = *videos[i];
        Done& d = done[i];
        std::size_t lines = 0;
        // The run's one read tells, when it has the clip as it is now.
        const std::optional<JSONObject> known = exif ? exif->record(path) : std::nullopt;
        if (known) {
            for (const char* tag : {"VideoCompressor", "DeviceClass"}) {
                const JSONValue* v = known->get(tag);
                const std::string* text = v ? v->stringValue() : nullptr;
                if (v && !v->isNull() && !(text && DeviceText::trimmed(*text).empty())) ++lines;
            }
        }
        std::vector<std::string> check = config;
        check.insert(check.end(), {"-s3", "-XMP-xmpDM:VideoCompressor", "-XMP-bw:DeviceClass"});
        const ProcessResult r = known ? ProcessResult{} : run(check, {path}, 10);
        if (!known && r.ok()) {
            const std::string out = DeviceText::trimmed(r.stdoutText);
            std::size_t from = 0;
            while (from <= out.size()) {
                const std::size_t end = std::min(out.find('\n', from), out.size());
                if (end > from) ++lines;
                from = end + 1;
            }
        }
        if (lines >= (!config.empty() && indexed ? 2u : 1u)) {
            d.outcome = Outcome::readable;
            return;
        }
        // Probed ahead, or probed now that the clip needs it.
        ClipProbes::Probe p = clips->probed.empty() ? clips->probe(path, sidecars) : std::move(clips->probed[i]);
        if (!p.failure.empty()) {
            d.line = std::move(p.failure);
            return;
        }
        d.probed = std::move(p);
        d.want = 0;
    });
    clips->probed = {};
    clips->libav.reset();
    plan.wants.reserve(static_cast<std::size_t>(
        std::count_if(done.begin(), done.end(), [](const Done& d) { return d.want.has_value(); })));
    for (Done& d : done) {
        if (!d.want) continue;
        Want want;
        want.file = videos[static_cast<std::size_t>(&d - done.data())];
        if (!config.empty()) want.config = clips->config;
        want.checked = std::move(d.probed.assignments);
        d.want = plan.wants.size();
        plan.wants.push_back(std::move(want));
    }
    plan.report = [this, state, localDCIM](StepPlan& settled) {
        for (Done& d : state->done) {
            if (!d.want) continue;
            const std::string name = PathText::lastComponent(settled.wants[*d.want].path());
            const FileWrite& w = settled.wants[*d.want].result;
            if (w.landed == 0) {
                d.line = "  exiftool write failed for " + name + ": " + w.cause;
                if (!w.unwritable) d.missedCause = w.cause;
                continue;
            }
            if (!w.complete()) {
                std::string left;
                for (const WriteCheck::Assignment& a : w.missing) left += (left.empty() ? "" : ", ") + a.tag;
                d.line = "  injected (" + std::to_string(w.landed) + " of " + std::to_string(d.probed.fields) +
                         " fields)  " + d.probed.codec + " " + d.probed.frameSize + " \u2192 " + name +
                         " \u2014 left out " + left + ": " + w.cause;
                d.missedCause = w.cause;
                continue;
            }
            d.outcome = Outcome::injected;
            d.lineOk = true;
            d.line = "  injected (" + std::to_string(w.landed) + " fields)  " + d.probed.codec + " " +
                     d.probed.frameSize + " \u2192 " + name;
        }
        int injected = 0, readable = 0, skipped = 0;
        for (const Done& d : state->done) {
            if (!d.line.empty()) say(d.line, d.lineOk ? "ok" : "info");
            if (d.missedCause) missed({settled.wants[*d.want].path()}, *d.missedCause);
            switch (d.outcome) {
                case Outcome::readable: ++readable; break;
                case Outcome::injected: ++injected; break;
                case Outcome::skipped: ++skipped; break;
            }
        }
        say("TECH INJECT \u2713  injected=" + std::to_string(injected) + "  already-readable=" + std::to_string(readable) +
                "  skipped=" + std::to_string(skipped),
            skipped != 0 ? "info" : "ok");
        record("tech_inject", {{"dcim", PathText::lastComponent(localDCIM)},
                               {"injected", injected},
                               {"already_readable", readable},
                               {"skipped", skipped}});
    };
    return plan;
}

}  // namespace ferrow
