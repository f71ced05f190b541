/*
 * Words the list of cached copies awaiting confirmation and carries out a confirmed removal. The
 * texts are built from items and from confirming, the copy being asked about; confirmDelivered
 * passes that copy to the store, then refreshes all three fields.
 */
#include "app/views/dialogs/DeliveryState.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ferrow {

std::string DeliveryState::sizeText(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (std::llabs(bytes) < 1000) return std::to_string(bytes) + " bytes";
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double v = static_cast<double>(bytes) / 1000;
    int u = 0;
    // Moves up a unit just short of 1000, so 999,960 bytes is not left at KB but becomes 0.99996
    // and prints as "1.0 MB". The bound on u keeps the index inside units, whose last entry is PB.
    while (std::fabs(v) >= 999.95 && u < 4) {
        v /= 1000;
        ++u;
    }
    // Larger units get more decimals: none for KB, one for MB, two from GB up, so 2,100,000,000
    // bytes reads "2.10 GB".
    const int decimals = u == 0 ? 0 : u == 1 ? 1 : 2;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f %s", decimals, v, units[u]);
    return buf;
}

std::string DeliveryState::summary() const {
    if (items.empty()) return "Nothing is waiting. Every cached copy has been confirmed as delivered.";
    std::int64_t total = 0;
    for (const auto& i : items) total += i.bytes;
    const auto n = items.size();
    return std::to_string(n) + " cached " + (n == 1 ? "copy" : "copies") + " \u00b7 " + sizeText(total) +
           ". Each is also verified at its destination; press Delivered once your client has the media and you no "
           "longer need the cache.";
}

// Five items give 248; six would give 296 and are held at 280.
int DeliveryState::listHeight() const { return std::min(48 * static_cast<int>(items.size()) + 8, 280); }

std::string DeliveryState::firstLine(const PendingDelivery& item) {
    return item.title.empty() ? item.card : item.title + " \u2014 " + item.card;
}

std::string DeliveryState::secondLine(const PendingDelivery& item) {
    return item.date + " \u00b7 " + sizeText(item.bytes) + " \u00b7 " + std::to_string(item.files) + " files \u00b7 at " +
           item.destinationLabel;
}

std::string DeliveryState::question() const {
    if (!confirming) return {};
    return "Remove the cached copy of " + (confirming->title.empty() ? confirming->card : confirming->title) + "?";
}

std::string DeliveryState::questionDetail() const {
    if (!confirming) return {};
    return sizeText(confirming->bytes) + " at " + confirming->path + " moves to the Trash. The footage is verified at " +
           confirming->destinationLabel + ". Only continue if your client has it.";
}

void DeliveryState::confirmDelivered(DeliveryPending& store, const std::vector<std::filesystem::path>& cacheAreas,
                                     const DeliveryPending::TrashFunction& trash) {
    if (!confirming) return;
    // No answer from the store becomes an empty message, which also clears an earlier one. The
    // copy is handed over before confirming is reset, since the reset destroys it.
    message = store.confirmDelivered(*confirming, cacheAreas, trash).value_or("");
    confirming.reset();
    items = store.pending();
}

}  // namespace ferrow
