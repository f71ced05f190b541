/*
 * Checks three decisions made around a card copy: how a clock verdict turns into a JSON record and
 * then a queued drop file, when the fleet preference counts as on, and whether the card is held or
 * wiped. The record and hold checks call CardRunCopy directly with plain values, while the
 * preference check builds a whole CardRun over a temporary card. Queues and caches get a fixed
 * clock, so file names with a time in them can be compared exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/run/CardRun.hpp"
#include "engine/run/CardRunCopy.hpp"
#include "engine/run/RunSteps.hpp"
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
    const JSONObject full = CardRunCopy::clockFindingRecord(verdict, "pilot-7", "studio", at);
    EXPECT_EQ(full.dumps(),
              "{\"kind\": \"device_clock\", \"device\": \"FC3582 #1A2B3C\", \"pilot\": \"pilot-7\", \"host\": \"studio\", "
              "\"source\": \"estimate\", \"measured_at\": \"2024-05-01T12:34:56Z\", \"flags\": [\"tz_offset\", \"future\"], "
              "\"offset_s\": 3600}");
    // The flags still list "future" here, yet offset_s must go: the key follows the optional
    // number, not the flag.
    verdict.futureSeconds.reset();
    verdict.tzErrorSeconds = -1800;
    const JSONObject tz = CardRunCopy::clockFindingRecord(verdict, "pilot-7", "studio", at);
    EXPECT_FALSE(tz.contains("offset_s"));
    EXPECT_EQ(tz.getInt("tz_error_s"), -1800);

    // Filed as a clock drop named after the device label.
    CardOnDisk place;
    const RegistryDropQueue drops(place.root() / "registry-drops", test::fixedClock());
    const auto file = drops.queueClock(full, "studio");
    ASSERT_TRUE(file);
    // The space and the # each become an underscore. The time is the queue's fixed clock, not the
    // record's measured_at, so a second drop in the same second gets the suffix -2.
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
    // Nothing has been saved through prefs yet, and a missing preference must read as not shared.
    EXPECT_FALSE(run.shareFleet());
    // The same run is asked after each save, so the answer has to follow the stored file. The
    // string "true" and the number 1 do not count as consent.
    for (const auto& [value, shared] : std::vector<std::pair<JSONValue, bool>>{
             {JSONValue(true), true}, {JSONValue(false), false}, {JSONValue("true"), false}, {JSONValue(1), false}}) {
        JSONObject object;
        object.set("registry_share", value);
        ASSERT_TRUE(prefs.save(object));
        EXPECT_EQ(run.shareFleet(), shared) << value.dumps();
    }
}

// Whether the card stays mounted after the copy, and whether it is wiped: a
// card is wiped only when the pilot asked for it and something was copied,
// and it is held whenever something is to leave it after the upload.
TEST(CardRunCopy, TheCardIsWipedOnlyWhenAskedAndHeldWhileAnythingIsToLeaveIt) {
    const std::vector<fs::path> clip{"/media/pilot/SD1/DCIM/100MEDIA/DJI_0001_D.MP4"};
    struct Case {
        const char* what;
        // anyTarget is false in the rows where nothing was copied; there even a requested wipe
        // gives neither hold nor wipe.
        bool anyTarget, keepOnCard;
        std::vector<fs::path> clips;
        bool hold, wipe;
    };
    for (const Case& c : std::vector<Case>{
             {"kept, nothing chosen", true, true, {}, false, false},
             {"kept, a derivative clip chosen", true, true, clip, true, false},
             {"wipe asked", true, false, {}, true, true},
             {"wipe asked, a clip chosen too", true, false, clip, true, true},
             {"wipe asked, nothing copied", false, false, {}, false, false},
             {"kept, nothing copied", false, true, {}, false, false},
         }) {
        const CardHold held = CardRunCopy::holdFor(c.anyTarget, c.keepOnCard, c.clips);
        EXPECT_EQ(held.hold, c.hold) << c.what;
        EXPECT_EQ(held.wipe, c.wipe) << c.what;
        // The list comes back unchanged in each row, whatever hold and wipe say.
        EXPECT_EQ(held.derivativeClips, c.clips) << c.what << ": the chosen clips stay listed";
    }
}

}  // namespace
}  // namespace ferrow
