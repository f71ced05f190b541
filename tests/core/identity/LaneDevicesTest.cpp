/*
 * Checks how registry entries become devices and which of those devices count as met on this
 * machine. A registry map goes through grouping into a list of devices, and that list is then
 * named, fingerprinted or narrowed to the units that own a seen key. The seen keys come from three
 * places read from disk or a database: the preferences file, the run logs and the registry store.
 * The last test joins both halves, from a registry write to the devices shown.
 */
#include "identity/LaneDevices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/JSONFileStore.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/RegistryDB.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// Keeps the list order, so a comparison against these ids checks the sorting as well as the
// grouping.
std::vector<std::string> ids(const std::vector<FleetDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.id);
    return out;
}

// Five of the twelve entries are unit keys. Two of them share code av2 and fleet ID 3 once the
// blanks around " 3 " are cut, so four devices remain.
TEST(LaneDevices, GroupsUnitKeysAndLeavesModelKeysOut) {
    const FleetRegistryMap registry{
        {"1581F6Z0000001", {"av2", "3", "Avata 2 — bought 2024", "fpv"}},
        {"1581F6Z0000002", {"av2", " 3 ", "Avata 2 camera module serial", "pilot"}},
        {"FC3582", {"mini", "1", "Mini 4 Pro", "pilot"}},             // a camera model code
        {"avata2", {"av2", "4", "Avata 2", "fpv"}},                    // lower case: a model key
        {"AB-12", {"av2", "5", "Avata 2", "fpv"}},                     // hyphen: a model key
        {"SN0000000010", {"av2", "6", "Avata 2 product name", "fpv"}},  // described as a model key
        {"SN0000000020", {"av2", "0", "Avata 2", "fpv"}},              // fleet ID 0
        {"SN0000000030", {"av2", "  ", "Avata 2", "fpv"}},             // fleet ID blank
        {"SN0000000040", {"", "7", "No code", "fpv"}},
        {"SN0000000050", {"x", "10", "X ten", "360"}},
        {"SN0000000060", {"x", "9", "X nine", "360"}},
        {"SN0000000070", {"a", "1", "", "photographer"}},
    };
    const std::vector<FleetDevice> devices = LaneDevices::group(registry);
    // Devices sort by code, then by fleet ID as a number: compared as text, "x.10" would come
    // before "x.9". The assertion stops the test here on a mismatch, because the checks below
    // index into the list.
    ASSERT_EQ(ids(devices), (std::vector<std::string>{"a.1", "av2.3", "x.9", "x.10"}));

    const FleetDevice& avata = devices[1];
    ASSERT_EQ(avata.keys.size(), 2u);
    EXPECT_EQ(avata.keys[1].fleetID, "3") << "fleet IDs are trimmed";
    EXPECT_EQ(avata.name, "Avata 2") << "the camera-module key is not the name source";
    EXPECT_EQ(avata.lane, "fpv");
    // The unit's two keys disagree, one fpv and one pilot. The device still reports a single lane,
    // and this flag records the disagreement.
    EXPECT_TRUE(avata.mixed);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].name, "SN0000000070") << "an empty description names the unit by its key";
}

// Each case gives a description, the key to fall back on, and the expected name. The key is used
// when nothing is left after cutting, as with " — note only", where the dash has no text before
// it.
TEST(LaneDevices, DisplayNamesDropNotesAndSerialTails) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"Mini 4 Pro — spare body", "K", "Mini 4 Pro"},
        {"Avata 2 (internal 1A2B)", "K", "Avata 2"},
        {"Avata 2 (Serial: 99)", "K", "Avata 2"},
        {"Osmo 360 body serial 12345", "K", "Osmo 360"},
        {"Osmo 360 Serial", "K", "Osmo 360"},
        {", Goggles 3 ,", "K", "Goggles 3"},
        {"", "K", "K"},
        {" — note only", "K", "K"},
    };
    for (const auto& [desc, key, name] : cases) EXPECT_EQ(LaneDevices::displayName(desc, key), name) << desc;

    // With every description a bare unit code or a name to avoid, the
    // longest description of all is used.
    const FleetRegistryMap registry{{"SN0000000001", {"av2", "1", "av2.1", "fpv"}},
                                    {"SN0000000002", {"av2", "1", "camera module of unit one", "fpv"}}};
    // Being a name to avoid is a preference and not a ban: with "av2.1" as the sole alternative,
    // the camera-module text is still taken.
    EXPECT_EQ(LaneDevices::group(registry).front().name, "camera module of unit one");
}

TEST(LaneDevices, TheFingerprintFollowsKeysAndLanesOnly) {
    FleetRegistryMap registry{{"SN0000000001", {"av2", "1", "Avata", "fpv"}},
                              {"SN0000000002", {"av2", "1", "Avata cam", "fpv"}},
                              {"SN0000000003", {"mini", "2", "Mini", "pilot"}}};
    const std::vector<FleetDevice> devices = LaneDevices::group(registry);
    const std::string fp = LaneDevices::fingerprint(devices);
    // A SHA-1 digest has 160 bits, which makes 40 hexadecimal digits; the next check also holds
    // them to lower case.
    EXPECT_EQ(fp.size(), 40u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);

    ASSERT_EQ(devices.size(), 2u);
    // Reversing puts av2.1 at index 1. It is the device with two keys, so turning its keys round
    // as well tests both levels of ordering.
    std::vector<FleetDevice> reordered(devices.rbegin(), devices.rend());
    std::reverse(reordered[1].keys.begin(), reordered[1].keys.end());
    EXPECT_EQ(LaneDevices::fingerprint(reordered), fp);

    registry["SN0000000002"].description = "renamed";
    EXPECT_EQ(LaneDevices::fingerprint(LaneDevices::group(registry)), fp);
    registry["SN0000000002"].lane = "pilot";
    EXPECT_NE(LaneDevices::fingerprint(LaneDevices::group(registry)), fp);
    // The lane goes back to its first value, so the next difference can come from the added key
    // alone.
    registry["SN0000000002"].lane = "fpv";
    // The new key joins the existing unit mini.2. The device ids stay the same, yet the
    // fingerprint must change, so it has to cover the keys themselves.
    registry["SN0000000004"] = {"mini", "2", "Mini", "pilot"};
    EXPECT_NE(LaneDevices::fingerprint(LaneDevices::group(registry)), fp);

    // The empty list has a fingerprint too: SHA-1 of "[]".
    EXPECT_EQ(LaneDevices::fingerprint({}), "97d170e1550eee4afc0af065b78cda302a97674c");
}

// With the last argument false, a device needs at least one key in the seen set, and a seen serial
// that belongs to no device, such as "other", is ignored. With true, the whole list comes back
// even when nothing was seen.
TEST(LaneDevices, VisibleDevicesAreThoseWithASeenKey) {
    const std::vector<FleetDevice> devices = LaneDevices::group({{"SN0000000001", {"av2", "1", "Avata", "fpv"}},
                                                                {"SN0000000003", {"mini", "2", "Mini", "pilot"}}});
    EXPECT_TRUE(LaneDevices::visible(devices, {}, false).empty());
    EXPECT_EQ(LaneDevices::visible(devices, {}, true), devices);
    EXPECT_EQ(ids(LaneDevices::visible(devices, {"SN0000000003", "other"}, false)),
              std::vector<std::string>{"mini.2"});
}

// The stream closes on return, so the added bytes are in the file before the next read of the
// logs.
void append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

TEST(LaneDevices, SeenSerialsFollowTheRunLogsAsTheyGrow) {
    TempFolder home;
    const JSONFileStore prefs(home / "prefs.json");
    // The number 3 in the array is not a string and must be skipped without losing PREF1 beside
    // it.
    EXPECT_TRUE(prefs.save(JSONObject{{"seen_serials", JSONArray{JSONValue("PREF1"), JSONValue(3)}}}));
    home.file("support/fleet-registry-overlay.zsh", "typeset -A FLEET_REGISTRY_OVERLAY=(\n  \"OVL1\" \"av2|1|A|fpv\"\n)\n");
    const fs::path logs = home.folder("logs");
    // Of these four lines just the first yields a serial: the others have a different event, an
    // empty serial, or text that is not JSON.
    const fs::path log = home.file("logs/a.jsonl",
                                   "{\"event\": \"session_start\", \"detected_serial\": \"LOG1\"}\n"
                                   "{\"event\": \"other\", \"detected_serial\": \"NOT1\"}\n"
                                   "{\"event\": \"session_start\", \"detected_serial\": \"\"}\n"
                                   "not json \"session_start\"\n");
    // A valid record in a file without the .jsonl extension must not count.
    home.file("logs/b.log", "{\"event\": \"session_start\", \"detected_serial\": \"NOT2\"}\n");
    const FleetRegistryStore registry(home / "none/registry.zsh", home / "support/fleet-registry-overlay.zsh",
                                      std::nullopt, nullptr, "P1");
    const auto seen = [&] { return LaneDevices::seenSerials(prefs, logs, registry); };

    EXPECT_EQ(seen(), (std::set<std::string>{"LOG1", "OVL1", "PREF1"}));

    // A record being written counts as soon as it reads whole.
    append(log, "{\"event\": \"session_start\", \"detected_serial\": \"LOG2\"}");
    EXPECT_TRUE(seen().contains("LOG2"));
    // The newline ends LOG2's record and a new one stops in the middle of a field name. The reader
    // must come back to that partial line later: the next append completes "detected_" to
    // "detected_serial", and LOG3 appears.
    append(log, "\n{\"event\": \"session_start\", \"detected_");
    EXPECT_TRUE(seen().contains("LOG2"));
    append(log, "serial\": \"LOG3\"}\n");
    EXPECT_EQ(seen(), (std::set<std::string>{"LOG1", "LOG2", "LOG3", "OVL1", "PREF1"}));

    // A log replaced by a shorter one is read again from its start.
    fs::remove(log);
    home.file("logs/a.jsonl", "{\"event\": \"session_start\", \"detected_serial\": \"NEW\"}\n");
    // LOG1 to LOG3 are gone, so serials gathered from the earlier content must not outlive the
    // file that held them.
    EXPECT_EQ(seen(), (std::set<std::string>{"NEW", "OVL1", "PREF1"}));
    const FleetRegistryStore none(home / "none/registry.zsh", home / "missing.zsh", std::nullopt, nullptr, "P1");
    // A missing logs folder and missing registry files add nothing and do not stop the preferences
    // from being read.
    EXPECT_EQ(LaneDevices::seenSerials(prefs, home / "missing", none), std::set<std::string>{"PREF1"});
}

// A camera registered from a card goes only into the registry's database:
// it was met here, as every key this machine's pilot wrote there; keys
// imported from the older files or brought in from another pilot were not.
TEST(LaneDevices, KeysThisPilotRegisteredInTheDatabaseWereSeenHere) {
    TempFolder home;
    const JSONFileStore prefs(home / "prefs.json");
    const auto db = RegistryDB::inMemory();
    // The fourth argument names who wrote the key. Neither "import" here nor "P2" below matches
    // the store's pilot "P1", which keeps both keys out of the seen set.
    ASSERT_TRUE(db->setKey("SYS1", RegistryEntry{"mini", "1", "Mini", "pilot"}, "2026-01-01T00:00:00Z", "import", false));
    ASSERT_TRUE(db->setKey("THEIRS", RegistryEntry{"a3s", "2", "Air", "pilot"}, "2026-01-02T00:00:00Z", "P2", false));
    const FleetRegistryStore registry(home / "none/registry.zsh", home / "support/fleet-registry-overlay.zsh",
                                      std::nullopt, db, "P1");
    ASSERT_TRUE(registry.writeOverlayEntry("1581F6Z9C24ABC0012", "av2", "1", "Avata 2", "fpv", false));
    EXPECT_FALSE(fs::exists(home / "support/fleet-registry-overlay.zsh")) << "the database is the only home";

    // The preferences file and logs folder were never created, so this serial can come from the
    // database alone.
    EXPECT_EQ(LaneDevices::seenSerials(prefs, home / "logs", registry), std::set<std::string>{"1581F6Z9C24ABC0012"});
    const std::vector<FleetDevice> shown =
        LaneDevices::visible(LaneDevices::group(registry.merged()),
                             LaneDevices::seenSerials(prefs, home / "logs", registry), false);
    EXPECT_EQ(ids(shown), std::vector<std::string>{"av2.1"});
}

}  // namespace
