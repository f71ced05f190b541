#pragma once

#include <string>

#include "stamping/FolderPaths.hpp"
#include "stamping/StampTools.hpp"
#include "stamping/StepPlan.hpp"

namespace ferrow {

// One stamping step of a verified copy's folder, in three parts: its plan
// settles what it writes into which file before any write runs; the plans
// are written (by a PlanWriter, the steps of a folder together); its report
// then logs its lines from what landed.
class StampStep {
public:
    StampStep(StampTools tools, std::string localDCIM);
    virtual ~StampStep() = default;
    StampStep(const StampStep&) = delete;
    StampStep& operator=(const StampStep&) = delete;

    // `paths`: the folder's files, for the writes to share their paths.
    virtual StepPlan plan(const FolderPaths& paths) = 0;
    virtual void report(const StepPlan& written) = 0;
    // The step on its own: planned, each write as the step writes it alone,
    // reported.
    virtual void run();

    // The step's lines are held from now on, until released.
    void holdLines() { tools_.holdLines(); }
    void releaseLines() { tools_.releaseLines(); }

protected:
    StampTools tools_;
    const std::string localDCIM_;
};

}  // namespace ferrow
