/*
 * Derives from a card's stored facts its key, the two parts of its class text and its marketing
 * capacity. The member functions read only their own object's fields and give none when a needed
 * one is absent; marketingGB works on a byte count alone.
 */
#include "cards/CardHardwareInfo.hpp"

#include <cmath>
#include <cstdio>

#include "foundation/ASCII.hpp"

namespace ferrow {

std::optional<std::string> CardHardwareInfo::identityKey() const {
    if (!serial || serial->empty()) return std::nullopt;
    if (nvme) return "nvme:" + ASCII::lowercased(productName.value_or("")) + "-" + ASCII::lowercased(*serial);
    if (!mfrID) return std::nullopt;
    char mfr[32];
    // Pads to two digits, so 3 becomes "03" and 27 becomes "1b".
    std::snprintf(mfr, sizeof mfr, "%02llx", static_cast<unsigned long long>(*mfrID));
    return "cid:" + std::string(mfr) + "-" + ASCII::lowercased(*serial) + "-" + mfgDate.value_or("") + "-" +
           productName.value_or("");
}

std::optional<std::string> CardHardwareInfo::family() const {
    if (!cardClass) return std::nullopt;
    const std::size_t start = cardClass->find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    const std::size_t end = cardClass->find(' ', start);
    return cardClass->substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<std::string> CardHardwareInfo::speedClassText() const {
    if (!cardClass) return std::nullopt;
    const std::size_t open = cardClass->find('(');
    const std::size_t close = cardClass->find(')');
    // The order must be checked, since the length computed below would wrap around for a ")"
    // before the "(".
    if (open == std::string::npos || close == std::string::npos || open > close) return std::nullopt;
    return cardClass->substr(open + 1, close - open - 1);
}

std::int64_t CardHardware::marketingGB(std::int64_t bytes) {
    static constexpr double sizes[] = {2, 4, 8, 16, 32, 64, 128, 200, 256, 400, 512, 1024, 2048, 4096};
    const double g = static_cast<double>(bytes) / 1e9;
    double best = sizes[0];
    double bestDistance = std::fabs(sizes[0] - g) / sizes[0];
    for (double size : sizes) {
        const double distance = std::fabs(size - g) / size;
        // Strictly less, so a tie keeps the smaller size.
        if (distance < bestDistance) {
            best = size;
            bestDistance = distance;
        }
    }
    if (bestDistance <= 0.08) return static_cast<std::int64_t>(best);
    // For example, 100 GB is nearest to 128 but about 22 % away, so the result is 100.
    return static_cast<std::int64_t>(std::llround(g));
}

}  // namespace ferrow
