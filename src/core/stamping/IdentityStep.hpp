#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "identity/IdentityRules.hpp"
#include "stamping/PackedAssignments.hpp"
#include "stamping/StampStep.hpp"

namespace ferrow {

// The recording device of every media file: the missing serial, make, model
// and firmware tags written into the file, or into an XMP sidecar beside a
// subtitle file. Its plan reads every file's identity (identity resolution's
// result, kept for the caller) and writes the sidecars there and then.
class IdentityStep : public StampStep {
public:
    IdentityStep(StampTools tools, std::string localDCIM);

    StepPlan plan(const FolderPaths& paths) override;
    void report(const StepPlan& written) override;

    // Identity resolution's result, as the plan read it.
    IdentityRules::TreeResult& tree() { return tree_; }

    // Suffixes (lower case, with the dot) of the files written in place, and
    // of the files whose identity goes into an XMP sidecar instead.
    static const std::vector<std::string>& stampableExts();
    static const std::vector<std::string>& sidecarOnlyExts();

private:
    // What one resolved file needs: a sidecar, or a rewrite (a want of the
    // plan); and, for a sidecar, what came of it.
    struct Job {
        const Identity* id = nullptr;
        std::string path;  // a sidecar's file; a rewrite's is its want's
        bool sidecar = false;
        PackedAssignments assignments;  // the rewrite's, when no sidecar
        std::size_t want = 0;           // its want among the plan's
        bool sidecarWritten = false;
        std::string sidecarCause;
    };

    // Says what it reads and reads every file's identity.
    void resolve(const std::string& root);
    // Each file's job, in the order of its path; counts the files that need
    // none.
    void settleJobs(const std::string& root);
    // The job of one resolved file, when it needs one.
    void settleJob(const std::string& rel, const Identity& id, const std::map<std::string, WalkedFile>& walked);
    std::vector<Want> wantsOf(const FolderPaths& paths);
    // Sidecars are files of their own: written now, side by side.
    void writeSidecars();
    void writeSidecar(Job& job) const;
    // The report's closing line and event.
    void summarize(int stamped, int sidecars) const;

    IdentityRules::TreeResult tree_;
    bool resolved_ = false;  // some file had an identity to stamp
    int complete_ = 0, unresolved_ = 0, skipped_ = 0;
    std::map<std::string, long long> steps_;
    std::string firstSerial_, firstModel_;
    std::vector<Job> jobs_;
};

}  // namespace ferrow
