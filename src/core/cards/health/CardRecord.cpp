/*
 * Derives display values from a listed card's fields without touching the database. The identity
 * key's prefix tells register-based cards from weak ones and selects the vendor look-up, while the
 * volume name stands in for a missing device code and is checked against the measured capacity.
 */
#include "cards/health/CardRecord.hpp"

#include <cstdlib>
#include <regex>

#include "cards/CardHardware.hpp"
#include "cards/DroneIcon.hpp"
#include "cards/health/CardHealthBackfill.hpp"
#include "foundation/ASCII.hpp"

namespace ferrow {

bool CardRecord::isHardwareKey(const std::string& key) {
    return key.rfind("cid:", 0) == 0 || key.rfind("nvme:", 0) == 0;
}

bool CardRecord::verified() const { return isHardwareKey(identityKey); }

bool CardRecord::hasNote() const { return !noteText.empty() || flagStopped || flagHyperlapse; }

std::string CardRecord::vendor() const {
    if (identityKey.rfind("nvme:", 0) == 0) return CardVendors::nvmeBrand(productName);
    return CardVendors::name(mfrID);
}

std::int64_t CardRecord::marketingGB() const {
    return capacityBytes <= 0 ? 0 : CardHardware::marketingGB(capacityBytes);
}

std::string CardRecord::uhsText() const {
    if (busMode.rfind("UHS", 0) != 0) return "";
    // The last non-empty part after splitting at ":".
    std::string last;
    std::size_t start = 0;
    // "UHS-I: SDR104:" splits into "UHS-I", " SDR104" and an empty part that is passed over, so
    // the result is "UHS-I SDR104".
    while (start <= busMode.size()) {
        const std::size_t colon = busMode.find(':', start);
        const std::string part = busMode.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty()) last = part;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    last = ASCII::trimmedBlanks(last);
    return last.empty() ? "UHS-I" : "UHS-I " + last;
}

std::optional<DroneFamily> CardRecord::droneFamily() const {
    std::string code = droneCode;
    if (code.empty()) {
        // Static, so the pattern is compiled once. It needs a final dot with digits, so
        // "TF128_A3S" without ".7" yields no code.
        static const std::regex nameCode("_([A-Za-z0-9]+)\\.\\d+$");
        std::smatch match;
        if (std::regex_search(label, match, nameCode)) code = match[1].str();
    }
    return DroneIcon::family(code, "", kind == "onboard" ? "pilot" : "");
}

std::optional<std::string> CardRecord::nameMismatch() const {
    const std::int64_t claimed = CardHealthBackfill::capacityGuess(label);
    if (claimed <= 0 || capacityBytes <= 0) return std::nullopt;
    const std::int64_t g = CardHardware::marketingGB(claimed);
    const std::int64_t c = CardHardware::marketingGB(capacityBytes);
    const double larger = static_cast<double>(std::max(g, c));
    // The gap is relative to the larger figure: 128 claimed against 64 measured gives 0.5 and
    // warns, while 128 against 120 gives 0.0625 and stays silent.
    if (larger <= 0 || static_cast<double>(std::llabs(g - c)) / larger <= 0.15) return std::nullopt;
    return "The name says about " + std::to_string(g) + " GB but the card measures " + std::to_string(c) + " GB.";
}

}  // namespace ferrow
