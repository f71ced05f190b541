/*
 * Puts the card's name into fixed sentences; the speed shown is the constant droneMBps, so every
 * card gets the same figure and nothing is measured here.
 */
#include "app/views/dialogs/SlowLinkState.hpp"

namespace ferrow {

std::string SlowLinkState::message() const {
    return info.card + " is a memory card inside the drone, and the drone's USB 2.0 link is slow (about " +
           std::to_string(droneMBps) + " MB/s). A card reader is many times faster.";
}

std::string SlowLinkState::note() const {
    return "Choosing the card reader ejects " + info.card +
           " so you can unplug the drone, take the card out and plug in a reader. Nothing is copied or deleted.";
}

}  // namespace ferrow
