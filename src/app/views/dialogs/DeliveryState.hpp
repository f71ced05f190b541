#pragma once
// What the delivery sheet shows: the kept copies waiting for the pilot's
// confirmation, the one being confirmed and the store's last answer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "destinations/DeliveryPending.hpp"

namespace ferrow {

struct DeliveryState {
    std::vector<PendingDelivery> items;
    std::optional<PendingDelivery> confirming;
    std::string message;

    // "1 cached copy · 2.1 GB. Each is …", or the nothing-waiting sentence.
    [[nodiscard]] std::string summary() const;
    [[nodiscard]] bool showsList() const { return !items.empty(); }
    // min(48 × n + 8, 280) points.
    [[nodiscard]] int listHeight() const;

    // "<title> — <card>", or the card alone.
    [[nodiscard]] static std::string firstLine(const PendingDelivery& item);
    // "<date> · <size> · <files> files · at <destination>".
    [[nodiscard]] static std::string secondLine(const PendingDelivery& item);
    // "Remove the cached copy of <title or card>?"
    [[nodiscard]] std::string question() const;
    [[nodiscard]] std::string questionDetail() const;

    // The confirmed copy goes to the trash through the store; the list is
    // read again. A refusal keeps the row and becomes the message.
    void confirmDelivered(DeliveryPending& store, const std::vector<std::filesystem::path>& cacheAreas,
                          const DeliveryPending::TrashFunction& trash);

    // A byte count as a file size, in decimal units: "512 bytes", "12 KB",
    // "3.4 MB", "1.25 GB".
    [[nodiscard]] static std::string sizeText(std::int64_t bytes);
};

}  // namespace ferrow
