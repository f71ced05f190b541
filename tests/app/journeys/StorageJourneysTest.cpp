// The cache drive, the lanes of a camera registered from a card and a card
// the program may not read, as a pilot meets them in the real window.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "Desktop.hpp"
#include "foundation/JSONValue.hpp"
#include "support/Eventually.hpp"
#include "support/MediaFixtures.hpp"
#include "support/Requirement.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::Journey;
using test::Pick;

#ifdef FERROW_APP_BINARY

// A pilot who set up a folder destination before; the lanes were confirmed
// once, for the fleet as it was then (none).
void destinationSetBefore(Journey& j) {
    test::writePrefs(j, test::folderDestinationPrefs(j.home().folder("Footage"), false));
}


bool windowShowsText(Journey& j, const std::string& start) {
    const auto s = j.snapshot();
    if (!s) return false;
    for (const test::Shown& w : s->widgets)
        if (w.text.starts_with(start)) return true;
    return false;
}

// The card's questions answered (go ahead, skip the new camera) and its
// verdict awaited.
void offloadedThrough(Journey& j, const std::string& card, const std::string& step) {
    ASSERT_TRUE(j.await(Pick{"mission/continue"})) << j.output();
    ASSERT_TRUE(j.click(Pick{"mission/continue"})) << j.output();
    ASSERT_TRUE(j.awaitGone(Pick{"mission"}, 20));
    ASSERT_TRUE(j.await(Pick{"newSerial/skip"}, 120)) << j.output();
    ASSERT_TRUE(j.click(Pick{"newSerial/skip"})) << j.output();
    EXPECT_TRUE(test::eventually([&] { return windowShowsText(j, "✓ " + card); }, 180)) << j.output();
    j.picture(step);
}

// Every line of the run logs in the home.
std::string allRunLogs(Journey& j) {
    std::string all;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(j.home().path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".log") all += test::readFile(it->path());
    return all;
}

// A cache drive chosen in the Settings window holds the next card's
// working copy; the internal place is not used.
TEST(JourneyCacheDrive, ACardStagesOnTheDriveChosenInSettings) {
    Journey j("cache-drive");
    NEED_DISPLAY(j);
    destinationSetBefore(j);
    const fs::path drive = j.home().folder("CacheDrive");
    const fs::path card = test::makeJourneyCard(j, "CARD_S", "1581F6Z9C24ABC0012");
    j.launch({});
    ASSERT_TRUE(test::pastLaunchSheet(j));

    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    ASSERT_TRUE(j.await(Pick{"cacheDrive"}, 30)) << j.output();
    ASSERT_TRUE(j.choose(Pick{"cacheDrive"}, "Choose Folder…"));
    ASSERT_TRUE(j.await(Pick{"", "QFileDialog"}, 30)) << "Choose Folder… opens a folder dialog";
    ASSERT_TRUE(j.click(Pick{"fileNameEdit"})) << j.output();
    j.key("ctrl+a");
    j.type(drive.string());
    j.picture("1-folder-dialog");
    j.key("Return");
    ASSERT_TRUE(j.awaitGone(Pick{"", "QFileDialog"}));
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const test::Shown* box = s ? s->first(Pick{"cacheDrive"}) : nullptr;
            return box && box->text == "Folder: " + drive.string();
        },
        30))
        << "the Settings window shows the chosen drive";
    j.picture("2-drive-chosen");
    EXPECT_EQ(test::storedPrefs(j).getString("storage_area"), drive.string());
    j.closeWindow("Ferrow Settings");

    ASSERT_TRUE(j.handOver(card));
    offloadedThrough(j, "CARD_S", "3-verdict");
    const std::string logs = allRunLogs(j);
    EXPECT_NE(logs.find("staging : " + (drive / ".ferrow-staging/CARD_S").string() + "/"), std::string::npos)
        << "the card was staged on the chosen drive:\n" << logs;
    EXPECT_EQ(logs.find("staging : " + (j.home() / "Application Support/ferrow/staging").string()), std::string::npos)
        << logs;
}

// A camera registered through "New Camera Detected" is one of this
// computer's units: at the next launch its lane is offered for checking.
TEST(JourneyLanes, ACameraRegisteredFromACardHasItsLaneOfferedForChecking) {
    Journey j("lane-verification");
    NEED_DISPLAY(j);
    destinationSetBefore(j);
    const fs::path card = test::makeJourneyCard(j, "CARD_L", "1581F6Z9C24ABC0099");
    j.launch({"--inject-card=" + card.string()});

    ASSERT_TRUE(j.await(Pick{"mission/continue"})) << j.output();
    ASSERT_TRUE(j.click(Pick{"mission/continue"})) << j.output();
    ASSERT_TRUE(j.await(Pick{"newSerial/register"}, 120)) << j.output();
    ASSERT_TRUE(j.click(Pick{"newSerial/shortcode"}));
    j.key("ctrl+a");
    j.type("av2");
    ASSERT_TRUE(j.click(Pick{"newSerial/description"}));
    j.key("ctrl+a");
    j.type("Avata 2 of the journey");
    j.picture("1-new-camera");
    ASSERT_TRUE(j.click(Pick{"newSerial/register"})) << j.output();
    EXPECT_TRUE(j.awaitGone(Pick{"newSerial"}, 20)) << j.output();
    EXPECT_TRUE(test::eventually([&] { return windowShowsText(j, "✓ CARD_L"); }, 180)) << j.output();
    j.picture("2-verdict");

    ASSERT_TRUE(j.menu("File", "Quit Ferrow"));
    ASSERT_EQ(j.app().exitStatus(60), 0) << j.output();
    j.launch({});
    // The launch's local-copy sheet put away: the lane check follows it in
    // the same place.
    ASSERT_TRUE(j.await(Pick{"cardHealth"})) << j.output();
    if (j.awaitMaybe(Pick{"localCopy/leave"}, 20)) {
        ASSERT_TRUE(j.click(Pick{"localCopy/leave"}));
    }
    const auto list = j.await(Pick{"laneList"}, 30);
    ASSERT_TRUE(list) << "the lane check is offered for the new camera\n" << j.output();
    j.picture("3-lane-check");
    EXPECT_TRUE(j.await(Pick{"lane:av2.1"}, 10)) << "the registered unit is listed";
    EXPECT_TRUE(j.shownInFull(Pick{"laneList"}));
}

// A card the program may not read: once the pilot made it readable, "Ask
// Again" finds it where it is (here a card handed in from a folder, not
// below the volumes root) and its offload goes on.
TEST(JourneyCardPermission, AskAgainReadsTheCardWhereItIsAndTheOffloadGoesOn) {
    Journey j("card-permission");
    NEED_DISPLAY(j);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
    destinationSetBefore(j);
    const fs::path card = test::makeJourneyCard(j, "CARD_P", "1581F6Z9C24ABC0012");
    ASSERT_EQ(::chmod((card / "DCIM").c_str(), 0), 0);
    ASSERT_TRUE(j.launchAsNobody({"--inject-card=" + card.string()}));

    ASSERT_TRUE(j.await(Pick{"firstRunHost/ask"}, 120)) << j.output();
    j.picture("1-cannot-read");
    EXPECT_TRUE(windowShowsText(j, "Ferrow Can't Read CARD_P"));
    // Asked again while the card's DCIM folder is still shut: the card's own
    // folder reads, the offload would not; nothing is granted.
    ASSERT_TRUE(j.click(Pick{"firstRunHost/ask"})) << j.output();
    EXPECT_TRUE(test::eventually(
        [&] {
            return allRunLogs(j).find("The system still blocks CARD_P — DCIM/ cannot be read.") != std::string::npos;
        },
        30))
        << allRunLogs(j) << j.output();
    EXPECT_EQ(allRunLogs(j).find("Permission granted for CARD_P"), std::string::npos) << allRunLogs(j);
    EXPECT_TRUE(j.await(Pick{"firstRunHost/ask"}, 5)) << "the sheet stays\n" << j.output();
    j.picture("1b-still-shut");
    ASSERT_EQ(::chmod((card / "DCIM").c_str(), 0755), 0);
    ASSERT_TRUE(j.click(Pick{"firstRunHost/ask"})) << j.output();
    EXPECT_TRUE(j.awaitGone(Pick{"firstRunHost/ask"}, 30)) << "the sheet closes once the card reads\n" << j.output();
    j.picture("2-asked-again");
    ASSERT_TRUE(j.await(Pick{"mission/continue"}, 120)) << "the offload goes on\n" << j.output();
    j.picture("3-offload-goes-on");
}

#endif

}  // namespace
}  // namespace ferrow
