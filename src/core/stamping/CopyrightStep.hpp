#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stamping/CopyrightBatch.hpp"
#include "stamping/StampMission.hpp"
#include "stamping/StampStep.hpp"

namespace ferrow {

// Copyright, creator and mission tags, one rewrite per file, in batches.
// Planned with a folder's other steps, a file whose copyright the run's
// read tells gets its write settled in the plan; the others are written in
// the report's batches, left to exiftool's condition.
class CopyrightStep : public StampStep {
public:
    CopyrightStep(StampTools tools, std::string localDCIM, std::string creatorTag, int year,
                  std::optional<StampMission> mission);

    StepPlan plan(const FolderPaths& paths) override;
    void report(const StepPlan& written) override;
    // On its own, every file is written in the batches, each batch's files
    // sorted by what the run's read tells of their copyright.
    void run() override;

    // Every batch ran to its end (also when there was nothing to stamp).
    bool complete() const { return complete_; }

    // The mission assignments, in order; keywords are removed before they
    // are added, so that writing them again never repeats one.
    static std::vector<std::string> missionTags(const StampMission& mission);
    // "© <year> <creator>".
    static std::string copyrightText(int year, const std::string& creatorTag);
    // The number of files an exiftool output reports as updated; 0 when none.
    static long long updated(const std::string& output);

private:
    struct Listed {
        std::string path;
        std::uint64_t size = 0;
    };
    // The files of the nine kinds, as the plan and the batches list them.
    std::vector<std::string> plannedFiles() const;
    std::vector<Listed> batchFiles() const;
    static std::vector<std::vector<const Listed*>> batchesOf(const std::vector<Listed>& files);
    // The batches; with `settled`, the writes of the files it holds are
    // those settled. Sets `complete_`.
    void writeBatches(const CopyrightBatch::Settled* settled);
    void summarize(long long copyrights, long long missions, int incomplete, bool withMission) const;

    const std::string creatorTag_;
    const int year_;
    const std::optional<StampMission> mission_;
    // The files known to carry a copyright already, with no mission to
    // write: nothing to write.
    std::vector<std::string> carrying_;
    bool complete_ = true;
};

}  // namespace ferrow
