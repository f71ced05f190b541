#pragma once
// System services that touch nothing and note every call: sounds, speech,
// notifications, ejects and renames of the stand-in volumes. An eject
// always succeeds (the folder stays where it is); a rename renames the
// volume's folder.

#include "platform/SystemServices.hpp"

namespace ferrow::driver {

class RecordingServices : public SystemServices {
public:
    void sound(SystemSound sound) override;
    void speak(const std::string& text) override;
    void speak(const std::string& text, bool urgent, const std::optional<std::string>& key) override;
    using SystemServices::notify;
    void notify(const std::string& title, const std::string& body) override;
    Result<void> eject(const std::string& mount) override;
    Result<std::string> renameVolume(const std::string& mount, const std::string& newName) override;
};

}  // namespace ferrow::driver
