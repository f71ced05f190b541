/*
 * Calls are turned into text lines for note(), so a run's log shows what it asked of the system
 * and in what order. Sounds, speech and notifications end there, while ejects and renames can also
 * move the folder that plays the volume and answer through a Result. Nothing is remembered between
 * calls; what carries over is the state of the folders on disk.
 */
#include "RecordingServices.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "DriverOutput.hpp"

namespace ferrow::driver {

void RecordingServices::sound(SystemSound sound) {
    note(std::string("sound ") + (sound == SystemSound::start ? "start" : sound == SystemSound::ok ? "ok" : "fail"));
}

void RecordingServices::speak(const std::string& text) { note("speak: " + text); }

void RecordingServices::speak(const std::string& text, bool urgent, const std::optional<std::string>& key) {
    // With "Done", urgent and key "k" this gives "speak (urgent) [k]: Done"; with neither, the
    // line equals the one-argument overload's.
    note(std::string("speak") + (urgent ? " (urgent)" : "") + (key ? " [" + *key + "]" : "") + ": " + text);
}

void RecordingServices::notify(const std::string& title, const std::string& body) {
    note("notify: " + title + " | " + body);
}

Result<void> RecordingServices::eject(const std::string& mount) {
    note("eject: " + mount);
    // A pilot who takes the card out the moment it is ejected: whatever the
    // run reads of it afterwards is not there.
    if (const char* taken = std::getenv("FERROW_DRIVER_EJECT_TAKES_CARD"); taken && *taken) {
        std::error_code ec;
        // The error_code overload doesn't throw, so a failed move is only noted and the eject
        // still succeeds. "/m/SD1" becomes "/m/SD1.taken".
        std::filesystem::rename(mount, mount + ".taken", ec);
        if (ec) note("eject: the card could not be taken out: " + ec.message());
    }
    return {};
}

Result<std::string> RecordingServices::renameVolume(const std::string& mount, const std::string& newName) {
    // The stand-in volume's folder takes the new name, as a relabelled card
    // comes back mounted under it.
    const std::filesystem::path from(mount);
    const std::filesystem::path to = from.parent_path() / newName;
    std::error_code ec;
    // Checked before the disk is touched: joined to the parent folder, a slash or ".." would lead
    // out of it.
    if (newName.empty() || newName.find('/') != std::string::npos || newName == "." || newName == "..") {
        note("rename: " + mount + " → " + newName + " refused");
        return Error{0, "\u201C" + newName + "\u201D is not a valid volume name"};
    }
    // A POSIX rename can replace an empty folder, so a taken name, the card's own included, is
    // refused first.
    if (std::filesystem::exists(to, ec)) {
        note("rename: " + mount + " → " + newName + " refused: taken");
        return Error{0, "a volume named " + newName + " is mounted already"};
    }
    std::filesystem::rename(from, to, ec);
    if (ec) {
        note("rename: " + mount + " → " + newName + " failed: " + ec.message());
        return Error{0, ec.message()};
    }
    note("rename: " + mount + " → " + newName);
    return to.string();
}

}  // namespace ferrow::driver
