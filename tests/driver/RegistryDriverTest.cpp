// One fleet registry for the Fleet Registry window and the card runs: a unit
// edited as the window edits it routes the next card, a serial registered
// during a run is in the registry the window reads, and the registry files
// of earlier versions are imported once at launch.

#include <gtest/gtest.h>

#include <string>

#include "DriverRun.hpp"
#include "foundation/Clock.hpp"
#include "foundation/Constants.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/RegistryBook.hpp"
#include "identity/RegistryDB.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string kGoggles = "1581F6Z0000042";

// A clip whose embedded metadata names the Avata 2 unit; `seed` makes its
// bytes its own.
std::string gogglesClip(unsigned seed) {
    return mp4WithMdat(mdatPayload(pbBytes(5, kGoggles) + pbBytes(10, "Avata 2"))) + mp4Box("free", bytes(4096, seed));
}

// The registry as the Fleet Registry window holds it: the support folder's
// database, written through the registry book the window saves with.
struct WindowRegistry {
    fs::path support;
    std::shared_ptr<RegistryDB> db;

    explicit WindowRegistry(fs::path folder)
        : support(std::move(folder)), db(RegistryDB::open((support / "registry.sqlite").string()).db) {}

    RegistryBook book() const {
        FleetRegistryStore store(std::string(Constants::fleetRegistryPath), support / "fleet-registry-overlay.zsh",
                                 std::nullopt, db, "window-pilot");
        return RegistryBook(db, std::move(store), "window-pilot", Clock::system());
    }
    std::optional<FleetUnitRow> unitOf(const std::string& key) const {
        for (const FleetUnitRow& row : book().rows(true))
            for (const DeviceKey& k : row.keys)
                if (k.key == key) return row;
        return std::nullopt;
    }
};

struct RegistryHome {
    TempFolder t;
    fs::path home = t / "home";
    fs::path support = home / "Application Support/ferrow";

    DriverRun offload(const std::string& card, unsigned seed, std::vector<std::string> more = {}) {
        t.file("cards/" + card + "/DCIM/100MEDIA/DJI_0001.MP4", gogglesClip(seed));
        t.folder("dest");
        std::vector<std::string> args{"--home",        home.string(),           "--card", (t / "cards" / card).string(),
                                      "--dest-folder", (t / "dest").string()};
        args.insert(args.end(), more.begin(), more.end());
        return runDriver(args);
    }
    // The card's line ("Card: SD1 — 1 DCIM folder(s) found  [FPV Pilot]").
    static std::string cardLine(const DriverRun& run, const std::string& card) {
        for (const std::string& line : unstamped(run.out))
            if (line.rfind("Card: " + card + " ", 0) == 0) return line;
        return "";
    }
    // The destination's files of one card.
    std::vector<std::string> uploaded(const std::string& card) const {
        std::vector<std::string> files;
        for (const std::string& f : filesBelow(t / "dest"))
            if (f.find("/" + card + "/") != std::string::npos && f.ends_with("DJI_0001.MP4")) files.push_back(f);
        return files;
    }
};

TEST(RegistryDriver, AUnitTheWindowEditsRoutesTheNextCard) {
    RegistryHome h;
    fs::create_directories(h.support);
    {
        // The window adds the unit on the pilot lane.
        WindowRegistry window(h.support);
        ASSERT_EQ(window.book().setKey(kGoggles, "av2", "1", "Avata 2 goggles", "pilot"), std::nullopt);
    }
    const DriverRun first = h.offload("SD1", 1);
    EXPECT_EQ(first.status, 0) << first.err << first.out;
    EXPECT_TRUE(has(RegistryHome::cardLine(first, "SD1"), "[Pilot")) << first.out;
    ASSERT_EQ(h.uploaded("SD1").size(), 1u) << first.out;
    EXPECT_TRUE(h.uploaded("SD1").front().starts_with("Pilots/")) << h.uploaded("SD1").front();

    {
        // The pilot moves the unit to the 360 lane in the window.
        WindowRegistry window(h.support);
        const std::optional<FleetUnitRow> unit = window.unitOf(kGoggles);
        ASSERT_TRUE(unit);
        ASSERT_EQ(window.book().setLane(*unit, "360"), std::nullopt);
    }
    const DriverRun second = h.offload("SD2", 2);
    EXPECT_EQ(second.status, 0) << second.err << second.out;
    EXPECT_TRUE(has(RegistryHome::cardLine(second, "SD2"), "[360° Pilot")) << second.out;
    ASSERT_EQ(h.uploaded("SD2").size(), 1u) << second.out;
    EXPECT_TRUE(h.uploaded("SD2").front().starts_with("360/")) << h.uploaded("SD2").front();
}

TEST(RegistryDriver, ASerialRegisteredDuringARunIsInTheWindowsRegistryAndRoutesTheNextCard) {
    RegistryHome h;
    const DriverRun first = h.offload("SD1", 1, {"--answer", "newSerial=register:av2|7|Avata 2 spare|photographer"});
    EXPECT_EQ(first.status, 0) << first.err << first.out;
    EXPECT_TRUE(hasPrefix(unstamped(first.out), "\u2713 Registered " + kGoggles + " \u2192 av2.7 (photographer)"))
        << first.out;
    EXPECT_FALSE(fs::exists(h.support / "fleet-registry-overlay.zsh")) << "the run wrote no file of its own";

    WindowRegistry window(h.support);
    const std::optional<FleetUnitRow> unit = window.unitOf(kGoggles);
    ASSERT_TRUE(unit) << "the window lists the unit the run registered";
    EXPECT_EQ(unit->lane, "photographer");
    const auto rows = window.db->keyRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].description, "Avata 2 spare");

    const DriverRun second = h.offload("SD2", 2);
    EXPECT_TRUE(has(RegistryHome::cardLine(second, "SD2"), "[Photographer")) << second.out;
}

TEST(RegistryDriver, TheRegistryFilesOfEarlierVersionsAreImportedOnceAtLaunch) {
    RegistryHome h;
    {
        // An overlay written by an earlier version, without a database.
        FleetRegistryStore files(h.t / "none.zsh", h.support / "fleet-registry-overlay.zsh", std::nullopt, nullptr,
                                 "old");
        ASSERT_TRUE(files.writeOverlayEntry(kGoggles, "av2", "3", "Avata 2 old", "360", false));
    }
    const DriverRun first = h.offload("SD1", 1);
    EXPECT_TRUE(has(RegistryHome::cardLine(first, "SD1"), "[360° Pilot")) << first.out;
    {
        WindowRegistry window(h.support);
        ASSERT_TRUE(window.db->info("legacy_import")) << "the import marked the database";
        const std::optional<FleetUnitRow> unit = window.unitOf(kGoggles);
        ASSERT_TRUE(unit);
        // The pilot moves the unit in the window: the overlay, still on disk,
        // is never imported over it again.
        ASSERT_EQ(window.book().setLane(*unit, "pilot"), std::nullopt);
    }
    const DriverRun second = h.offload("SD2", 2);
    EXPECT_TRUE(has(RegistryHome::cardLine(second, "SD2"), "[Pilot")) << second.out;
}

}  // namespace
}  // namespace ferrow
