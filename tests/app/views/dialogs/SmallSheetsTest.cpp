// The about, camera settings and card permission sheets' texts and states.

#include <gtest/gtest.h>

#include "app/views/dialogs/AboutRows.hpp"
#include "app/views/dialogs/CameraSettingsState.hpp"
#include "app/views/dialogs/CardPermissionState.hpp"

namespace ferrow {
namespace {

// Checks the state behind three small sheets without a widget: plain values go in, and texts,
// colours and next steps come out. The about rows and the camera summary are worked out afresh
// from their input. The card permission state instead lives across calls: startRetry hands out a
// number, and finishRetry takes it back together with whether the card could be read and whether
// the sheet is still open.
TEST(AboutRows, TheVersionOfThisBuildAndTheFivePlaces) {
    EXPECT_EQ(AboutRows::versionLine(), std::string("Version ") + FERROW_VERSION);
    const AboutRows::Inputs on{"pilot-7", "/var/log/ferrow", "not set", "/media/ssd/.ferrow-staging",
                               {true, "/media/ssd"}};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Pilot ID:", "pilot-7"}, {"Logs:", "/var/log/ferrow"}, {"Upload:", "not set"},
        {"Cache:", "/media/ssd/.ferrow-staging"}, {"Kept copy:", "/media/ssd"}};
    EXPECT_EQ(AboutRows::rows(on), expected);

    auto off = on;
    off.kept = {false, "/media/ssd"};
    EXPECT_EQ(AboutRows::rows(off).back().second, "Off");
    // Switched off hides a known path behind the word Off, while switched on without a path gives
    // an empty text, so the two states stay apart on the sheet.
    off.kept = {true, std::nullopt};
    EXPECT_EQ(AboutRows::rows(off).back().second, "");
}

// Everything but the EIS kind and the clip count is fixed, so only these decide a case: clips with
// EIS off count as ready, clips with rockSteady do not.
AvataSettings::Row row(AvataSettings::EIS::Kind eis, int clips) {
    AvataSettings::Row r;
    r.combo.eis.kind = eis;
    r.combo.fov.kind = AvataSettings::FOV::Kind::normal;
    r.combo.width = 3840;
    r.combo.height = 2160;
    r.clips = clips;
    return r;
}

TEST(CameraSettingsState, SummariesOfAllReadySomeReadyAndNone) {
    using K = AvataSettings::EIS::Kind;
    struct Case {
        std::vector<AvataSettings::Row> rows;
        ThemeColor lamp;
        std::string text;
        std::string subtitle;
    };
    // Clips are counted, not rows: a ready row of 2 and a steady row of 3 give 2 of 5 and the
    // orange lamp. An empty report gets the red lamp, as it has no ready clip to show.
    const Case cases[] = {
        {{row(K::off, 3)}, Theme::lamp::green, "All 3 clips are ready for Gyroflow.", "AVATA2 \u00b7 3 clips"},
        {{row(K::off, 2), row(K::rockSteady, 3)}, Theme::lamp::orange, "2 of 5 clips are ready for Gyroflow.",
         "AVATA2 \u00b7 5 clips"},
        {{row(K::rockSteady, 4)}, Theme::system::red, "0 of 4 clips are ready for Gyroflow.", "AVATA2 \u00b7 4 clips"},
        {{}, Theme::system::red, "0 of 0 clips are ready for Gyroflow.", "AVATA2 \u00b7 0 clips"},
        {{row(K::off, 1)}, Theme::lamp::green, "All 1 clips are ready for Gyroflow.", "AVATA2 \u00b7 1 clip"},
    };
    for (const auto& c : cases) {
        const AvataSettings::Report report{"AVATA2", "Avata 2", c.rows};
        const auto s = CameraSettingsState::summary(report);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.lamp, c.lamp) << c.text;
        EXPECT_EQ(CameraSettingsState::subtitle(report), c.subtitle);
    }
    EXPECT_EQ(CameraSettingsState::clipCount(1), "1 clip");
    EXPECT_EQ(CameraSettingsState::clipCount(2), "2 clips");
    EXPECT_EQ(CameraSettingsState::colour(AvataSettings::Light::blue), Theme::sky);
    EXPECT_EQ(CameraSettingsState::colour(AvataSettings::Light::gray).opacity, 0.55);
}

TEST(CardPermissionState, ARetryWaitsThenClosesOrShowsTheRedLine) {
    CardPermissionState s;
    s.card = "SD_128";
    EXPECT_EQ(s.title(), "Ferrow Can't Read SD_128");
    EXPECT_TRUE(s.askEnabled());

    int retry = s.startRetry();
    EXPECT_TRUE(s.working);
    EXPECT_FALSE(s.askEnabled());
    EXPECT_EQ(s.finishRetry(retry, false, true), CardPermissionState::Then::stay);
    EXPECT_FALSE(s.working);
    EXPECT_EQ(s.message,
              "Still blocked. Open the card in the file manager, give your user read access, then re-insert the card.");

    retry = s.startRetry();
    EXPECT_EQ(s.message, "") << "a second retry clears the red line at once";
    EXPECT_EQ(s.finishRetry(retry, true, true), CardPermissionState::Then::close);
    EXPECT_EQ(s.message, "");
}

TEST(CardPermissionState, ALateRetryActsOnlyWhileItsOwnSheetIsOpen) {
    CardPermissionState s;
    s.card = "SD_128";
    const int retry = s.startRetry();
    EXPECT_EQ(s.finishRetry(retry, true, false), CardPermissionState::Then::ignore);
    // A number other than the latest belongs to another attempt, so its answer is ignored even
    // though the card is readable and the sheet open.
    EXPECT_EQ(s.finishRetry(retry - 1, true, true), CardPermissionState::Then::ignore);
}

}  // namespace
}  // namespace ferrow
