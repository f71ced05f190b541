// A card whose clips carry a serial the fleet registry does not know: the
// real card run asks about it after the copy is proven, and the pilot's
// answer is kept.

#include <gtest/gtest.h>

#include <string>

#include "DriverRun.hpp"
#include "foundation/JSONFileStore.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using namespace test;

TEST(NewSerialDriver, AnUnknownSerialIsAskedAboutOnceAndTheSkipRemembered) {
    TempFolder t;
    const std::string clip = mp4WithMdat(mdatPayload(pbBytes(5, "1581F6Z0000042") + pbBytes(10, "Avata 2")));
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", clip);
    t.folder("dest");

    const std::vector<std::string> args{"--home",        (t / "home").string(), "--card", (t / "cards/SD1").string(),
                                        "--dest-folder", (t / "dest").string(),  "--answer", "newSerial=skip:spare"};
    const DriverRun run = runDriver(args);
    EXPECT_NE(run.err.find("question newSerial(card SD1, serial 1581F6Z0000042) \u2192 skip:spare"), std::string::npos)
        << run.err << run.out;
    const JSONObject cache = JSONFileStore(t / "home/Application Support/ferrow/serial-skip-cache.json").load();
    const auto skipped = cache.getObject("skipped");
    ASSERT_TRUE(skipped) << run.err;
    ASSERT_TRUE(skipped->getObject("1581F6Z0000042"));
    EXPECT_EQ(skipped->getObject("1581F6Z0000042")->getString("reason"), "spare");
    EXPECT_EQ(skipped->getObject("1581F6Z0000042")->getString("card"), "SD1");
}

}  // namespace
}  // namespace ferrow
