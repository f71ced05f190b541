#pragma once
// The mission question's fields and what they answer. Caption, description
// and keywords are proposed from the title and the device facts of the hint,
// and follow the title until the pilot edits them.

#include <map>
#include <string>

#include "engine/shared/questions/MissionAnswer.hpp"

namespace ferrow {

struct MissionState {
    struct Filled {
        std::string caption;
        std::string desc;
        std::string keywords;
        bool operator==(const Filled&) const = default;
    };

    explicit MissionState(std::map<std::string, std::string> hint);

    std::map<std::string, std::string> hint;
    std::string title;
    std::string caption;
    std::string desc;
    std::string keywords;
    std::string shootDates;
    bool purge = true;
    Filled filled;  // what the pre-fill wrote last

    // A folder opened as a card: no purge box, the folder is always removed
    // after a verified upload.
    [[nodiscard]] bool folderCardMode() const;
    [[nodiscard]] bool verifyOff() const;
    [[nodiscard]] bool showsPurge() const { return !folderCardMode(); }
    [[nodiscard]] bool showsCopyCheckWarning() const { return verifyOff() && !folderCardMode(); }
    [[nodiscard]] std::string abortLabel() const;

    // First shown: the pre-fill, then the purge box unticked when the copy
    // check is off.
    void appear();
    // Proposes caption, description and keywords; a field the pilot edited
    // (neither empty nor what was filled last) stays.
    void autofill();
    void setTitle(std::string text);

    // The fields as typed.
    [[nodiscard]] MissionAnswer answer(bool deleteAfterUpload) const;
    // "Continue ▶" and Return in a one-line field.
    [[nodiscard]] MissionAnswer submitDefault() const;
    // The skip button: an empty mission, whatever the fields hold.
    [[nodiscard]] static MissionAnswer skipAnswer();
    // The abort button: the empty mission, eject at once.
    [[nodiscard]] static MissionAnswer abortAnswer();
    // "Skip in 42s".
    [[nodiscard]] static std::string skipLabel(int seconds);
};

}  // namespace ferrow
