// The mission written on its own into a verified copy before the upload.
// The metadata writes come with the stamping work; until then the pass 3
// step calls this and nothing is written.

#include "metadata/stamping/Stamper.hpp"

namespace ferrow {

void Stamper::embedMissionMeta(const std::string&, const Mission&) const {}

}  // namespace ferrow
