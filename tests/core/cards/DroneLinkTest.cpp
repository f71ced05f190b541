/*
 * Checks the copy-time estimate for a card read through the drone or a reader, its wording as
 * rounded text, and the store that remembers which cards should no longer bring up the slow-link
 * warning. The store tests run in sequence on one preferences file, so each step builds on what
 * the one before it saved.
 */
#include "cards/DroneLink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/SlowLinkStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

TEST(DroneLink, CopyTimesThroughTheDroneAndAReader) {
    const auto t = DroneLink::estimate(64'000'000'000ULL);
    // 64 GB over 1828.571 s is 35 MB/s, and over 160 s it is 400 MB/s.
    EXPECT_NEAR(t.drone, 1828.571, 0.001);
    EXPECT_DOUBLE_EQ(t.reader, 160);
    EXPECT_EQ(DroneLink::duration(t.drone), "about 30 minutes");
    EXPECT_EQ(DroneLink::duration(t.reader), "about 3 minutes");
    const auto none = DroneLink::estimate(0);
    EXPECT_EQ(DroneLink::duration(none.drone), "about 1 second");

    // The unit is picked after rounding: 89.4 s stays at 89 seconds, but 89.5 s rounds to 90 and
    // is told as 1.5, so 2, minutes. Likewise 5370 s is 89.5 minutes and moves on to hours, 1.49
    // shown as 1.5. Zero and negative times are raised to one second.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "about 1 second"},      {1.49, "about 1 second"},    {1.5, "about 2 seconds"},
        {45, "about 45 seconds"},   {89, "about 89 seconds"},    {89.4, "about 89 seconds"},
        {89.5, "about 2 minutes"},  {90, "about 2 minutes"},     {150, "about 3 minutes"},
        {5339, "about 89 minutes"}, {5370, "about 1.5 hours"},   {35399, "about 9.8 hours"}, {35999, "about 10 hours"},
        {43200, "about 12 hours"},  {-20, "about 1 second"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(DroneLink::duration(seconds), text) << seconds;
}

TEST(SlowLinkStore, RemembersCardsByUUIDAndName) {
    TempFolder home;
    const JSONFileStore prefs(home / "prefs.json");
    const SlowLinkStore store{prefs};

    EXPECT_TRUE(SlowLinkStore::warnEnabled(std::nullopt));
    EXPECT_TRUE(SlowLinkStore::warnEnabled(prefs)) << "no file";
    // Only a JSON false turns the warning off; the text "false" and the number 0 leave it on.
    for (const auto& [value, on] : std::vector<std::pair<JSONValue, bool>>{
             {JSONValue(false), false}, {JSONValue(true), true}, {JSONValue("false"), true}, {JSONValue(0), true}}) {
        ASSERT_TRUE(prefs.save(JSONObject{{"warn_drone_usb_link", value}}));
        EXPECT_EQ(SlowLinkStore::warnEnabled(prefs), on) << value.dumps();
    }

    // A value of the wrong type reads as an empty list, and markNever then replaces it with a real
    // one.
    ASSERT_TRUE(prefs.save(JSONObject{{"card_slowlink_never", JSONValue("not a list")}, {"other", 1}}));
    EXPECT_FALSE(store.isNever({"U-1", "SD1"}));
    ASSERT_TRUE(store.markNever({"U-1", "SD1"}));
    ASSERT_TRUE(store.markNever({"", "SD1", "TF64"}));  // nothing twice, no empty key
    EXPECT_EQ(prefs.load().get("card_slowlink_never")->dumps(), R"(["U-1", "SD1", "TF64"])");
    // One matching key is enough, so a renamed card is still known by its UUID.
    EXPECT_TRUE(store.isNever({"U-1", "renamed"}));
    EXPECT_TRUE(store.isNever({"TF64"}));
    EXPECT_FALSE(store.isNever({"U-2", "SD2"}));

    // Resetting takes out the list's own key and leaves the other preferences alone.
    ASSERT_TRUE(store.reset());
    EXPECT_EQ(prefs.load().get("card_slowlink_never"), nullptr);
    EXPECT_EQ(prefs.load().getInt("other"), 1);
    EXPECT_FALSE(store.isNever({"U-1"}));

    home.file("prefs.json", "{ broken");
    EXPECT_TRUE(SlowLinkStore::warnEnabled(prefs)) << "an unreadable file leaves the warning on";
    ASSERT_TRUE(store.markNever({"U-9"}));
    EXPECT_TRUE(store.isNever({"U-9"}));
}

}  // namespace
}  // namespace ferrow
