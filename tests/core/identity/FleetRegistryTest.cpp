#include <gtest/gtest.h>

#include <string>

#include "identity/FleetRegistry.hpp"
#include "support/TempFolder.hpp"
#include "support/Zsh.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace ferrow {
inline void PrintTo(const RegistryEntry& e, std::ostream* os) {
    *os << "{" << e.shortcode << "|" << e.fleetID << "|" << e.description << "|" << e.lane << "}";
}
}  // namespace ferrow

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    FleetRegistryMap expected;
};

TEST(FleetRegistryParse, ReadsValuesAsTheTextGivesThem) {
    const ParseCase cases[] = {
        {"two pieces of an fpv shortcode", R"("K1" "av2|7")", {{"K1", {"av2", "7", "", "fpv"}}}},
        {"three pieces of another shortcode", R"("K1" "mav3|2|Mavic 3")", {{"K1", {"mav3", "2", "Mavic 3", "pilot"}}}},
        {"blanks around every piece", "\"K1\" \" mini4 | 12 | Mini 4 Pro | photographer \"",
         {{"K1", {"mini4", "12", "Mini 4 Pro", "photographer"}}}},
        {"lane in capitals is no lane", R"("K1" "neo|1|Neo|FPV")", {{"K1", {"neo", "1", "Neo", "fpv"}}}},
        {"empty fourth piece", R"("K1" "osmo|1|Pocket|")", {{"K1", {"osmo", "1", "Pocket", "pilot"}}}},
        {"pieces after the fourth are lost", R"("K1" "av2|1|A|360|extra|more")", {{"K1", {"av2", "1", "A", "360"}}}},
        {"empty shortcode", R"("K1" "|1|x|pilot")", {}},
        {"key of blanks", R"("   " "av2|1|x|pilot")", {}},
        {"value without a bar", R"("K1" "av2")", {}},
        {"last occurrence wins", "\"K1\" \"av2|1|a|fpv\"\n\"K1\" \"av2|2|b|360\"", {{"K1", {"av2", "2", "b", "360"}}}},
        {"commented-out line still counts", "#  \"K1\"  \"av2|1|a|fpv\"", {{"K1", {"av2", "1", "a", "fpv"}}}},
        {"key and value on two lines", "typeset -A X=(\n  \"K1\"\n      \"av2|3|a|pilot\"\n)",
         {{"K1", {"av2", "3", "a", "pilot"}}}},
        {"key trimmed", "\" K1\t\" \"av2|1|a|fpv\"", {{"K1", {"av2", "1", "a", "fpv"}}}},
        {"no white space between key and value", R"("K1""av2|1|a|fpv")", {}},
        // The failed pair's value quote opens the next candidate key.
        {"a barless value does not hide the next pair", R"("A" "x" "B|1")", {{"x", {"B", "1", "", "pilot"}}}},
        {"no-break space separates", "\"K1\"\u00a0\"av2|1|a|fpv\"", {{"K1", {"av2", "1", "a", "fpv"}}}},
        {"nothing", "", {}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(FleetRegistry::parse(c.text), c.expected) << c.name;
    }
}

TEST(FleetRegistryLoad, MissingUnreadableAndBadBytes) {
    TempFolder dir;
    EXPECT_TRUE(FleetRegistry::load(dir / "missing.zsh").empty());
    EXPECT_TRUE(FleetRegistry::load(dir.path()).empty());  // a folder

    // An invalid byte inside one description does not stop the entries around it.
    writeFile(dir / "r.zsh", "\"A\" \"av2|1|ok|fpv\"\n\"B\" \"av2|2|bad\xff|fpv\"\n\"C\" \"av2|3|ok|fpv\"\n");
    const FleetRegistryMap map = FleetRegistry::load(dir / "r.zsh");
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("B").description, "bad\uFFFD");
    EXPECT_EQ(map.at("C").fleetID, "3");
}

TEST(FleetRegistryLayout, OverlayLinesPadToTheirColumns) {
    EXPECT_EQ(FleetRegistry::overlayEntryLine("SN1", "av2|1|A|fpv"), "  \"SN1\"                  \"av2|1|A|fpv\"");
    // The value's quote stands in column 26 for keys up to 20 code points.
    EXPECT_EQ(FleetRegistry::overlayEntryLine("12345678901234567890", "v|x").find("\"v|x\""), 25u);
    EXPECT_EQ(FleetRegistry::overlayEntryLine("ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ", "v|x").find("\"v|x\""), 45u);  // 20 two-byte letters
    // A long key gets a single space.
    EXPECT_EQ(FleetRegistry::overlayEntryLine("123456789012345678901", "v|x"), "  \"123456789012345678901\" \"v|x\"");

    const std::string line = FleetRegistry::overlayGroupLine("av2");
    EXPECT_EQ(line, "  # \u2500\u2500 av2 " + [] {
        std::string s;
        for (int i = 0; i < 61; ++i) s += "\u2500";
        return s;
    }());
    EXPECT_EQ(FleetRegistry::overlayGroupLine(std::string(70, 'a')), "  # \u2500\u2500 " + std::string(70, 'a') + " \u2500");
}

TEST(FleetRegistryLayout, ExportOrdersGroupsAndPads) {
    const FleetRegistryMap entries{
        {"MAVKEY", {"mav3", "2", "Mavic", "pilot"}},
        {"SN-B", {"av2", "10", "Avata ten", "fpv"}},
        {"SN-A", {"av2", "9", "Avata nine", "fpv"}},
        {"SN-C", {"av2", "x", "no number", "fpv"}},
        {"SN-D", {"av2", "-1", "negative", "fpv"}},
        {"NOCODE", {"", "1", "no code", "pilot"}},
    };
    const std::string expected =
        "# fleet-registry.zsh \u2014 exported by Ferrow 2026-11-10T08:15:00Z\n"
        "# Do not edit by hand; edit the registry in Ferrow.\n"
        "#\n"
        "# Format: one quoted key, then one quoted code, fleetID, description and lane joined by vertical bars.\n"
        "\n"
        "typeset -A FLEET_REGISTRY\n"
        "FLEET_REGISTRY=(\n"
        "  \"NOCODE\"                               \"|1|no code|pilot\"\n"
        "\n"
        "  # \u2500\u2500 av2 \u2500\u2500\n"
        "  \"SN-D\"                                 \"av2|-1|negative|fpv\"\n"
        "  \"SN-C\"                                 \"av2|x|no number|fpv\"\n"
        "  \"SN-A\"                                 \"av2|9|Avata nine|fpv\"\n"
        "  \"SN-B\"                                 \"av2|10|Avata ten|fpv\"\n"
        "\n"
        "  # \u2500\u2500 mav3 \u2500\u2500\n"
        "  \"MAVKEY\"                               \"mav3|2|Mavic|pilot\"\n"
        ")\n";
    EXPECT_EQ(FleetRegistry::exportText(entries, "2026-11-10T08:15:00Z"), expected);

    EXPECT_EQ(FleetRegistry::exportText({}, "T"),
              "# fleet-registry.zsh \u2014 exported by Ferrow T\n"
              "# Do not edit by hand; edit the registry in Ferrow.\n#\n"
              "# Format: one quoted key, then one quoted code, fleetID, description and lane joined by vertical bars.\n"
              "\ntypeset -A FLEET_REGISTRY\nFLEET_REGISTRY=(\n)\n");
}

TEST(FleetRegistryLayout, ExportOrdersKeysByCanonicalForm) {
    // A decomposed "é" sorts as the precomposed one does, not by its bytes.
    const FleetRegistryMap entries{{"e\u0301z", {"c", "1", "x", "pilot"}}, {"\u00e9a", {"c", "1", "x", "pilot"}}};
    const std::string text = FleetRegistry::exportText(entries, "T");
    EXPECT_LT(text.find("\"\u00e9a\""), text.find("\"e\u0301z\""));
}

TEST(FleetRegistryLayout, UnsafeRowsAreLeftOutOfTheExportAndReported) {
    const FleetRegistryMap entries{
        {"OK", {"av2", "1", "fine", "fpv"}},
        {"DOLLAR", {"av2", "2", "$(touch pwned)", "fpv"}},
        {"TICK", {"av2", "3", "`id`", "fpv"}},
        {"SLASH", {"av2", "4", "a\\", "fpv"}},
        {"QUOTE", {"av2", "5", "a\" b", "fpv"}},
        {"CTRL", {"av2", "6", "line\nbreak", "fpv"}},
        {"KEY$", {"av2", "7", "bad key", "fpv"}},
        {"LANE", {"av2", "8", "bad lane", "f`p`v"}},
    };
    std::vector<std::string> logged;
    const std::string text = FleetRegistry::exportText(entries, "now\n rm -rf ~", [&](const std::string& l) { logged.push_back(l); });
    EXPECT_EQ(FleetRegistry::parse(text), (FleetRegistryMap{{"OK", {"av2", "1", "fine", "fpv"}}}));
    EXPECT_EQ(logged.size(), 7u);
    // The time text cannot start a line of its own.
    EXPECT_NE(text.find("exported by Ferrow now rm -rf ~\n"), std::string::npos);
}

// Rows whose fields hold no quote, bar or blanks at their ends read back
// unchanged from both layouts, and zsh reads every value literally.
TEST(FleetRegistryLayout, BothLayoutsReadBackAndSourceInZsh) {
    const FleetRegistryMap entries{
        {"1581F5FHD23456789", {"av2", "1", "Avata 2 — spare 'blue' props", "fpv"}},
        {"Mini4Pro", {"mini4", "3", "Mini *.jpg ~ !x #1 ; & ( ) { } % ^ < > ?", "photographer"}},
        {"ÉCRAN-日本", {"osmo", "12", "Pocket 3 (ünïcödé)", "360"}},
        {"SN WITH SPACE", {"gfx", "0", "a  b", "pilot"}},
    };
    TempFolder dir;
    writeFile(dir / "export.zsh", FleetRegistry::exportText(entries, "2026-11-10T08:15:00Z"));
    std::string overlay = "typeset -A FLEET_REGISTRY_OVERLAY=(\n";
    for (const auto& [key, entry] : entries) overlay += FleetRegistry::overlayEntryLine(key, FleetRegistry::valueText(entry)) + "\n";
    overlay += ")\n";
    writeFile(dir / "overlay.zsh", overlay);

    EXPECT_EQ(FleetRegistry::load(dir / "export.zsh"), entries);
    EXPECT_EQ(FleetRegistry::load(dir / "overlay.zsh"), entries);

    std::string errors;
    EXPECT_TRUE(zshAccepts((dir / "export.zsh").string(), &errors)) << errors;
    std::map<std::string, std::string> expected;
    for (const auto& [key, entry] : entries) expected[key] = FleetRegistry::valueText(entry);
    EXPECT_EQ(zshArray((dir / "export.zsh").string(), "FLEET_REGISTRY"), expected);
    EXPECT_EQ(zshArray((dir / "overlay.zsh").string(), "FLEET_REGISTRY_OVERLAY"), expected);
}

TEST(FleetRegistryLayout, ZshSafety) {
    for (const char* safe : {"", "plain", "a b", "'single'", "ünï", "!*?~#;&(){}<>%^|"}) {
        EXPECT_TRUE(FleetRegistry::isZshSafe(safe)) << safe;
    }
    for (const char* unsafe : {"$", "`", "\\", "\"", "\t", "\n", "\r", "\x7f", "\u0085", "a\x01"}) {
        EXPECT_FALSE(FleetRegistry::isZshSafe(unsafe)) << unsafe;
    }
}

}  // namespace
