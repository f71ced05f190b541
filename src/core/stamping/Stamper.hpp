#pragma once
// Every write of metadata into the staged copy goes through the stamper,
// never into the card, and always through exiftool. A card run builds one
// with its tools and reporting callbacks; the stamping operations report
// only through those callbacks and never fail the run.
//
// Conventions of every write: a run that timed out or ended with a status
// other than 0 has failed (unless an operation says otherwise); a failed
// in-place write removes exiftool's working copy (path + "_exiftool_tmp");
// exiftool rewrites a file beside it and renames, so a stopped write leaves
// the file as it was.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metadata/CardSidecarInfo.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"
#include "identity/IdentityRules.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "metadata/ExifToolReading.hpp"
#include "metadata/VideoMeta.hpp"
#include "stamping/PackedAssignments.hpp"
#include "stamping/StampTally.hpp"
#include "foundation/FileWalk.hpp"
#include "stamping/WriteCheck.hpp"

namespace ferrow {

// What lens stamping found in a folder.
struct LensReport {
    std::vector<std::string> focalTexts;  // most frequent first, then by text
    bool adapterSeen = false;
    int stills = 0;
    int videosInferred = 0;
    int videosNoAdapter = 0;

    // The focal texts joined with " · "; empty without any.
    std::string text() const;

    friend bool operator==(const LensReport&, const LensReport&) = default;
};

class Stamper {
public:
    // The pilot's mission answer.
    struct Mission {
        std::string title;
        std::string caption;
        std::string description;
        std::string keywords;  // several keywords in one text

        friend bool operator==(const Mission&, const Mission&) = default;
    };

    using Fields = std::vector<std::pair<std::string, JSONValue>>;

    // Suffixes (lower case, with the dot) of the files written in place, and
    // of the files whose identity goes into an XMP sidecar instead.
    static const std::vector<std::string>& stampableExts();
    static const std::vector<std::string>& sidecarOnlyExts();
    // "-ext" and one extension, for the nine kinds the copyright and mission
    // writers reach.
    static const std::vector<std::string>& extFlags();

    std::string exiftool;                   // absolute path of exiftool
    std::optional<std::string> ffprobe;     // absolute path of ffprobe, when present
    std::shared_ptr<const ExifToolReading> exif;
    // The exiftool every write runs through: the run's long-lived one when
    // set, else a one-off run of `exiftool` per write.
    std::shared_ptr<const ExifToolCLI> writer;
    std::function<void(const std::string& text, const std::string& tag)> log;
    std::function<void(const std::string& event, const Fields& fields)> event;
    std::optional<CardSidecarInfo> sidecars;
    std::function<void(const std::string& text)> phase;
    // Where the files whose stamps did not all land are noted, when set.
    std::shared_ptr<StampTally> tally;

    // One file rewritten in place with a list of assignments: which of them
    // landed and, when some did not, why.
    struct FileWrite {
        std::size_t landed = 0;  // how many of the assignments landed
        std::vector<WriteCheck::Assignment> missing;
        std::string cause;
        // exiftool cannot write the file at all, for what it is (not a
        // valid file of its kind): no failure of the stamping.
        bool unwritable = false;
        bool complete() const { return missing.empty(); }
    };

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

    // What the four steps of one folder came to.
    struct FolderStamps {
        LensReport lens;
        bool stampsComplete = true;  // as embedStamps returns it
    };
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
    // The technical assignments of one clip's facts, in the form exiftool
    // writes them: the frame size and duration through their struct fields,
    // closed-list values raw; bit rates, pixel and container format in the
    // XMP-bw namespace (xmpDM has no tags for them).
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
    // Arguments and values most files of a step share: held once for all.
    using SharedArguments = std::shared_ptr<const std::vector<std::string>>;
    using SharedValues = std::shared_ptr<const std::vector<std::pair<std::string, std::string>>>;
    // The files of a folder, walked once for all its steps: the steps'
    // writes into one file share its path. Empty, each write holds a copy.
    class FolderPaths {
    public:
        FolderPaths() = default;
        explicit FolderPaths(const std::string& folder);
        // `path` as held here, or a copy of its own when this lacks it.
        std::shared_ptr<const std::string> of(std::string path) const;

    private:
        std::shared_ptr<const std::vector<std::string>> sorted_;
    };
    // One step's write into one file, as the step settled it before any
    // write ran, and what came of it.
    struct Want {
        std::shared_ptr<const std::string> file;
        SharedArguments config;  // "-config" and its path, or none
        // The assignments as exiftool takes them, for a step whose own
        // write passes "-m" and counts files (lens, copyright and mission).
        SharedArguments arguments;
        // Or the assignments of a step that reads back what landed
        // (identity, technical): its arguments and what is noted are these.
        PackedAssignments checked;
        // What the run's reader takes for the file when it landed, for a
        // step without `checked`.
        SharedValues noted;
        // Outcome: every assignment landed, or `result` says what did not.
        bool done = false;
        FileWrite result;

        const std::string& path() const { return *file; }
        const std::vector<std::string>& configArguments() const;
    };
    // One step of a folder: the lines it said while settling its writes
    // (logged before its report), its writes, and its report, which logs
    // its lines from what landed.
    struct StepPlan {
        std::vector<std::pair<std::string, std::string>> held;
        std::vector<Want> wants;
        std::function<void(StepPlan&)> report;
    };

    // The steps' writes settled: each file's writes in one command when
    // `combined`, else (and for a file whose one command failed) each write
    // on its own.
    // `progress` hears (files written, files to write) now and then.
    void settle(const std::vector<StepPlan*>& plans, bool combined,
                const std::function<void(std::size_t, std::size_t)>& progress = {}) const;
    // One want written on its own, as its step writes it.
    void writeAlone(Want& want) const;
    // The command a file's writes go in first: the steps' writes in one
    // command (when `combined` and they share a configuration), or its one
    // step's write as writeAlone sends it; none for several writes that
    // cannot go together. Without the file's path.
    static std::vector<std::string> firstCommand(const std::vector<const Want*>& wants, bool combined);
    static std::vector<std::string> argumentsOf(const Want& want);
    static std::vector<std::pair<std::string, std::string>> notedOf(const Want& want);
    // Every write of a file landed: told to the run's reader.
    void landed(const std::string& path, const std::vector<Want*>& wants) const;
    // A copy of this stamper whose lines go into `held`.
    Stamper holding(std::vector<std::pair<std::string, std::string>>& held) const;
    // Each step as settled writes and a report (see stampFolder).
    StepPlan planIdentity(const std::string& localDCIM, std::shared_ptr<IdentityRules::TreeResult> tree,
                          const FolderPaths& paths = {}) const;
    // The technical step's clips and what probing them gave, for a step
    // that probes its clips ahead of the folder's other steps.
    struct ClipProbes;
    // The technical step begun: its clips found and its first lines said;
    // with `ahead`, every clip probed now, with FFmpeg's libraries loaded
    // only meanwhile (a card's many files are not read yet).
    std::shared_ptr<ClipProbes> beginTechnical(const std::string& localDCIM, bool ahead,
                                               const FolderPaths& paths = {}) const;
    // The technical step's writes, from the clips as begun; a clip not
    // probed ahead is probed here, once it needs it.
    StepPlan planTechnical(const std::string& localDCIM, std::shared_ptr<ClipProbes> clips) const;
    // `planned`: the serial and model identity's plan writes into a file
    // that lacks them, as the lens step would read them after identity.
    using PlannedCamera = std::function<std::optional<std::pair<std::string, std::string>>(const std::string& path)>;
    StepPlan planLens(const std::string& localDCIM, std::shared_ptr<LensReport> report,
                      const PlannedCamera& planned, const FolderPaths& paths = {}) const;
    StepPlan planStamps(const std::string& localDCIM, const std::string& creatorTag, int year,
                        const std::optional<Mission>& mission, std::shared_ptr<bool> complete,
                        const FolderPaths& paths = {}) const;

    // The folder as an absolute path without a trailing "/": every path
    // handed to exiftool then starts with "/", never read as an option.
    static std::string absoluteFolder(const std::string& folder);
    // The files below the folder (made absolute) that the technical, lens
    // and stamp steps take, in path order: every regular file but the
    // "._" files a Mac leaves beside the ones it touched, which are no
    // footage of their own (as identity leaves them out).
    static std::vector<WalkedFile> stampedFiles(const std::string& folder);
    ProcessResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                      double timeoutSeconds) const;
    FileWrite writeFile(const std::vector<std::string>& config, const std::vector<WriteCheck::Assignment>& assignments,
                        const std::string& path) const;
    // Notes the files of a write that did not all land.
    void missed(const std::vector<std::string>& paths, const std::string& cause) const;
    void say(const std::string& text, const std::string& tag) const;
    void record(const std::string& name, const Fields& fields) const;
    void setPhase(const std::string& text) const;
    // The copyright and mission batches; with `settled`, the writes of the
    // files it holds are those settled (a file with a copyright write, a
    // file with a mission write or none, for one that carries a copyright),
    // and only the files it lacks are written here.
    // The settled stamps by path, a want's path keyed by a view of it.
    using SettledStamps = std::unordered_map<std::string_view, const Want*>;
    bool stampBatches(const std::string& localDCIM, const std::string& creatorTag, int year,
                      const std::optional<Mission>& mission, const SettledStamps* settled) const;
};

}  // namespace ferrow
