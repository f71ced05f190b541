/*
 * Turns one mounted volume into a card row: the reader passed in must first yield an identity key,
 * then the medium probe adds UUID, size and kind, and one transaction writes the sighting.
 */
#include "cards/health/CardPresence.hpp"

#include <filesystem>

#include "cards/CardMediaProbe.hpp"
#include "cards/CardTypeClassifier.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/SQLiteError.hpp"

namespace ferrow {

Result<void> CardPresence::record(const std::string& mount, CardHealthDB& db, const DiskFactsReading* disks,
                                  const std::string& now, const CardHardwareRead& read) {
    if (!read) return {};
    try {
        std::filesystem::path volume = std::filesystem::path(mount).lexically_normal();
        // A trailing slash leaves the file name empty, so for "/Volumes/A/" the parent path
        // "/Volumes/A" supplies the label "A".
        if (volume.filename().empty()) volume = volume.parent_path();
        const std::string label = volume.filename().string();
        const std::optional<CardHardwareInfo> hw = read(mount, disks);
        if (!hw || !hw->identityKey()) return {};
        const CardMediaProbe probe = CardMediaProbe::probe(mount, disks);
        const std::string kind =
            hw->nvme ? "cfexpress" : CardTypeClassifier::classify(probe, label, "", "", "").type;
        // Decimal gigabytes become bytes, 128.0 giving 128000000000; an unknown size is passed as
        // 0.
        const std::int64_t capacity = probe.sizeGB ? static_cast<std::int64_t>(*probe.sizeGB * 1e9) : 0;
        db.sql().transaction([&] { db.upsertCard(hw, label, probe.uuid, capacity, kind, now, false); });
    } catch (const SQLiteError& error) {
        return Error{0, error.description()};
    } catch (const std::exception& error) {
        return Error{0, error.what()};
    }
    return {};
}

}  // namespace ferrow
