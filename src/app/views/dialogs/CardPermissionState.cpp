/*
 * Numbers the retries of a permission sheet so that a late answer cannot disturb a newer one.
 * startRetry hands out a number, and finishRetry must get it back with the outcome.
 */
#include "app/views/dialogs/CardPermissionState.hpp"

namespace ferrow {

int CardPermissionState::startRetry() {
    working = true;
    message.clear();
    return ++retry;
}

CardPermissionState::Then CardPermissionState::finishRetry(int retryNumber, bool readable, bool sheetStillOpen) {
    // Leaves before working is cleared: with retry at 2, answer 1 changes nothing and the sheet
    // keeps waiting.
    if (!sheetStillOpen || retryNumber != retry) return Then::ignore;
    working = false;
    if (readable) return Then::close;
    message = "Still blocked. Open the card in the file manager, give your user read access, then re-insert the card.";
    return Then::stay;
}

std::string CardPermissionState::explanation() {
    return "The system did not let Ferrow read this removable card: its files are not readable for your user. "
           "Fix the card's permissions in the file manager (or mount it for your user), then choose **Ask Again**. "
           "Your card is untouched.";
}

}  // namespace ferrow
