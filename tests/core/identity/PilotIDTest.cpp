/*
 * Checks how a pilot's ID is built from the login name and a network hardware address, and how it
 * is then pinned so that it stays the same. The address can come from several sources, which are
 * replaced here by counting functions, made-up system trees and fixed ifconfig text, so most
 * results do not depend on the machine. One test does use the real machine, and compares the
 * sources with each other there. The last test runs the whole path, with preferences and a
 * transfer ledger in temporary folders.
 */
#include "identity/PilotID.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/JSONFileStore.hpp"
#include "stamping/CreatorTag.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

// The suffix is the low 24 bits in hex, padded to six digits: 0x0A1B2C3D4E5F gives 3d4e5f and 0x12
// gives 000012. In the name, letters become lower case, runs of other characters turn into one
// underscore and the ends are trimmed, so "__a..b__" becomes a_b. If nothing is left, "pilot"
// stands in.
TEST(PilotID, TheIDIsTheLoginSlugAndTheNodesLastSixDigits) {
    const std::vector<std::tuple<std::string, std::uint64_t, std::string>> cases{
        {"Field Ops 2", 0x0A1B2C3D4E5F, "field_ops_2_3d4e5f"},
        {"", 0x0A1B2C3D4E5F, "pilot_3d4e5f"},
        {"#!?", 0x0A1B2C3D4E5F, "pilot_3d4e5f"},
        {"Jos\u00e9", 0x0A1B2C3D4E5F, "jos_3d4e5f"},
        {"\u00e9\u00e9", 0x12, "pilot_000012"},
        {"__a..b__", 0xFFFFFFFFFFFF, "a_b_ffffff"},
    };
    for (const auto& [user, node, id] : cases) EXPECT_EQ(PilotID::compute(user, node), id) << user;
}

TEST(PilotID, TheUserComesFromTheEnvironmentThenTheUserDatabase) {
    // An empty variable counts as unset, so LOGNAME is passed over, and USER comes before
    // USERNAME.
    EXPECT_EQ(PilotID::currentUser({{"LOGNAME", ""}, {"USER", "ana"}, {"USERNAME", "other"}}), "ana");
    EXPECT_EQ(PilotID::currentUser({{"USERNAME", "win"}}), "win");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(PilotID::currentUser({}), pw->pw_name);
}

TEST(PilotID, NodeSourcesAreTriedInOrderAndEachAskedOnce) {
    int asked = 0;
    auto node = [&](std::optional<std::uint64_t> v) {
        // The counter is captured by reference so that all sources share it, but the value is
        // copied because the parameter is gone by the time the function runs.
        return [&asked, v] {
            ++asked;
            return v;
        };
    };
    auto text = [&](std::optional<std::string> v) {
        return [&asked, v] {
            ++asked;
            return v;
        };
    };
    EXPECT_EQ(PilotNode::resolve(node(0x0A1B2C3D4E5F), text("x"), node(0x02AABBCCDDEE)),
              (PilotNode{0x0A1B2C3D4E5F, PilotNode::Source::en0Hardware, 0x02AABBCCDDEE}));
    // The two calls are the hardware source and the legacy one, which is asked even after a hit
    // because the result also carries the legacy node.
    EXPECT_EQ(asked, 2) << "ifconfig is not run when the hardware answers";
    asked = 0;
    // A hardware answer of 0 counts as no answer, so the search moves on through ifconfig to the
    // legacy node, which then fills both places.
    EXPECT_EQ(PilotNode::resolve(node(0), text(std::nullopt), node(0x02AABBCCDDEE)),
              (PilotNode{0x02AABBCCDDEE, PilotNode::Source::legacyFirstUniversal, 0x02AABBCCDDEE}));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(PilotNode::resolve(node(std::nullopt), text(std::nullopt), node(std::nullopt)), std::nullopt);

    PilotNode legacyOnly{0x02AABBCCDDEE, PilotNode::Source::legacyFirstUniversal, 0x02AABBCCDDEE};
    const auto identity = PilotID::resolve(std::nullopt, {{"USER", "Ana"}}, [&] { return legacyOnly; });
    ASSERT_TRUE(identity);
    // Both IDs come from the same node here, so they must be equal.
    EXPECT_EQ(identity->id, identity->legacyID);
    // A pin replaces the ID but not the legacy ID, which is still computed from the user and node.
    // An empty pin, as in the last check, counts as none.
    const auto pinned = PilotID::resolve(std::string("pinned_1"), {{"USER", "Ana"}}, [&] { return legacyOnly; });
    EXPECT_EQ(pinned->id, "pinned_1");
    EXPECT_EQ(pinned->legacyID, "ana_ccddee");
    EXPECT_EQ(PilotID::resolve(std::string(""), {{"USER", "Ana"}}, [&] { return legacyOnly; })->id, "ana_ccddee");
}

// A system tree as /proc and /sys lay it out.
void routeTable(const TempFolder& root, const std::string& rows) {
    // Each call replaces the whole table, including the header line that comes before the routes.
    root.file("proc/net/route",
              "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + rows);
}

TEST(PilotID, ThePrimaryInterfaceIsTheOneOfTheDefaultRoute) {
    TempFolder root;
    // The destination 00000000 marks a default route, and the lowest bit of the flags says that it
    // is up. The wlan0 row has metric 0 but leads to a subnet, and down0 has metric 0 but flags
    // 0002, so neither counts. That leaves eth0 with 100 against eth1 with 600.
    routeTable(root,
               "wlan0\t000010AC\t00000000\t0001\t0\t0\t0\t00F0FFFF\t0\t0\t0\n"
               "eth1\t00000000\t010010AC\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
               "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
               "down0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n");
    // The three addresses differ, so a wrong choice of interface would show in the number as well.
    root.file("sys/class/net/eth0/address", "0a:1b:2c:3d:4e:5f\n");
    root.file("sys/class/net/eth1/address", "02:00:00:00:00:01\n");
    root.file("sys/class/net/wlan0/address", "00:00:00:00:00:09\n");
    EXPECT_EQ(PilotNode::primaryInterface(root.path()), "eth0") << "the lowest metric among the routes that are up";
    EXPECT_EQ(PilotNode::en0Hardware(root.path()), 0x0A1B2C3D4E5Fu);

    root.file("sys/class/net/eth0/address", "00:00:00:00:00:00\n");
    EXPECT_EQ(PilotNode::en0Hardware(root.path()), std::nullopt) << "all zeros count as absent";
    // The interface still exists, but its one remaining route is not a default route.
    routeTable(root, "eth0\t000010AC\t00000000\t0001\t0\t0\t0\t00F0FFFF\t0\t0\t0\n");
    EXPECT_EQ(PilotNode::primaryInterface(root.path()), std::nullopt);
    TempFolder empty;
    EXPECT_EQ(PilotNode::en0Hardware(empty.path()), std::nullopt);
}

TEST(PilotID, ThisMachinesNodeIsItsDefaultRoutesAddress) {
    const auto name = PilotNode::primaryInterface();
    // Machines without a network, such as some containers, have nothing to compare, so the test is
    // skipped there instead of failing.
    if (!name) GTEST_SKIP() << "this machine has no default route";
    std::ifstream in("/sys/class/net/" + *name + "/address");
    std::string text;
    std::getline(in, text);
    const auto expected = PythonNode::parseHex(text);
    ASSERT_TRUE(expected) << text;
    EXPECT_EQ(PilotNode::en0Hardware(), expected);
    const auto resolved = PilotNode::resolve();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->node, *expected);
    EXPECT_EQ(CreatorTag::hardwareNode(), *expected);
    // Just the first 11 characters, the name and the opening bracket, are compared, since the rest
    // may vary with the machine's address.
    EXPECT_EQ(CreatorTag::make("Ana Pilot", *expected).substr(0, 11), "Ana Pilot (");
}

TEST(PilotID, IfconfigOutputIsReadByBothRules) {
    const std::string output =
        "eth1: flags=4163<UP>  mtu 1500\n"
        "        ether 02:42:ac:11:00:02  txqueuelen 0  (Ethernet)\n"
        "eth0: flags=4163<UP>  mtu 1500\n"
        "        inet 10.0.0.2  netmask 255.0.0.0\n"
        "        ether 00:1b:2c:3d:4e:5f  txqueuelen 1000  (Ethernet)\n";
    // The address of eth1 comes first in the text, so this passes only if the search stays within
    // the block of the named interface.
    EXPECT_EQ(PilotNode::en0Ifconfig(output, "eth0"), 0x001B2C3D4E5Fu);
    EXPECT_EQ(PilotNode::en0Ifconfig(output, "wlan0"), std::nullopt);
    // The older rule: the first universal address anywhere; a locally
    // administered one (first octet 02) only when there is no other.
    EXPECT_EQ(PythonNode::findMAC(output), 0x001B2C3D4E5Fu);
    EXPECT_EQ(PythonNode::findMAC("eth1 Link encap:Ethernet HWaddr 02:42:AC:11:00:02\n"), 0x0242AC110002u);
    EXPECT_EQ(PythonNode::findMAC("nothing here\n"), std::nullopt);

    // Colons, a 0x prefix and a plus sign are accepted. Dots, hyphens, empty text and a number too
    // large for 64 bits give no value.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> hex{
        {"0x0a1b2c3d4e5f", 0x0A1B2C3D4E5F}, {"0a:1b:2c:3d:4e:5f", 0x0A1B2C3D4E5F}, {"+ff", 0xFF},
        {"", std::nullopt}, {"10.0.0.1", std::nullopt}, {"0a-1b", std::nullopt},
        {"1ffffffffffffffff", std::nullopt}};
    for (const auto& [text, value] : hex) EXPECT_EQ(PythonNode::parseHex(text), value) << text;

    std::vector<std::vector<std::string>> runs;
    // The first run fails and the second finds an all-zero address, which does not count, so a
    // third run with -av is needed. The check for empty arguments must come first, because args[0]
    // does not exist in that run.
    const auto node = PythonNode::node([&](const std::vector<std::string>& args) -> std::optional<std::string> {
        runs.push_back(args);
        if (args.empty()) return std::nullopt;
        if (args[0] == "-a") return std::string("x ether 00:00:00:00:00:00\n");
        return output;
    });
    EXPECT_EQ(node, 0x001B2C3D4E5Fu);
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{}, {"-a"}, {"-av"}}));
}

TEST(PilotID, ThePinDecidesTheIDOnceForGood) {
    TempFolder home;
    const JSONFileStore prefs(home / "prefs.json");
    const auto ledger = home / "transfer-ledger.json";
    // The two nodes differ so that the ID shows which one was used: 3d4e5f for the hardware node,
    // ccddee for the older one.
    PilotNode differs{0x0A1B2C3D4E5F, PilotNode::Source::en0Hardware, 0x02AABBCCDDEE};
    auto nodes = [&] { return std::optional(differs); };

    // With no pin and no ledger file, the hardware node decides, and the result is written to the
    // preferences as the pin.
    EXPECT_EQ(PilotID::forThisMachine(prefs, ledger, {{"USER", "Ana"}}, nodes), "ana_3d4e5f");
    EXPECT_EQ(prefs.load().getString("pilot_id_pin"), "ana_3d4e5f");
    // Pinned, it stays whatever the machine says later.
    EXPECT_EQ(PilotID::forThisMachine(prefs, ledger, {{"USER", "Bob"}}, [] { return std::optional<PilotNode>(); }),
              "ana_3d4e5f");

    // A machine that already offloaded under the older ID keeps it.
    TempFolder other;
    const JSONFileStore otherPrefs(other / "prefs.json");
    // The ledger holds an empty object, so its mere presence is enough to choose the older ID.
    other.file("transfer-ledger.json", "{}");
    EXPECT_EQ(PilotID::forThisMachine(otherPrefs, other / "transfer-ledger.json", {{"USER", "Ana"}}, nodes),
              "ana_ccddee");
    // Without any node and without a pin there is no ID.
    TempFolder none;
    EXPECT_EQ(PilotID::forThisMachine(JSONFileStore(none / "prefs.json"), none / "l.json", {},
                                      [] { return std::optional<PilotNode>(); }),
              std::nullopt);
}

}  // namespace
