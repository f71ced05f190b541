/*
 * Builds ready-filled in-memory databases around a moment the caller picks, so that dates in tests
 * and pictures follow from that moment and not from the real clock. FleetFixture ties a registry
 * model to its database and a temporary folder, writes through the model's book and straight to
 * the database, and reloads the model, so it is ready once constructed. CardFixture starts empty
 * and gets its cards from fill() or from single add() calls. Times are written in UTC, so the
 * machine's time zone has no effect.
 */
#pragma once
// Shared fixtures of the tool-window tests and pictures: a fleet registry of
// five units written through the registry's own API, and a card-health
// database filled through its own API with cards of every kind.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/models/RegistryModel.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/Clock.hpp"
#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

// The fixed-width UTC form sorts as text in the order of time, down to whole seconds.
inline std::string isoAt(std::chrono::system_clock::time_point t) {
    return Clock::format("yyyy-MM-dd'T'HH:mm:ss'Z'", Clock::Zone::utc, t);
}

// The services of a registry model over a database, with its support and
// logs folders in `folder` and the clock stopped at `now`.
inline RegistryModel::Services registryServices(const TempFolder& folder, std::shared_ptr<RegistryDB> db,
                                                std::function<std::chrono::system_clock::time_point()> now) {
    folder.folder("support");
    folder.folder("logs");
    RegistryModel::Services services;
    services.db = std::move(db);
    services.support = folder / "support";
    services.logs = folder / "logs";
    // Nothing here creates this file, so the path keeps a registry installed on the machine out of
    // the tests.
    services.systemRegistry = folder / "none.zsh";
    services.pilotID = [] { return "pilot-1"; };
    // Both time sources come from the same function, so the model cannot see two different times.
    services.clock = Clock::from(now);
    services.now = now;
    return services;
}

// The model is declared last and so destroyed first, while its folder and database still exist.
struct FleetFixture {
    TempFolder folder;
    std::shared_ptr<RegistryDB> db = RegistryDB::inMemory();
    std::unique_ptr<RegistryModel> model;

    explicit FleetFixture(std::chrono::system_clock::time_point now) {
        model = std::make_unique<RegistryModel>(registryServices(folder, db, [now] { return now; }));
        const RegistryBook book = model->book();
        auto key = [&](const char* k, const char* code, const char* id, const char* desc, const char* lane) {
            (void)book.setKey(k, code, id, desc, lane);
        };
        // Six serials make five units: the aircraft and its camera share code air and number 1.
        key("1581F6AIR01", "air", "1", "Air 3 Hawk", "pilot");
        key("1581F6AIR01C", "air", "1", "Air 3 Hawk camera", "pilot");
        key("AV2SN0002", "av2", "2", "Avata 2 Racer", "fpv");
        key("MINISN0003", "mini", "3", "Mini 4 Scout", "photographer");
        key("MINISN0004", "mini", "4", "Mini 2 Old", "photographer");
        key("X3SN0005", "xs", "5", "X3 Sphere", "360");
        const auto day = std::chrono::hours(24);
        // Metadata is keyed by code and number, as in "air.1". This expiry moves with the clock,
        // 30 days after now, while the one of av2.2 is a fixed date.
        EXPECT_TRUE(db->setMeta("air.1",
                    FleetMeta{.faaNumber = "FA7HAWK001", .faaExpires = Clock::format("yyyy-MM-dd", Clock::Zone::utc, now + 30 * day),
                              .registrantType = "part107"},
                    "2026-01-01T00:00:00Z", "t", false));
        EXPECT_TRUE(db->setMeta("av2.2", FleetMeta{.faaNumber = "FA3ABC1234", .faaExpires = "2028-05-01"}, "2026-01-01T00:00:00Z",
                    "t", false));
        EXPECT_TRUE(db->setMeta("mini.4", FleetMeta{.status = "retired", .retiredOn = "2026-02-01"}, "2026-01-01T00:00:00Z", "t",
                    false));
        model->setFilter(RegistryModel::Filter::all);
        // The metadata went straight to the database, past the model, so the model has to read
        // again to show it.
        model->reload();
    }
};

// Cards of every kind, newest ingest first.
struct CardFixture {
    std::shared_ptr<CardHealthDB> db = CardHealthDB::inMemory();

    // Adds one card with its ingests and returns its database id. Hardware details exist only with
    // a manufacturer number or for an NVMe card; without either, product is ignored. Session 0 is
    // the newest, daysAgo old, and each further one lies a week earlier; 0 sessions gives a card
    // without ingests.
    std::int64_t add(const std::string& label, const std::string& kind, std::chrono::system_clock::time_point now,
                     int daysAgo, std::int64_t capacity, std::optional<std::int64_t> mfr = std::nullopt,
                     const std::string& product = "", bool nvme = false, int sessions = 1) {
        std::optional<CardHardwareInfo> hw;
        if (mfr || nvme) {
            hw = CardHardwareInfo{};
            hw->mfrID = mfr;
            hw->serial = "S" + label;
            hw->productName = product;
            hw->mfgDate = "2023-04";
            hw->standardVersion = "6.0";
            hw->cardClass = "SDXC (Class 10, U3)";
            hw->nvme = nvme;
        }
        const auto seen = isoAt(now - std::chrono::hours(24 * daysAgo));
        const auto id = db->upsertCard(hw, label, "UUID-" + label, capacity, kind, seen, !hw);
        for (int s = 0; s < sessions; ++s) {
            CardIngest run;
            run.started = isoAt(now - std::chrono::hours(24 * daysAgo + 24 * 7 * s));
            run.ended = run.started;
            run.elapsedSec = 245 + 60 * s;
            // The second newest run fails and the third newest has an unclean second pass, so a
            // card needs two or three sessions to show these. WORK_A with four has runs 1, 8, 15
            // and 22 days old, at 78, 82, 86 and 90 Mbps.
            run.outcome = s == 1 ? "failure" : "success";
            run.videos = 12 + s;
            run.photos = 30;
            run.bytes = 14'200'000'000;
            run.pass1Mbps = 78.0 + 4 * s;
            run.pass2Clean = s != 2;
            db->record(run, id);
        }
        return id;
    }

    // Ages grow down the list, which gives the order by newest ingest; CF_SPARE has a last-seen
    // time but no run.
    void fill(std::chrono::system_clock::time_point now) {
        add("WORK_A", "sd", now, 1, 128'000'000'000, 3, "SN128", false, 4);
        add("NVME_PRO", "cfexpress", now, 2, 512'000'000'000, std::nullopt, "Lexar CFexpress Pro", true, 2);
        add("TF128_A3S.7", "tf_drone", now, 3, 128'000'000'000, std::nullopt, "", false, 1);
        add("OSMO_TF", "tf_osmo", now, 4, 64'000'000'000, 27, "EVO64", false, 3);
        add("SD_BACKUP", "unknown", now, 5, 1'024'000'000'000, std::nullopt, "", false, 1);
        add("AVATA2", "onboard", now, 6, 32'000'000'000, std::nullopt, "", false, 1);
        add("Shoots 2026", "folder", now, 7, 0, std::nullopt, "", false, 1);
        add("CF_SPARE", "cfexpress", now, 9, 256'000'000'000, std::nullopt, "", false, 0);
        // The first card under an earlier name, read through a USB reader.
        add("UNTITLED_A", "sd", now, 40, 127'000'000'000, std::nullopt, "", false, 1);
    }
};

}  // namespace ferrow::test
