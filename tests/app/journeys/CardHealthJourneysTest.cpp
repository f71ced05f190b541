// Card Health left open in the real window: what it says of time moves on
// by itself while it is shown. Each step leaves a picture beside the
// gallery's.

#include <gtest/gtest.h>

#include <filesystem>

#include "Desktop.hpp"
#include "foundation/JSONValue.hpp"
#include "support/MediaFixtures.hpp"
#include "support/Requirement.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::Journey;
using test::Pick;
using test::Shown;

#ifdef FERROW_APP_BINARY

// The text the card's faceplate drew last ("<name> · 12 seconds ago · 1 session").
std::string faceplateText(Journey& j, const std::string& card) {
    const auto s = j.snapshot();
    if (!s) return {};
    for (const Shown& w : s->widgets)
        if (w.window == "Card Health" && w.cls == "ferrow::CardFaceplateView" && w.text.starts_with(card + " · "))
            return w.text;
    return {};
}

// A card offloaded a moment ago; Card Health opened and left alone: the
// tile's "… ago" moves on without a click (the window reads the cards again
// every few seconds while it is shown).
TEST(JourneyCardHealth, LeftOpenItsTimesMoveOnWithoutAClick) {
    Journey j("card-health-clock");
    NEED_DISPLAY(j);
    test::writePrefs(j, test::folderDestinationPrefs(j.home().folder("Footage"), false));
    const fs::path card = test::makeJourneyCard(j, "CARD_CH", "1581F6Z9C24ABC0093");
    j.launch({});
    ASSERT_TRUE(test::pastLaunchSheet(j));
    ASSERT_TRUE(test::offloadLeavingTheCard(j, card));

    ASSERT_TRUE(j.click(Pick{"cardHealth"}));
    std::string first;
    ASSERT_TRUE(test::eventually(
        [&] {
            first = faceplateText(j, "CARD_CH");
            return first.find(" ago") != std::string::npos;
        },
        30))
        << "Card Health shows the card with its last ingest: \"" << first << "\"";
    j.picture("1-opened");
    // Nothing is touched from here on (the picture drew the window once
    // more, so its text is read again first); the window's own clock moves it.
    first = faceplateText(j, "CARD_CH");
    std::string later = first;
    EXPECT_TRUE(test::eventually(
        [&] {
            later = faceplateText(j, "CARD_CH");
            return !later.empty() && later != first;
        },
        25, std::chrono::milliseconds(500)))
        << "still \"" << later << "\"";
    j.picture("2-moved-on");
}

#endif

}  // namespace
}  // namespace ferrow
