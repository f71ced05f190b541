/*
 * Runs a step on its own: it plans without shared folder paths, writes that single plan, then
 * reports from it.
 */
#include "stamping/StampStep.hpp"

#include "stamping/PlanWriter.hpp"

namespace ferrow {

StampStep::StampStep(StampTools tools, std::string localDCIM)
    : tools_(std::move(tools)), localDCIM_(std::move(localDCIM)) {}

void StampStep::run() {
    StepPlan planned = plan({});
    PlanWriter(tools_).write({&planned}, false);
    report(planned);
}

}  // namespace ferrow
