#pragma once
// Every write of metadata into the staged copy goes through the stamper,
// never into the card, and always through exiftool. A card run builds one
// with its tools and reporting callbacks (its StampSetup); the stamping
// steps report only through those callbacks and never fail the run.
//
// The stamper is the order of the steps over a folder; each step (identity,
// technical, lens, copyright) is a class of its own with the same shape:
// its plan settles what it writes into which file, the plans are written,
// its report logs its lines from what landed (see StampStep). StampTools
// holds the conventions every write follows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "identity/IdentityRules.hpp"
#include "metadata/VideoMeta.hpp"
#include "stamping/FileWrite.hpp"
#include "stamping/FolderStamps.hpp"
#include "stamping/LensReport.hpp"
#include "stamping/StampMission.hpp"
#include "stamping/StampSetup.hpp"
#include "stamping/WriteCheck.hpp"

namespace ferrow {

class StampTools;

class Stamper : public StampSetup {
public:
    using Mission = StampMission;
    using FileWrite = ::ferrow::FileWrite;
    using FolderStamps = ::ferrow::FolderStamps;

    // Suffixes (lower case, with the dot) of the files written in place, and
    // of the files whose identity goes into an XMP sidecar instead.
    static const std::vector<std::string>& stampableExts();
    static const std::vector<std::string>& sidecarOnlyExts();
    // "-ext" and one extension, for the nine kinds the copyright and mission
    // writers reach.
    static const std::vector<std::string>& extFlags();

    // The stamping steps on a verified copy, in the order a pass calls them:
    // - the recording device of every media file: missing serial, make,
    //   model and firmware tags written (an XMP sidecar for subtitle files);
    //   gives identity resolution's result unchanged;
    IdentityRules::TreeResult injectIdentity(const std::string& localDCIM) const;
    // - technical XMP tags of the videos from ffprobe, and the XMP-bw tags;
    void injectTechnicalMeta(const std::string& localDCIM) const;
    // - the lens of Air 3S stills, and of the clips shot near them;
    LensReport stampLens(const std::string& localDCIM) const;
    // - copyright, creator and mission tags, one rewrite per file in
    //   batches; true when every batch ran to its end (also when there was
    //   nothing to stamp).
    [[nodiscard]] bool embedStamps(const std::string& localDCIM, const std::string& creatorTag, int year,
                                   const std::optional<Mission>& mission) const;
    // - the mission alone, written before the upload into a copy that did
    //   not get it with the stamps.
    void embedMissionMeta(const std::string& localDCIM, const Mission& mission) const;

    // The four steps above on one folder, each file rewritten once: every
    // step first settles what it writes into which file; then the writes of
    // a file go in one exiftool command (per file, with its own time-out,
    // side by side on the writer's workers); then each step logs its lines,
    // in the steps' order, from what landed. A file whose one write fails
    // takes the steps' separate writes, one after another, so that every
    // line is true of what landed. Identity sidecars are written as
    // injectIdentity writes them. `afterIdentity` runs after identity's
    // lines and before the technical step's, with identity's result, less
    // the files' tags (which served identity's plan).
    FolderStamps stampFolder(const std::string& localDCIM, const std::string& creatorTag, int year,
                             const std::optional<Mission>& mission,
                             const std::function<void(IdentityRules::TreeResult&)>& afterIdentity) const;

    // The mission assignments, in order; keywords are removed before they
    // are added, so that writing them again never repeats one.
    static std::vector<std::string> missionTags(const Mission& mission);
    // "© <year> <creator>".
    static std::string copyrightText(int year, const std::string& creatorTag);
    // The number of files an exiftool output reports as updated; 0 when none.
    static long long updated(const std::string& output);
    // The technical assignments of one clip's facts (see TechnicalStep).
    static std::vector<WriteCheck::Assignment> technicalAssignments(const VideoMeta& meta);
    // Assignments from "-Group:Tag=value" arguments.
    static std::vector<WriteCheck::Assignment> assignmentsOf(const std::vector<std::string>& arguments);

    // The first line of a run's complaint: standard error, else standard
    // output, trimmed; "unknown error" when empty.
    static std::string firstLine(const ProcessResult& result);
    // size / 50,000,000 + 30 seconds, at least `floor`.
    static double rewriteTimeout(const std::string& path, double floor);
    static double rewriteTimeoutOf(std::uintmax_t bytes, double floor);
    // Deletes path + "_exiftool_tmp" when it is there.
    static void removeExiftoolTemp(const std::string& path);

private:
    StampTools tools() const;
};

}  // namespace ferrow
