// The card-naming steps of a card run: a remembered name applied without a
// question, and a pending name written onto the card just before it is
// ejected.

#include <filesystem>

#include "cards/RenameGuard.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/records/CardSession.hpp"
#include "platform/SystemServices.hpp"

namespace fs = std::filesystem;

namespace ferrow {

void CardRun::applyRememberedName() {
    // Names are remembered per volume UUID by the card-naming settings; a
    // folder card and a run without them never take one.
    if (session->isFolderCard() || !session->settings.naming) return;
}

std::string CardRun::finalMountForEject() {
    CardSession& s = *session;
    const std::string mount = s.mount.string();
    if (!s.pendingVolumeName) return mount;
    const std::string name = s.pendingVolumeName->name;
    s.pendingVolumeName.reset();

    if (isReadOnly(mount)) {
        s.log("Card is write-protected — the name " + name +
                  " was used for this offload but could not be written to the card.",
              "info");
        return mount;
    }
    s.post(EngineEvent::Status{"Writing the card name " + name + " onto the card…"});
    if (renameGuard) renameGuard->expect(name);
    const RenameResult result = services->renameVolume(mount, name);
    if (result.ok) {
        const std::string newName = result.newMount ? fs::path(*result.newMount).filename().string() : name;
        s.log("✓ Card renamed: " + s.mount.filename().string() + " → " + newName, "ok");
        s.jlog("card_volume_renamed", {{"name", name}, {"outcome", "ok"}});
        return result.newMount.value_or(mount);
    }
    s.log("Warning: could not write the new name to the card (" + result.message + "); " + name +
              " will be applied next time.",
          "info");
    s.jlog("card_volume_renamed", {{"name", name}, {"outcome", "fail"}, {"reason", result.message.substr(0, 160)}});
    return mount;
}

}  // namespace ferrow
