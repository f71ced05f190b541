/*
 * Joins the focal texts in their stored order, with a separator only between them.
 */
#include "stamping/LensReport.hpp"

namespace ferrow {

std::string LensReport::text() const {
    std::string out;
    for (const std::string& focal : focalTexts) {
        if (!out.empty()) out += " \u00b7 ";
        out += focal;
    }
    return out;
}

}  // namespace ferrow
