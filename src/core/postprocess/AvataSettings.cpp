#include "postprocess/AvataSettings.hpp"

namespace ferrow::AvataSettings {

std::optional<Report> read(const std::string&, const std::string&, const std::string&, double) {
    return std::nullopt;
}

std::vector<std::string> logLines(const Report&) { return {}; }

}  // namespace ferrow::AvataSettings
