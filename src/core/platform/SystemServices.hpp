#pragma once
// How a card run reaches the operating system: sounds, speech,
// notifications, eject and volume rename.

#include <optional>
#include <string>

#include "foundation/Result.hpp"
#include "platform/Notice.hpp"

namespace ferrow {

enum class SystemSound { start, ok, fail };

class SystemServices {
public:
    virtual ~SystemServices() = default;

    virtual void sound(SystemSound sound) = 0;
    virtual void speak(const std::string& text) = 0;
    // By default drops `urgent` and `key` and speaks the text.
    virtual void speak(const std::string& text, bool urgent, const std::optional<std::string>& key);
    virtual void notify(const std::string& title, const std::string& body) = 0;
    // A notification with its kind and card. By default drops both and
    // shows the title and body.
    virtual void notify(const Notice& notice);
    [[nodiscard]] virtual Result<void> eject(const std::string& mount) = 0;
    // The renamed volume's mount point. By default fails with "renaming is
    // not supported here".
    [[nodiscard]] virtual Result<std::string> renameVolume(const std::string& mount, const std::string& newName);
};

}  // namespace ferrow
