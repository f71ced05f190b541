#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/run/CardRun.hpp"
#include "engine/records/CardSession.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "support/CardOnDisk.hpp"
#include "support/FixedClock.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::CardOnDisk;

TEST(CardRunCopy, AClockFindingBecomesADeviceClockRecord) {
    ClockCheck::Verdict verdict;
    verdict.device = "FC3582 #1A2B3C";
    verdict.flags = {"tz_offset", "future"};
    verdict.futureSeconds = 3600;
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1714566896));  // 2024-05-01 12:34:56 UTC
    const JSONObject full = CardRun::clockFindingRecord(verdict, "pilot-7", "studio", at);
    EXPECT_EQ(full.dumps(),
              "{\"kind\": \"device_clock\", \"device\": \"FC3582 #1A2B3C\", \"pilot\": \"pilot-7\", \"host\": \"studio\", "
              "\"source\": \"estimate\", \"measured_at\": \"2024-05-01T12:34:56Z\", \"flags\": [\"tz_offset\", \"future\"], "
              "\"offset_s\": 3600}");
    verdict.futureSeconds.reset();
    verdict.tzErrorSeconds = -1800;
    const JSONObject tz = CardRun::clockFindingRecord(verdict, "pilot-7", "studio", at);
    EXPECT_FALSE(tz.contains("offset_s"));
    EXPECT_EQ(tz.getInt("tz_error_s"), -1800);

    // Filed as a clock drop named after the device label.
    CardOnDisk place;
    const RegistryDropQueue drops(place.root() / "registry-drops", test::fixedClock());
    const auto file = drops.queueClock(full, "studio");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "clock-drop-FC3582__1A2B3C-20240305T130709Z-studio.json");
    EXPECT_EQ(test::readFile(*file), full.dumps(2));
    EXPECT_EQ(drops.queueClock(full, "studio")->filename(), "clock-drop-FC3582__1A2B3C-20240305T130709Z-studio-2.json");
}

TEST(CardRunCopy, TheFleetIsSharedOnlyWhenThePreferenceIsTrue) {
    CardOnDisk card;
    auto session = card.session();
    const JSONFileStore prefs(card.root() / "prefs.json");
    CardRun run(session, nullptr, nullptr, nullptr, SkipCacheStore(card.root() / "skip.json", test::fixedClock()),
                RegistryDropQueue(card.root() / "drops", test::fixedClock()), prefs, nullptr);
    EXPECT_FALSE(run.shareFleet());
    for (const auto& [value, shared] : std::vector<std::pair<JSONValue, bool>>{
             {JSONValue(true), true}, {JSONValue(false), false}, {JSONValue("true"), false}, {JSONValue(1), false}}) {
        JSONObject object;
        object.set("registry_share", value);
        ASSERT_TRUE(prefs.save(object));
        EXPECT_EQ(run.shareFleet(), shared) << value.dumps();
    }
}

}  // namespace
}  // namespace ferrow
