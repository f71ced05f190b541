#pragma once

#include <string>

#include "stamping/StampMission.hpp"
#include "stamping/StampTools.hpp"

namespace ferrow {

// The mission alone, written before the upload into a copy that did not get
// it with the stamps: one exiftool run that walks the folder itself.
class MissionRewrite {
public:
    explicit MissionRewrite(const StampTools& tools) : tools_(tools) {}

    void write(const std::string& localDCIM, const StampMission& mission) const;

private:
    // The files the run was to write: those of the nine kinds below the
    // folder that its walk takes.
    static std::vector<std::string> filesWalked(const std::string& root);
    void report(const ProcessResult& r, const WriteCheck& check) const;

    const StampTools& tools_;
};

}  // namespace ferrow
