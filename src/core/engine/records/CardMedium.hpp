#pragma once
// The medium one card run reads: its facts as the system reports them
// (probed once, on first use), whether it is a drone's own storage, and the
// recording device the run found on it, which together type the card on the
// run's records. A folder card has no medium of its own: its facts stay
// empty and it is never onboard storage.
//
// Shared by the run thread and its helpers; every member is guarded.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cards/CardMediaProbe.hpp"
#include "engine/records/LogFields.hpp"

namespace ferrow {

class DiskFactsReading;

class CardMedium {
public:
    CardMedium(std::filesystem::path mount, bool folderCard, std::shared_ptr<const DiskFactsReading> disks);

    // The medium's facts, read from the system once.
    CardMediaProbe probe();

    // True when the card is a drone's own storage: said by its label, else
    // by its facts (a USB gadget whose size names no card). Decided on the
    // first call, with the card's name then; setOnboardStorage overrides.
    bool isOnboardStorage(const std::string& card);
    void setOnboardStorage(bool value);

    // The recording device's model and short code, once the run knows them.
    void noteDevice(std::string model, std::string shortcode);
    std::string model() const;
    std::string shortcode() const;

    // The card's type and the medium's facts, as the fields of a record
    // ("card_type", "card_type_src", then "card_media" … or "folder_card"
    // and "folder_path"), for a card of this name in this lane.
    LogFields fields(const std::string& card, const std::string& lane);

private:
    const std::filesystem::path mount_;
    const bool folderCard_;
    const std::shared_ptr<const DiskFactsReading> disks_;

    mutable std::mutex lock_;
    std::optional<CardMediaProbe> probe_;
    std::optional<bool> onboard_;
    std::string model_;
    std::string shortcode_;
};

}  // namespace ferrow
