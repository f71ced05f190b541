#pragma once
// The card permission sheet: asking the system again whether the app may
// read a card, and what a retry's answer does to the sheet.

#include <string>

namespace ferrow {

struct CardPermissionState {
    std::string card;
    bool working = false;
    std::string message;
    int retry = 0;  // the number of the newest retry

    // "Ask Again": the message clears, the waiting row shows. Returns the
    // retry's number.
    int startRetry();

    enum class Then { close, stay, ignore };
    // A retry's answer. It acts only for the newest retry of a sheet that is
    // still open; a readable card closes the sheet, else the red line.
    Then finishRetry(int retryNumber, bool readable, bool sheetStillOpen);

    // "Ferrow Can't Read <card>".
    [[nodiscard]] std::string title() const { return "Ferrow Can't Read " + card; }
    // The explanation with the words to show in bold between "**".
    [[nodiscard]] static std::string explanation();
    [[nodiscard]] bool askEnabled() const { return !working; }
};

}  // namespace ferrow
