#include "RecordingServices.hpp"

#include "DriverOutput.hpp"

namespace ferrow::driver {

void RecordingServices::sound(SystemSound sound) {
    note(std::string("sound ") + (sound == SystemSound::start ? "start" : sound == SystemSound::ok ? "ok" : "fail"));
}

void RecordingServices::speak(const std::string& text) { note("speak: " + text); }

void RecordingServices::speak(const std::string& text, bool urgent, const std::optional<std::string>& key) {
    note(std::string("speak") + (urgent ? " (urgent)" : "") + (key ? " [" + *key + "]" : "") + ": " + text);
}

void RecordingServices::notify(const std::string& title, const std::string& body) {
    note("notify: " + title + " | " + body);
}

EjectResult RecordingServices::eject(const std::string& mount) {
    note("eject: " + mount);
    return EjectResult{true, ""};
}

RenameResult RecordingServices::renameVolume(const std::string& mount, const std::string& newName) {
    note("rename: " + mount + " → " + newName + " (not supported here)");
    return SystemServices::renameVolume(mount, newName);
}

}  // namespace ferrow::driver
