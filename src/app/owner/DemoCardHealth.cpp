/*
 * Fills an empty card-health database with made-up cards and a run of past ingests for each card
 * it could store. A fixed table gives the facts that differ between cards; the remaining values
 * are computed from the row index and the ingest index, so two runs with the same `now` produce
 * the same rows. Times are counted back from `now`, which keeps the samples equally recent
 * whenever the demo starts. A card must be stored first, because its ingests are recorded under
 * the id that returns.
 */
#include "app/owner/DemoCardHealth.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "cards/CardHardware.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "cards/health/CardIngest.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace ferrow::DemoCardHealth {

namespace {

struct Sample {
    const char* name;
    const char* kind;
    // Without a value the card is stored with no hardware facts at all, and the row's product,
    // cardClass and health go unused.
    std::optional<std::int64_t> mfrID;
    const char* product;
    std::int64_t gb;
    const char* cardClass;
    // Age in days of the newest ingest; older ones are spaced back from it.
    double days;
    int ingests;
    const char* health;
    // How many of the newest ingests failed.
    int failed;
};

// Keep sampleCount equal to the number of rows: a missing row would be zero-filled, and its null
// name cannot be made into a string.
const Sample samples[sampleCount] = {
    {"TF64_A3S.2", "tf_drone", 0x03, "SN64G", 64, "SDXC", 0.2, 14, "Verified", 0},
    {"ONB53_NEO.1", "onboard", std::nullopt, "NEO onboard", 53, "SDXC", 0.8, 3, "", 0},
    {"TF256_AV2.1", "tf_drone", 0x1b, "EC2QT", 256, "SDXC", 1.5, 12, "Verified", 0},
    {"TF400_A3S.8", "tf_drone", 0x03, "SN400", 400, "SDXC", 3, 9, "Verified", 1},
    {"CFX2T_GFX.1", "cfexpress", std::nullopt, "CFexpress 2TB", 2048, "SDXC", 5, 6, "", 0},
    {"FJx_256G", "sd", 0x27, "SR256", 256, "SDXC", 8, 4, "Verified", 0},
    {"TF128_A3S.7", "tf_drone", 0x03, "SN128", 128, "SDXC", 12, 11, "Verified", 2},
    {"TF64_OSMO.1", "tf_osmo", 0x1b, "EB1QT", 64, "SDXC", 18, 5, "Verified", 0},
    {"TF256_AV2.2", "tf_drone", 0x1b, "EC2QT", 256, "SDXC", 25, 8, "Failing", 0},
    {"SD64_IK3.1", "sd", 0x9f, "SD64G", 64, "SDXC", 33, 2, "Verified", 0},
    {"TF32_MIN.1", "tf_drone", 0x03, "SN32G", 32, "SDHC", 45, 1, "Verified", 0},
    {"TF512_A3S.4", "tf_drone", 0x03, "SN512", 512, "SDXC", 60, 7, "Verified", 0},
    // A folder not used for two months leaves the window: this one is recent.
    {"FLD_PC.3", "folder", std::nullopt, "", 0, "SDXC", 20, 3, "", 0},
    {"TF64_AV1.1", "tf_drone", 0x1b, "EB1QT", 64, "SDXC", 90, 4, "Verified", 0},
    {"SD128_GFX.2", "sd", 0x27, "SR128", 128, "SDXC", 110, 2, "Verified", 0},
    {"CFX512_GFX.3", "cfexpress", std::nullopt, "CFexpress 512GB", 512, "SDXC", 135, 3, "", 0},
    {"TF128_NEO.2", "tf_drone", 0x03, "SN128", 128, "SDXC", 165, 5, "Verified", 0},
    {"TF64_OLD.1", "tf_drone", 0x9f, "SD64G", 64, "SDXC", 200, 1, "Verified", 0},
};

std::string isoBefore(std::chrono::system_clock::time_point now, double days) {
    // The fractional seconds must be cast to the clock's own integral duration before the
    // subtraction can yield its time_point: 0.2 days is 17280 s.
    const auto back = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(days * 86400.0));
    return ClockCheck::isoNow(now - back);
}

}  // namespace

bool seed(CardHealthDB& db, std::chrono::system_clock::time_point now) {
    if (!db.cards().empty()) return false;
    for (int i = 0; i < sampleCount; ++i) {
        const Sample& s = samples[i];
        std::optional<CardHardwareInfo> hw;
        if (s.mfrID) {
            CardHardwareInfo info;
            info.mfrID = s.mfrID;
            info.productName = s.product;
            info.revision = "8.6";
            char serial[16];
            // The index makes the serials distinct: row 1 gives 0xa0001eef, ten characters and the
            // terminator, within the 16 bytes.
            std::snprintf(serial, sizeof serial, "0x%08x", static_cast<unsigned>(i * 7919) | 0xA0000000u);
            info.serial = serial;
            // Keeps the month to one digit after the "0": rows 0 to 8 give 01 to 09, rows 9 to 17
            // give 01 to 09 again.
            info.mfgDate = "2025-0" + std::to_string(i < 9 ? i + 1 : i - 8);
            info.standardVersion = "3.0";
            info.cardClass = std::string(s.cardClass) + " Card (Class 10)";
            info.capacityBytes = s.gb * 1'000'000'000LL;
            info.smart = s.health;
            info.busMode = "UHS: SDR104";
            hw = info;
        }
        std::int64_t cardID = 0;
        try {
            cardID = db.upsertCard(hw, s.name, "DEMO-" + std::to_string(i), s.gb * 1'000'000'000LL, s.kind,
                                   isoBefore(now, s.days), false);
        } catch (const std::exception&) {
            continue;  // the sample gets no ingests
        }
        for (int k = 0; k < s.ingests; ++k) {
            CardIngest ingest;
            // k = 0 is the newest ingest and falls on the time given to upsertCard; the first
            // sample's 14 ingests reach from 0.2 back to 45.7 days.
            ingest.started = ingest.ended = isoBefore(now, s.days + 3.5 * k);
            ingest.elapsedSec = 300 + 41 * k;
            ingest.outcome = k < s.failed ? "failure" : "success";
            ingest.label = s.name;
            ingest.videos = 4 + k;
            ingest.photos = 30 * k;
            ingest.bytes = 6'000'000'000LL + 3'000'000'000LL * k;
            // Varies between 70 and 86: k = 5 gives 85, k = 6 wraps to 71.
            ingest.pass1Mbps = 70 + (3 * k) % 17;
            // Stays unset for a failed ingest instead of being set to false.
            if (ingest.outcome == "success") ingest.pass2Clean = true;
            ingest.failures = k < s.failed ? 1 : 0;
            try {
                // Sample rows for a demonstration: one that is not kept is simply not shown.
                (void)db.record(ingest, cardID);
            } catch (const std::exception&) {
            }
        }
    }
    return true;
}

}  // namespace ferrow::DemoCardHealth
