/*
 * Checks, some time after launch, whether Start at Login and the route to the destination still
 * work, and reports what does not. A delayed task on the model's queue does the work and puts
 * itself off while the update gate is closed. The check first settles what the user wants from the
 * saved preference and the entry's present state, then repairs the entry, and finally turns the
 * resulting state and the probe's answer into issues to log and show.
 */
#include "app/owner/PostUpdateAlerts.hpp"

#include "app/owner/AppModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/owner/LoginItem.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/Version.hpp"

namespace ferrow::PostUpdateAlerts {

void run(AppModel& model, Services services, bool demo) {
    if (model.sandboxed() || demo) return;
    // The task copies `services`, since it runs after this call has returned, but refers to
    // `model`, which must still exist when the queue runs it.
    model.queue().after(firstCheckSec, [&model, services] { check(model, services); });
}

void check(AppModel& model, const Services& services) {
    if (!model.updateGateOpen()) {
        // Nothing has been read or saved yet, so each retry starts afresh.
        model.queue().after(retrySec, [&model, services] { check(model, services); });
        return;
    }
    const JSONObject prefs = model.prefs().load();
    const auto last = prefs.getString(PostUpdateCheck::lastVersionKey);
    // With no saved version, as on a first launch, this is false. `prefs` was loaded before the
    // save below, so the old version is still the one compared.
    const bool updated = last && *last != appVersion();
    model.prefs().save([](JSONObject& p) { p.set(PostUpdateCheck::lastVersionKey, JSONValue(appVersion())); });

    const LoginItem* login = services.loginItem;
    const bool enabled = login && login->enabled();
    bool wanted = prefs.getBool(PostUpdateCheck::loginWantedKey).value_or(false);
    if (wanted && login && login->switchedOffByDesktop()) {
        // Switched off in the desktop's startup settings: that is the
        // pilot's answer, not something an update did.
        model.prefs().save([](JSONObject& p) { p.set(PostUpdateCheck::loginWantedKey, JSONValue(false)); });
        wanted = false;
    }
    // An entry found enabled is remembered as wanted, so that a later check can notice its loss.
    if (!wanted && enabled) {
        model.prefs().save([](JSONObject& p) { p.set(PostUpdateCheck::loginWantedKey, JSONValue(true)); });
        wanted = true;
    }
    // A switch-off in the desktop has already cleared `wanted`, so an entry that is merely
    // disabled is not turned back on here.
    if (wanted && !enabled && login) {
        if (const auto error = login->set(true)) {
            model.log().add(ClockText::prefix() + "Start at Login: could not turn it back on after the update — " + *error, "fail");
        } else {
            model.log().add(ClockText::prefix() + "Start at Login was off after the update — turned it back on (" +
                             login->statusText() + ").",
                         "info");
        }
    }
    // An autostart entry needs no approval on Linux; the state is on or off.
    const auto state = login && login->enabled() ? PostUpdateCheck::LoginState::enabled : PostUpdateCheck::LoginState::off;
    const std::optional<int> lanErrno = updated && services.probeDestination ? services.probeDestination() : std::nullopt;
    for (const PostUpdateCheck::Issue issue : PostUpdateCheck::issues(wanted, state, lanErrno)) {
        if (issue == PostUpdateCheck::Issue::localNetworkBlocked) {
            model.log().add(ClockText::prefix() + "After the update the server could not be reached on the local network (error " +
                             std::to_string(PostUpdateCheck::hostUnreachableErrno) +
                             ") — Local Network permission is probably off.",
                         "fail");
        }
        if (services.alert) services.alert(issue);
    }
}

}  // namespace ferrow::PostUpdateAlerts
