#pragma once
// Desktop notifications through the notification service on the session
// bus (org.freedesktop.Notifications), carrying the application's icon and
// desktop entry so the desktop groups them under Ferrow. Each carries the
// default action (what the desktop does when the pilot clicks it); the
// notifier listens for it on a thread of its own and hands the notice's
// card to `onActivated`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Result.hpp"
#include "platform/Notice.hpp"

namespace ferrow {

class DesktopNotifier {
public:
    // The desktop entry's name and the icon's, as the package installs them.
    static constexpr const char* desktopEntry = "com.brantwell.ferrow";
    static constexpr const char* iconName = "ferrow";

    // How a notification is shown: its urgency (0 low, 1 normal, 2
    // critical) and how long it stays, in ms (-1: as the desktop likes,
    // 0: until the pilot closes it).
    struct Style {
        int urgency = 1;
        int expireMs = -1;
        bool operator==(const Style&) const = default;
    };
    // From the kind of event: progress is low, a failure (the pilot must
    // not format the card) is critical and stays, the rest is normal.
    [[nodiscard]] static Style styleFor(Notice::Kind kind);

    // The session bus, or the bus at `busAddress` when it is not empty.
    // `activated` (may be empty) is called on the notifier's own thread with
    // the card of a notification the pilot clicked (empty for one about no
    // card); it must hand the work to its own thread.
    explicit DesktopNotifier(std::string busAddress = {},
                             std::function<void(const std::string& card)> activated = {});
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Shows one notification; its id, or why it could not be shown. A
    // card's progress notification, while shown, is replaced by the card's
    // next notification (its verdict takes its place). Title
    // and body are plain text: a body is escaped where the service reads
    // markup. Waits at most `timeoutSec`.
    [[nodiscard]] Result<std::uint32_t> notify(const Notice& notice, double timeoutSec = 5.0) const;
    [[nodiscard]] Result<std::uint32_t> notify(const std::string& title, const std::string& body,
                                               double timeoutSec = 5.0) const {
        return notify(Notice{title, body}, timeoutSec);
    }

private:
    struct Connection;
    std::string address_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace ferrow
