/*
 * Keeps the state of repeated attempts to read a blocked card: startRetry numbers each attempt,
 * and finishRetry takes a result only from the newest.
 */
#include "app/dialogs/CardPermissionState.hpp"

namespace ferrow {

int CardPermissionState::startRetry() {
    working = true;
    message.clear();
    return ++retry;
}

CardPermissionState::Then CardPermissionState::finishRetry(int retryNumber, bool readable, bool sheetStillOpen) {
    // With attempt 2 under way, a late result of attempt 1 is ignored and leaves working set,
    // since attempt 2 has still to end.
    if (!sheetStillOpen || retryNumber != retry) return Then::ignore;
    working = false;
    if (readable) return Then::close;
    message = "Still blocked. Open Privacy Settings, turn on Removable Volumes for Ferrow, then re-insert the card.";
    return Then::stay;
}

std::string CardPermissionState::explanation() {
    return "macOS asks permission before an app may read a removable card, and an earlier answer was \"Don't Allow\". "
           "macOS does not ask again by itself \u2014 choose **Ask Again** and answer **Allow** when it asks. Your card "
           "is untouched.";
}

}  // namespace ferrow
