#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/base/BackgroundWork.hpp"

namespace ferrow {

// The search for an outside program a panel hands work to (its place and its
// version), run on its owner's background work: one search at a time, and
// once the program is found no more. A search asked for while one runs is
// made once more after it, unless that one found the program.
class ProgramSearch {
public:
    struct Found {
        std::optional<std::string> binary;
        std::optional<std::string> version;
    };
    // Where the program is, if anywhere (off the main thread).
    using Locate = std::function<std::optional<std::string>()>;
    // The version the program at that place reports (off the main thread).
    using Version = std::function<std::optional<std::string>(const std::string& binary)>;

    ProgramSearch(Locate locate, Version version);

    // Starts a search unless the program is found; `done` runs on the main
    // thread after each search has ended.
    void look(BackgroundWork& work, std::function<void()> done);

    bool found() const { return found_; }
    // The version the first search that asked for it was told.
    const std::optional<std::string>& version() const { return version_; }

private:
    Locate locate_;
    Version versionOf_;
    bool found_ = false;
    std::optional<std::string> version_;
    bool searching_ = false;
    bool searchAgain_ = false;
};

}  // namespace ferrow
