/*
 * RegistryDropQueue writes each record as a JSON file of its own into a drop folder, and these
 * tests pin down the names and contents of those files. A name is built from a kind, a label taken
 * from the record, the clock's stamp and the host. The clock is fixed, so repeated calls produce
 * the same name on purpose and show how a number is added to avoid overwriting. Labels can come
 * from cards or devices, so the tests also check that they cannot add folders to the path.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "identity/RegistryDropQueue.hpp"
#include "support/FixedClock.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using ferrow::test::fixedClock;
using ferrow::test::folderNames;
using ferrow::test::readFile;
using ferrow::test::TempFolder;

TEST(RegistryDropQueue, NamesFilesBySerialStampAndHostNeverOverwriting) {
    TempFolder tmp;
    // The third text of the fixed clock is the stamp used in file names. The folder does not exist
    // yet, so the first drop has to create it.
    RegistryDropQueue drops(tmp / "support/registry-drops", fixedClock("", "", "20240305T130709Z"));
    const JSONObject record{{"serial", JSONValue("1581F5")}, {"lane", JSONValue("fpv")}};

    auto first = drops.queue(record, "studio-mac");
    auto second = drops.queue(record, "studio-mac");
    // A serial that is a number instead of text is not converted: the file is named "unknown".
    auto unknown = drops.queue(JSONObject{{"serial", JSONValue(42)}}, "studio-mac");
    ASSERT_TRUE(first && second && unknown);
    EXPECT_EQ(first->filename(), "registry-drop-1581F5-20240305T130709Z-studio-mac.json");
    EXPECT_EQ(second->filename(), "registry-drop-1581F5-20240305T130709Z-studio-mac-2.json");
    EXPECT_EQ(unknown->filename(), "registry-drop-unknown-20240305T130709Z-studio-mac.json");
    // The members keep the order in which they were given, and the text ends without a line break.
    EXPECT_EQ(readFile(*first), "{\n  \"serial\": \"1581F5\",\n  \"lane\": \"fpv\"\n}");
    EXPECT_EQ(readFile(*second), readFile(*first));
}

TEST(RegistryDropQueue, SerialFromACardCannotLeaveTheDropFolder) {
    TempFolder tmp;
    RegistryDropQueue drops(tmp / "drops", fixedClock("", "", "S"));
    auto written = drops.queue(JSONObject{{"serial", JSONValue("../../evil")}}, "host");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->parent_path(), tmp / "drops");
    // Each of the six dots and slashes before "evil" becomes one underscore, so the name holds no
    // path separator and no "..".
    EXPECT_EQ(written->filename(), "registry-drop-______evil-S-host.json");
    EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"drops"});
}

TEST(RegistryDropQueue, ClockRecordsAreNamedAfterTheirDeviceAndNeverOverwritten) {
    TempFolder tmp;
    RegistryDropQueue drops(tmp / "drops", fixedClock("", "", "20240501T120000Z"));
    // The space and the # are replaced one by one, which is why the expected names have two
    // underscores in a row.
    const JSONObject record{{"kind", JSONValue("device_clock")}, {"device", JSONValue("FC3582 #1A2B3C")}};
    std::vector<std::string> names;
    // Ten drops with the same stamp take the suffix past one digit: the first has none, then come
    // -2 to -10.
    for (int i = 0; i < 10; ++i) names.push_back(drops.queueClock(record, "studio").value().filename().string());
    EXPECT_EQ(names.front(), "clock-drop-FC3582__1A2B3C-20240501T120000Z-studio.json");
    EXPECT_EQ(names[1], "clock-drop-FC3582__1A2B3C-20240501T120000Z-studio-2.json");
    EXPECT_EQ(names.back(), "clock-drop-FC3582__1A2B3C-20240501T120000Z-studio-10.json");
    EXPECT_EQ(readFile(tmp / "drops" / names.back()), record.dumps(2));

    struct Case {
        JSONValue device;
        std::string label;
    };
    // Letters and digits outside ASCII are kept, such as É, the two ideographs and the Arabic
    // digit. The space, dash and space before X turn into three underscores. A device that is not
    // text gets the label "device".
    for (const Case& c : {Case{"a/b #c d", "a_b__c_d"}, Case{"../..", "_____"},
                          Case{"\u00c9cole \u65e5\u672c\u0663 \u2014 X", "\u00c9cole_\u65e5\u672c\u0663___X"},
                          Case{JSONValue(7), "device"}}) {
        const auto file = drops.queueClock(JSONObject{{"device", c.device}}, "h");
        ASSERT_TRUE(file) << c.label;
        EXPECT_EQ(file->filename(), "clock-drop-" + c.label + "-20240501T120000Z-h.json");
        EXPECT_EQ(file->parent_path(), tmp / "drops");
    }
    // A record without a device also falls back to "device". The last case above already took that
    // name, hence the -2.
    EXPECT_EQ(drops.queueClock(JSONObject{}, "h")->filename(), "clock-drop-device-20240501T120000Z-h-2.json");
}

TEST(RegistryDropQueue, HostnameIsTheMachineName) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    // The name is returned as the system gives it; it is cleaned only when a file name is built
    // from it.
    EXPECT_EQ(RegistryDropQueue::hostname(), u.nodename);
}

TEST(RegistryDropQueue, NamedDevicesGoIntoDeviceDropFiles) {
    TempFolder tmp;
    RegistryDropQueue drops(tmp / "support/drops", fixedClock("", "", "20260101T120000Z"));
    const DeviceRecord unit{"ggl3", 2, "Alpha"};
    const auto first = drops.queueDevice(unit, "TF64_GGL.1", "DJI Goggles (DVR)", "pilot-7", "host",
                                         "2026-01-01T12:00:00Z");
    // The card and the nickname differ from the first record, yet the name clashes, because only
    // the unit, the stamp and the host go into it.
    const auto second = drops.queueDevice(DeviceRecord{"ggl3", 2, ""}, "CARD", "DJI Goggles (DVR)", "", "host", "x");
    // A host name from the system keeps only letters, digits, "-" and "_".
    const auto odd = drops.queueDevice(unit, "C", "", "", "../Pilot's Mac.local", "x");
    ASSERT_TRUE(first && second && odd);
    EXPECT_EQ(first->filename(), "device-drop-ggl3.2-20260101T120000Z-host.json");
    EXPECT_EQ(second->filename(), "device-drop-ggl3.2-20260101T120000Z-host-2.json");
    EXPECT_EQ(odd->filename(), "device-drop-ggl3.2-20260101T120000Z-PilotsMaclocal.json");
    // The doubled backslash stands for a single one in the file: the dash in the display name is
    // written as an ASCII escape.
    EXPECT_EQ(readFile(*first), "{\n"
                                "  \"kind\": \"named_device\",\n"
                                "  \"fleet_id\": \"ggl3.2\",\n"
                                "  \"shortcode\": \"ggl3\",\n"
                                "  \"unit\": 2,\n"
                                "  \"nickname\": \"Alpha\",\n"
                                "  \"display\": \"DJI Goggles 3 #2 \\u2014 Alpha\",\n"
                                "  \"card\": \"TF64_GGL.1\",\n"
                                "  \"device_class\": \"DJI Goggles (DVR)\",\n"
                                "  \"pilot\": \"pilot-7\",\n"
                                "  \"host\": \"host\",\n"
                                "  \"named_at\": \"2026-01-01T12:00:00Z\"\n"
                                "}");
    // The record keeps the host name as read.
    EXPECT_NE(readFile(*odd).find("\"host\": \"../Pilot's Mac.local\""), std::string::npos);
}
