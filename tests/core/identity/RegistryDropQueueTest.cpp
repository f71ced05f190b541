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
    RegistryDropQueue drops(tmp / "support/registry-drops", fixedClock("", "", "20240305T130709Z"));
    const JSONObject record{{"serial", JSONValue("1581F5")}, {"lane", JSONValue("fpv")}};

    auto first = drops.queue(record, "studio-mac");
    auto second = drops.queue(record, "studio-mac");
    auto unknown = drops.queue(JSONObject{{"serial", JSONValue(42)}}, "studio-mac");
    ASSERT_TRUE(first && second && unknown);
    EXPECT_EQ(first->filename(), "registry-drop-1581F5-20240305T130709Z-studio-mac.json");
    EXPECT_EQ(second->filename(), "registry-drop-1581F5-20240305T130709Z-studio-mac-2.json");
    EXPECT_EQ(unknown->filename(), "registry-drop-unknown-20240305T130709Z-studio-mac.json");
    EXPECT_EQ(readFile(*first), "{\n  \"serial\": \"1581F5\",\n  \"lane\": \"fpv\"\n}");
    EXPECT_EQ(readFile(*second), readFile(*first));
}

TEST(RegistryDropQueue, SerialFromACardCannotLeaveTheDropFolder) {
    TempFolder tmp;
    RegistryDropQueue drops(tmp / "drops", fixedClock("", "", "S"));
    auto written = drops.queue(JSONObject{{"serial", JSONValue("../../evil")}}, "host");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->parent_path(), tmp / "drops");
    EXPECT_EQ(written->filename(), "registry-drop-.._.._evil-S-host.json");
    EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"drops"});
}

TEST(RegistryDropQueue, HostnameIsTheMachineName) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(RegistryDropQueue::hostname(), u.nodename);
}
