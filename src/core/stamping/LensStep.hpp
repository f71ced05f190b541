#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stamping/LensPlan.hpp"
#include "stamping/LensReport.hpp"
#include "stamping/StampStep.hpp"

namespace ferrow {

// The lens of Air 3S stills, by their focal length, and of the clips shot
// near them, in XMP-bw tags.
class LensStep : public StampStep {
public:
    // The serial and model another step's plan writes into a file that
    // lacks them, as this step would read them after that write.
    using PlannedCamera = std::function<std::optional<std::pair<std::string, std::string>>(const std::string& path)>;

    LensStep(StampTools tools, std::string localDCIM, PlannedCamera planned = {});

    StepPlan plan(const FolderPaths& paths) override;
    void report(const StepPlan& written) override;

    // What the plan found.
    const LensReport& result() const { return report_; }

private:
    // A camera as a file names it: serial and model, each empty when unknown.
    struct Camera {
        std::string serial;
        std::string model;
    };
    struct ReadStill {
        LensStill still;
        Camera camera;  // the still's camera, as far as it says
    };
    // A clip and the wall-clock time its name tells.
    using TimedClip = std::pair<std::string, double>;

    // Whether a still can tell a clip's lens: not when the two name
    // different serials, nor when the clip is of another known model than
    // the Air 3S, nor when the still is (a panorama of another drone says
    // nothing of this one).
    static bool sameCamera(const Camera& still, const Camera& clip);
    static bool panorama(const std::string& path);
    // The plan: the stills' writes, then the clips'.
    StepPlan tagAll(const FolderPaths& paths);
    // What identity writes into a file that lacks it reads as the file's
    // own, as it would once identity's write is in.
    Camera cameraOf(const std::string& path, std::string serial, std::string model) const;
    // Only a still of an Air 3S has a lens to tell, and of the others only a
    // panorama's time tells anything of the clips. The run's one read knows
    // each still's camera: the other stills are not read again.
    void dropOtherCameras(std::vector<std::string>& stills) const;
    // Reads the stills: focal length, model, capture time and camera serial.
    void readStills(const std::vector<std::string>& stills);
    void takeStill(const JSONObject& still);
    // The writes of files tagged alike, in batches of the step's own.
    void tag(StepPlan& planned, const FolderPaths& paths, const std::vector<std::string>& files,
             const std::string& camera, const std::string& adapter, const std::string& basis);
    // The clips' own cameras, where known: a clip of another camera than a
    // still's learns nothing from that still.
    std::map<std::string, Camera> clipCameras(const std::vector<TimedClip>& clips) const;
    // Each clip's lens from the stills shot near it, its writes planned.
    void inferClips(StepPlan& planned, const FolderPaths& paths, const std::vector<TimedClip>& clips);
    // The focal texts in the report and the summary of the closing line.
    void summarize();

    PlannedCamera planned_;
    std::string config_;     // the XMP-bw configuration's path
    bool tagging_ = false;   // the step has stills and a configuration
    std::vector<ReadStill> read_;
    std::map<LensIdentity, std::vector<std::string>> byLens_;
    std::map<std::string, int> focalCounts_;
    // Each batch's wants, by their place in the plan: a batch whose files
    // were not all tagged is said in a line of its own.
    std::vector<std::vector<std::size_t>> batches_;
    std::string summary_;
    LensReport report_;
};

}  // namespace ferrow
