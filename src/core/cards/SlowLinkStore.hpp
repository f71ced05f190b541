#pragma once
// The pilot's remembered answers to the drone-link question, in the
// preferences file: the switch that turns the question off, and the cards
// (by volume UUID and by label) never to ask about again.

#include <optional>
#include <string>
#include <vector>

#include "foundation/JSONFileStore.hpp"

namespace ferrow {

struct SlowLinkStore {
    static constexpr const char* warnKey = "warn_drone_usb_link";
    static constexpr const char* neverKey = "card_slowlink_never";

    JSONFileStore prefs;

    // Only a stored false switches the question off.
    static bool warnEnabled(const std::optional<JSONFileStore>& prefs);

    // Any key is among the remembered ones (read without the lock).
    bool isNever(const std::vector<std::string>& cardKeys) const;
    // Adds the non-empty keys not yet remembered, under the file's lock.
    [[nodiscard]] bool markNever(const std::vector<std::string>& cardKeys) const;
    // Forgets every remembered card.
    [[nodiscard]] bool reset() const;
};

}  // namespace ferrow
