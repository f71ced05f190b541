#pragma once
// Keeps an update from replacing the application while it works: a
// downloaded update may install and restart only while no card is
// offloaded or waiting and no question is open. Until then it waits, the
// pilot is told in the log and by a notification, and it is released as
// soon as the model becomes idle. Linux has no updater of its own, so the
// launch gives none and all of this stays quiet; a fake drives it in tests.

#include <functional>
#include <string>

namespace ferrow {

class AppModel;

class UpdateManager {
public:
    using Action = std::function<void()>;
    // A desktop notification (title, body); none in a sandboxed run.
    using Notify = std::function<void(const std::string& title, const std::string& body)>;

    UpdateManager(AppModel& model, bool available, Notify notify);

    // Whether an updater exists at all: the menu and the Settings rows that
    // concern updates are hidden without one.
    bool available() const { return available_; }

    // The updater's calls, on the main thread. Answers true when the
    // application takes charge (the update waits, or it was installed now).
    bool postponeRelaunch(const std::string& version, Action resume);
    bool installOnQuit(const std::string& version, Action install);
    void found(const std::string& version);
    void checkFailed(const std::string& error);

    // Runs a held installation once nothing runs and no question is open.
    void releaseIfIdle();
    bool holding() const { return static_cast<bool>(postponed_); }

private:
    void announce(const std::string& version);

    AppModel& model_;
    bool available_;
    Notify notify_;
    Action postponed_;
};

}  // namespace ferrow
