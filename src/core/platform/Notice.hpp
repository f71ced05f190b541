#pragma once
// One desktop notification of a card run: its title and body, the kind of
// event it tells (which decides how urgently the desktop shows it) and the
// card it is about (clicking it brings the window up on that card's lane).

#include <string>

namespace ferrow {

struct Notice {
    enum class Kind {
        progress,   // a run started or moved on: shown quietly
        done,       // a run ended well
        attention,  // the pilot has something to do (a locked card, a permission)
        failure,    // a run failed: the card must not be formatted; stays until closed
    };
    std::string title{};
    std::string body{};
    Kind kind = Kind::done;
    std::string card{};  // empty: about no one card
    bool operator==(const Notice&) const = default;
};

}  // namespace ferrow
