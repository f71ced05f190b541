#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metadata/LibAV.hpp"
#include "metadata/VideoMeta.hpp"
#include "stamping/PackedAssignments.hpp"
#include "stamping/StampStep.hpp"

namespace ferrow {

// The technical XMP tags of the videos, from what probing them gives, and
// the XMP-bw tags of the card's index. A clip whose tags read back already
// is left as it is.
class TechnicalStep : public StampStep {
public:
    TechnicalStep(StampTools tools, std::string localDCIM);

    // The step begun: its clips found and its first lines said; with
    // `ahead`, every clip probed now, with FFmpeg's libraries loaded only
    // meanwhile (a card's many files are not read yet). A plan not begun
    // begins without probing ahead.
    void begin(bool ahead, const FolderPaths& paths);
    // A clip not probed ahead is probed here, once it needs it.
    StepPlan plan(const FolderPaths& paths) override;
    void report(const StepPlan& written) override;

    // The technical assignments of one clip's facts, in the form exiftool
    // writes them: the frame size and duration through their struct fields,
    // closed-list values raw; bit rates, pixel and container format in the
    // XMP-bw namespace (xmpDM has no tags for them).
    static std::vector<WriteCheck::Assignment> assignments(const VideoMeta& meta);

private:
    // What probing one clip gave: the technical assignments of its write
    // and what the clip's line says of it ("h264 3840x2160"), or no
    // assignments and the clip's line saying why it has none.
    struct Probe {
        PackedAssignments assignments;
        std::string text;
        std::uint32_t fields = 0;  // how many assignments
    };
    enum class Outcome : std::uint8_t { readable, injected, skipped };
    // What one clip came to, in the clips' order. A card holds many clips:
    // what a clip's write needs stays with its probe until planned.
    struct Clip {
        std::string line;    // the clip's own log line, if any
        std::string detail;  // its probe's text, for a clip written
        // The clip's write, when it needs one.
        std::optional<std::uint32_t> want;
        std::uint32_t fields = 0;
        Outcome outcome = Outcome::skipped;
        bool lineOk = false;  // logged as "ok"
        bool missed = false;  // its write's cause goes to the missed files
    };

    Probe probe(const std::string& path) const;
    // Whether the clip carries its technical tags already: from the run's
    // one read when it has the clip as it is now, else read here.
    bool readable(const std::string& path) const;
    // A clip readable already, or its probe.
    void check(std::size_t i);
    // The clip's line from what its write landed.
    void settleLine(Clip& clip, const Want& want) const;
    // The report's lines, closing line and event.
    void summarize(const StepPlan& written) const;

    bool begun_ = false;
    bool skipped_ = false;  // ffprobe is not there
    bool indexed_ = false;  // the card has an index to stamp from
    // "-config" and its path, or none; every clip's write shares it.
    std::shared_ptr<const std::vector<std::string>> config_;
    std::vector<std::shared_ptr<const std::string>> videos_;  // their paths
    // FFmpeg's libraries, held while clips are probed.
    std::shared_ptr<const LibAV> libav_;
    // By video: probed ahead, or as each clip needs it; let go once planned.
    std::vector<Probe> probed_;
    bool probedAhead_ = false;
    std::vector<Clip> clips_;  // by video, once planned
};

}  // namespace ferrow
