#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/base/BackgroundWork.hpp"

namespace ferrow {

// The search for an outside program a panel hands work to (its place and its
// version), run on its owner's background work: one search at a time. A
// search asked for while one runs is made once more after it (a plain look
// only if that one did not find the program). The version is asked once per
// place the program is found at: asking it may start the program.
class ProgramSearch {
public:
    struct Found {
        std::optional<std::string> binary;
        std::optional<std::string> version;
        bool versionAsked = false;
    };
    // Where the program is, if anywhere (off the main thread).
    using Locate = std::function<std::optional<std::string>()>;
    // The version the program at that place reports (off the main thread).
    using Version = std::function<std::optional<std::string>(const std::string& binary)>;

    // Either may be empty: no place, no version.
    ProgramSearch(Locate locate, Version version);
    // The functions the searches started from now on call (a window whose
    // ways of looking are connected after it was made).
    void use(Locate locate, Version version);

    // Starts a search unless the program is found; `done` runs on the main
    // thread after a search whose answer differs from the one before (the
    // first answer always does): an answer that changes nothing draws
    // nothing.
    void look(BackgroundWork& work, std::function<void()> done);
    // Starts a search also when the program was found: it may have been
    // removed or moved since (a panel that shows it comes into view).
    void lookAgain(BackgroundWork& work, std::function<void()> done);

    // A search has answered: until then found() is false for want of one.
    bool answered() const { return answered_; }
    bool found() const { return binary_.has_value(); }
    // The version of the program where it was last found.
    const std::optional<std::string>& version() const { return version_; }

private:
    enum class Again { no, ifMissing, always };
    void search(BackgroundWork& work, std::function<void()> done, Again again);

    Locate locate_;
    Version versionOf_;
    bool answered_ = false;
    std::optional<std::string> binary_;
    std::optional<std::string> version_;
    bool searching_ = false;
    Again again_ = Again::no;
};

}  // namespace ferrow
