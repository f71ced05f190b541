// The launch's housekeeping outside a sandboxed run: the quit marker, the
// registry backup, the login item's repair and the watchdog.

#include "app/owner/AppModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/owner/LoginItem.hpp"
#include "foundation/ClockText.hpp"
#include "app/owner/PostUpdateCheck.hpp"

namespace ferrow {

void AppModel::keepAliveOnLaunch(const LoginItem& loginItem, const std::string& osVersion,
                                 const std::string& appBuild) {
    if (sandboxed_) return;
    loginItem.clearUserQuit();
    registry_->backUpOnce();
    const JSONObject p = prefs_->load();
    const bool changed = p.getString("last_os_version") != osVersion || p.getString("last_app_build") != appBuild;
    if (const auto healed = loginItem.selfHeal(changed)) log(ClockText::prefix() + *healed, "info");
    prefs_->save([&](JSONObject& q) {
        q.set("last_os_version", JSONValue(osVersion));
        q.set("last_app_build", JSONValue(appBuild));
    });
    if (p.getBool(PostUpdateCheck::loginWantedKey).value_or(false) || loginItem.enabled()) {
        // systemctl may take its time: the answer comes back later, on the
        // main thread, while the launch goes on.
        loginItem.installWatchdogThen([this](std::optional<std::string> problem) {
            if (problem) log(ClockText::prefix() + *problem, "fail");
        });
    }
}

}  // namespace ferrow
