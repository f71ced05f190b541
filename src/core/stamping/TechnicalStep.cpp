#include "stamping/TechnicalStep.hpp"

#include <algorithm>
#include <cstdio>

#include "foundation/ASCII.hpp"
#include "foundation/FreeMemory.hpp"
#include "foundation/PathText.hpp"
#include "foundation/SideBySide.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/FFprobe.hpp"
#include "stamping/BwNamespace.hpp"

namespace ferrow {

namespace {
// How many clips are probed between two returns of the free room.
constexpr std::size_t kProbesBetweenReturns = 256;
// How many clips are probed at once ahead of the other steps, while the card
// is still read a second time. Opening a clip's decoder takes blocks of most
// of a megabyte each, from the one arena's top: on a card of 15,000 clips,
// eight probes at once raised the process's resident size by some 70 MB for
// moments at a time (its peak), and held the allocator's lock against the
// second read and the run's own thread. Two at once keep well ahead of the
// steps that wait for them.
constexpr int kAheadProbes = 2;
}  // namespace

TechnicalStep::TechnicalStep(StampTools tools, std::string localDCIM)
    : StampStep(std::move(tools), std::move(localDCIM)) {}

std::vector<WriteCheck::Assignment> TechnicalStep::assignments(const VideoMeta& meta) {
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

void TechnicalStep::begin(bool ahead, const FolderPaths& paths) {
    begun_ = true;
    tools_.setPhase("Please stand by \u2014 reading each video's codec, resolution and frame rate to store inside the clip.");
    if (!tools_.hasFFprobe()) {
        tools_.say("TECH INJECT \u2014 skipped (ffprobe not available).", "info");
        skipped_ = true;
        return;
    }
    indexed_ = tools_.sidecars() && !tools_.sidecars()->isEmpty();
    // The configuration serves every clip: the XMP-bw tags of the card's
    // index, and the facts no standard schema holds.
    const std::optional<std::string> configPath = CardSidecars::writeConfig();
    config_ = std::make_shared<const std::vector<std::string>>(
        configPath ? std::vector<std::string>{"-config", *configPath} : std::vector<std::string>{});
    for (const WalkedFile& f : StampTools::stampedFiles(localDCIM_)) {
        const std::string suffix = ASCII::lowercased(f.suffix());
        if (suffix == ".mp4" || suffix == ".mov") videos_.push_back(paths.of(f.path()));
    }
    if (videos_.empty()) return;
    tools_.say("TECH INJECT \u25b6 Checking " + std::to_string(videos_.size()) +
                   " video file(s) for technical metadata\u2026",
               "info");
    // The clips are read in this process, with FFmpeg's libraries loaded once
    // for the whole step rather than for every clip.
    std::string unloaded;
    libav_ = LibAV::use(&unloaded);
    if (!libav_) tools_.say("  FFmpeg's libraries could not be loaded: " + unloaded, "info");
    if (ahead) {
        probed_.resize(videos_.size());
        // Each probe takes and frees FFmpeg's buffers, aligned blocks that
        // leave the arena's free room in pieces while other steps allocate
        // beside them: the free room goes back every few hundred clips, so
        // that a card of many clips does not hold it all at once.
        SideBySide::each(videos_.size(), std::min(tools_.workers(), kAheadProbes), [&](std::size_t i) {
            probed_[i] = probe(*videos_[i]);
            if (i % kProbesBetweenReturns == kProbesBetweenReturns - 1) returnFreeMemory();
        });
        probedAhead_ = true;
        // Let go before the folder's other steps read it.
        libav_.reset();
    }
}

TechnicalStep::Probe TechnicalStep::probe(const std::string& path) const {
    Probe p;
    const std::string name = PathText::lastComponent(path);
    const std::optional<VideoMeta> meta = FFprobe::probeInProcess(path);
    if (!meta) {
        p.text = "  ffprobe returned nothing: " + name;
        return p;
    }
    std::vector<WriteCheck::Assignment> list = assignments(*meta);
    if (config_->empty()) {
        // Without the namespace's configuration exiftool cannot write its
        // tags: they are left out rather than dropped unseen.
        std::erase_if(list, [](const WriteCheck::Assignment& a) { return a.tag.rfind("XMP-bw:", 0) == 0; });
    }
    if (indexed_ && !config_->empty()) {
        for (WriteCheck::Assignment& a :
             StampTools::assignmentsOf(CardSidecars::xmpArgs(*tools_.sidecars(), name, meta->averageFPS, meta->nominalFPS)))
            list.push_back(std::move(a));
    }
    if (list.empty()) {
        p.text = "  no usable fields from ffprobe: " + name;
        return p;
    }
    p.fields = static_cast<std::uint32_t>(list.size());
    p.assignments = PackedAssignments::of(list);
    p.text = meta->videoCodec + " " + meta->frameSize;
    return p;
}

// Each clip's check and probe go side by side to the writer's workers, then
// its write; what each clip came to is logged in the clips' order once all
// are known.
StepPlan TechnicalStep::plan(const FolderPaths& paths) {
    if (!begun_) begin(false, paths);
    if (skipped_ || videos_.empty()) return {};
    clips_.resize(videos_.size());
    if (const auto& exif = tools_.reader()) {
        std::vector<std::string> unshared;
        unshared.reserve(videos_.size());
        for (const auto& path : videos_) unshared.push_back(*path);
        exif->prefetch(unshared);
    }
    if (!probedAhead_) probed_.resize(videos_.size());
    SideBySide::each(videos_.size(), tools_.workers(), [this](std::size_t i) { check(i); });
    libav_.reset();
    StepPlan planned;
    planned.wants.reserve(static_cast<std::size_t>(
        std::count_if(clips_.begin(), clips_.end(), [](const Clip& c) { return c.want.has_value(); })));
    for (std::size_t i = 0; i < clips_.size(); ++i) {
        Clip& clip = clips_[i];
        if (!clip.want) continue;
        Want want;
        // A clip's path is kept in its write, the only place the report
        // needs it.
        want.file = videos_[i];
        if (!config_->empty()) want.config = config_;
        want.checked = std::move(probed_[i].assignments);
        clip.want = static_cast<std::uint32_t>(planned.wants.size());
        planned.wants.push_back(std::move(want));
    }
    // The probes are in the writes now (assigning an empty list would keep
    // the room of every clip's).
    std::vector<Probe>().swap(probed_);
    return planned;
}

bool TechnicalStep::readable(const std::string& path) const {
    const std::vector<std::string>& config = *config_;
    std::size_t lines = 0;
    // The run's one read tells, when it has the clip as it is now.
    const std::optional<JSONObject> known = tools_.reader() ? tools_.reader()->record(path) : std::nullopt;
    if (known) {
        for (const char* tag : {"VideoCompressor", "DeviceClass"}) {
            const JSONValue* v = known->get(tag);
            const std::string* text = v ? v->stringValue() : nullptr;
            if (v && !v->isNull() && !(text && DeviceText::trimmed(*text).empty())) ++lines;
        }
    }
    std::vector<std::string> check = config;
    check.insert(check.end(), {"-s3", "-XMP-xmpDM:VideoCompressor", "-XMP-bw:DeviceClass"});
    const ProcessResult r = known ? ProcessResult{} : tools_.run(check, {path}, 10);
    if (!known && r.ok()) {
        const std::string out = DeviceText::trimmed(r.stdoutText);
        std::size_t from = 0;
        while (from <= out.size()) {
            const std::size_t end = std::min(out.find('\n', from), out.size());
            if (end > from) ++lines;
            from = end + 1;
        }
    }
    return lines >= (!config.empty() && indexed_ ? 2u : 1u);
}

void TechnicalStep::check(std::size_t i) {
    const std::string& path = *videos_[i];
    Clip& clip = clips_[i];
    Probe& p = probed_[i];
    if (readable(path)) {
        clip.outcome = Outcome::readable;
        p = Probe{};
        return;
    }
    // Probed ahead, or probed now that the clip needs it.
    if (!probedAhead_) p = probe(path);
    if (p.assignments.empty()) {
        clip.line = std::move(p.text);
        p = Probe{};
        return;
    }
    clip.detail = std::move(p.text);
    clip.fields = p.fields;
    clip.want = 0;
}

void TechnicalStep::report(const StepPlan& written) {
    if (skipped_ || videos_.empty()) return;
    for (Clip& clip : clips_) {
        if (clip.want) settleLine(clip, written.wants[*clip.want]);
    }
    summarize(written);
}

void TechnicalStep::settleLine(Clip& clip, const Want& want) const {
    const std::string name = PathText::lastComponent(want.path());
    const FileWrite& w = want.result;
    if (w.leftAlone) {  // named where the run left it alone
        clip.outcome = Outcome::skipped;
        return;
    }
    if (w.landed == 0) {
        clip.line = "  exiftool write failed for " + name + ": " + w.cause;
        clip.missed = !w.unwritable;
        return;
    }
    if (!w.complete()) {
        std::string left;
        for (const WriteCheck::Assignment& a : w.missing) left += (left.empty() ? "" : ", ") + a.tag;
        clip.line = "  injected (" + std::to_string(w.landed) + " of " + std::to_string(clip.fields) + " fields)  " +
                    clip.detail + " \u2192 " + name + " \u2014 left out " + left + ": " + w.cause;
        clip.missed = true;
        return;
    }
    clip.outcome = Outcome::injected;
    clip.lineOk = true;
    clip.line = "  injected (" + std::to_string(w.landed) + " fields)  " + clip.detail + " \u2192 " + name;
}

void TechnicalStep::summarize(const StepPlan& written) const {
    int injected = 0, readable = 0, skipped = 0;
    for (const Clip& clip : clips_) {
        if (!clip.line.empty()) tools_.say(clip.line, clip.lineOk ? "ok" : "info");
        if (clip.missed) {
            const Want& want = written.wants[*clip.want];
            tools_.missed({want.path()}, want.result.cause);
        }
        switch (clip.outcome) {
            case Outcome::readable: ++readable; break;
            case Outcome::injected: ++injected; break;
            case Outcome::skipped: ++skipped; break;
        }
    }
    tools_.say("TECH INJECT \u2713  injected=" + std::to_string(injected) + "  already-readable=" +
                   std::to_string(readable) + "  skipped=" + std::to_string(skipped),
               skipped != 0 ? "info" : "ok");
    tools_.record("tech_inject", {{"dcim", PathText::lastComponent(localDCIM_)},
                                  {"injected", injected},
                                  {"already_readable", readable},
                                  {"skipped", skipped}});
}

}  // namespace ferrow
