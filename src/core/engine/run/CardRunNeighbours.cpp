// Steps of other parts of the system that the copy steps of a card run
// call: the drone-link question. New serials are in CardRunNewSerials.cpp,
// naming in CardRunNaming.cpp.

#include <algorithm>
#include <limits>

#include "cards/CardInventory.hpp"
#include "cards/CardRole.hpp"
#include "cards/DroneLink.hpp"
#include "cards/SlowLinkStore.hpp"
#include "cards/SlowLinkRequest.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "metadata/CardSidecarInfo.hpp"
#include "metadata/DeviceRecord.hpp"
#include "platform/SystemServices.hpp"

namespace ferrow {

// Decides whether a card read through a drone's USB link is copied at all: std::nullopt lets the
// run go on, a RunOutcome ends it before anything is copied. Folder cards, a switched-off warning,
// a card not behind a drone and a remembered "never" each pass without a question. Otherwise the
// pilot is shown the time estimates for both ways of reading, and the answer is logged before it
// is acted on. Choosing the card reader ejects the card and returns CancelledSlowLink.
std::optional<RunOutcome> CardRun::confirmDroneLink(const CardInventory& inventory) {
    CardSession& s = *session_;
    if (s.isFolderCard()) return std::nullopt;
    if (!SlowLinkStore::warnEnabled(prefs_)) return std::nullopt;
    const CardMediaProbe probe = s.medium().probe();
    const std::string card = s.card();
    if (!DroneLink::isCardThroughDrone(probe, card)) return std::nullopt;

    std::vector<std::string> keys;
    // A missing or empty UUID is left out, so such a card is known by its name alone. The same
    // list serves isNever and markNever, so a choice is looked up under the keys it was saved
    // with.
    for (const std::optional<std::string>& key : {probe.uuid, std::optional<std::string>(card)})
        if (key && !key->empty()) keys.push_back(*key);
    const SlowLinkStore store{prefs_};
    if (store.isNever(keys)) {
        s.log(card + " is read through a drone \u2014 not asking again (your choice for this card).", "info");
        return std::nullopt;
    }

    const std::uint64_t used = inventory.totalBytes();
    const DroneLink::Estimate times = DroneLink::estimate(used);
    // A probe without a size gives 0 GB here; the time estimates rest on the used bytes, not on
    // this size.
    const SlowLinkRequest request{card, probe.sizeGB.value_or(0), used, DroneLink::duration(times.drone),
                                  DroneLink::duration(times.reader)};
    s.log(card + " is being read through a drone\u2019s USB link (about " +
              std::to_string(static_cast<int>(DroneLink::droneMBps)) +
              " MB/s) \u2014 asking whether to use a card reader instead.",
          "info");
    const SlowLinkAnswer answer = prompts_->ask(question::SlowLink{request}, 300);
    const char* word = answer == SlowLinkAnswer::continueNever ? "continue_never"
                       : answer == SlowLinkAnswer::useReader   ? "use_reader"
                                                               : "continue";
    // The log takes a signed number: a count above 9223372036854775807 is held at that value
    // instead of turning negative.
    constexpr auto cap = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    s.jlog("slow_link_prompt",
           {{"card", card}, {"bytes", static_cast<long long>(std::min(used, cap))}, {"answer", std::string(word)}});

    // Both "continue" answers return from inside the switch, so only useReader reaches the eject
    // below.
    switch (answer) {
        case SlowLinkAnswer::continueOnce:
            return std::nullopt;
        case SlowLinkAnswer::continueNever:
            s.log("Won\u2019t ask again about " + card + ".", "info");
            // A failed save changes nothing for this run: it is logged and the copy goes on.
            if (!store.markNever(keys)) s.logQuiet("The answer for " + card + " could not be saved: it may be asked again.");
            return std::nullopt;
        case SlowLinkAnswer::useReader:
            break;
    }
    s.log("Pilot chose a card reader \u2014 nothing will be copied from " + card +
          "; ejecting so the drone can be unplugged.");
    s.post(EngineEvent::Inventory{std::nullopt});
    (void)eject();  // a failure is logged: the pilot unplugs the drone anyway
    services_->notify("Ferrow \u2014 Use a Card Reader",
                      card + " is ejected: unplug the drone, put the card in a card reader and plug that in. Nothing "
                            "was copied or deleted.");
    return RunOutcome{RunOutcome::CancelledSlowLink{}};
}


}  // namespace ferrow
