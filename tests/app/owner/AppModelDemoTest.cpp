// Demo mode's switches on the model: the sample lanes, kinds, drones, clock,
// status lines and the sample questions and sheets.

#include <gtest/gtest.h>

#include "destinations/DeliveryPending.hpp"
#include "support/Environment.hpp"
#include "support/MediaFixtures.hpp"
#include "ShellFixture.hpp"
#include "app/models/CardHealthModel.hpp"
#include "app/models/FirstRunDialog.hpp"
#include "app/models/DemoModel.hpp"
#include "app/models/HandOffsModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {
namespace {

using test::ShellFixture;
namespace fs = std::filesystem;

// The card names in lane order, so one comparison checks the number of lanes, their cards and
// their order.
std::vector<std::string> cards(const AppModel& model) {
    std::vector<std::string> out;
    for (const auto& l : model.lanes().all()) out.push_back(l.cardName);
    return out;
}

TEST(AppModelDemo, OnlyDemoGivesOneLaneInPassOneSixLinesAndTwoStagingEntries) {
    ShellFixture f;
    // seed() reads its switches from the argument list it is given and fills the lanes, log,
    // staging list and status line before it returns: nothing advances the queue in this test.
    f.model.demo().seed({"--demo"});
    EXPECT_TRUE(f.model.window().demo());
    ASSERT_EQ(f.model.lanes().size(), 1u);
    EXPECT_EQ(f.model.lanes().all()[0].cardName, "TF256_AV2.1");
    EXPECT_EQ(f.model.lanes().all()[0].step, 1);
    EXPECT_EQ(f.model.log().size(), 6u);
    EXPECT_EQ(f.model.log().back().tag, "fail");
    ASSERT_EQ(f.model.storage().stagingOptions().size(), 2u);
    EXPECT_EQ(f.model.storage().stagingOptions()[1], (StagingOption{"Tessoral (4120 GB free)", "/media/pilot/Tessoral"}));
    EXPECT_FALSE(f.model.settings().showStatusPanel());
    EXPECT_EQ(f.model.status().text(), "Offloading TF256_AV2.1 (1 DCIM folder(s))…");
    EXPECT_EQ(f.windows.count("show"), 1);
    // Without a clock switch the value stays empty, which is not the same as an error of 0
    // seconds.
    EXPECT_FALSE(f.model.status().clockErrorSeconds());
}

TEST(AppModelDemo, TheLanesSwitch) {
    struct Case {
        std::string value;
        std::vector<std::string> cards;
        bool panel;
    };
    const std::vector<std::string> four{"TF256_AV2.1", "CFX2T_GFX.1", "TF64_A3S.7", "SD128_OSM.2"};
    // The value is held to between one and four lanes: 9 gives four, while 0 and the unreadable x
    // fall back to the single lane of plain demo mode. The status panel comes on only from two
    // lanes up.
    for (const Case& c : {Case{"4", four, true}, Case{"9", four, true}, Case{"1", {"TF256_AV2.1"}, false},
                          Case{"0", {"TF256_AV2.1"}, false}, Case{"x", {"TF256_AV2.1"}, false},
                          Case{"2", {"TF256_AV2.1", "CFX2T_GFX.1"}, true}}) {
        SCOPED_TRACE(c.value);
        ShellFixture f;
        f.model.demo().seed({"--demo", "--demo-lanes=" + c.value});
        EXPECT_EQ(cards(f.model), c.cards);
        EXPECT_EQ(f.model.settings().showStatusPanel(), c.panel);
        if (c.cards.size() > 1) {
            EXPECT_EQ(f.model.status().activeRuns(), static_cast<int>(c.cards.size()));
            EXPECT_EQ(f.model.status().activeCards(), c.cards);
            ASSERT_FALSE(f.model.lanes().empty());
            EXPECT_EQ(f.model.lanes().all()[0].step, 3);
            EXPECT_EQ(f.model.lanes().all()[0].p2Label, "✓ 0 deltas — local copy verified");
            EXPECT_EQ(f.model.lanes().all()[1].p2Label, "Pass 2 — Re-reading staged files from disk… 60%");
            // Time passes only when the test advances the queue. By 0.31 s after seeding there has
            // been one layout call, however many lanes were added.
            f.queue.advance(0.31);
            EXPECT_EQ(f.windows.count("layout"), 1);
        }
    }
    // With all four lanes the later two are further behind: the third has done 45% of pass 1 and
    // the fourth is still at step 0.
    ShellFixture four4;
    four4.model.demo().seed({"--demo", "--demo-lanes=4"});
    EXPECT_EQ(four4.model.lanes().all()[3].step, 0);
    EXPECT_EQ(four4.model.lanes().all()[2].p1Fraction, 0.45);
}

TEST(AppModelDemo, KindDroneClockAndStandby) {
    ShellFixture f;
    // -50400 seconds is -14 hours (14 × 3600 = 50400), and the sign is kept. The folder kind
    // changes the lane's card name as well as its source kind.
    f.model.demo().seed({"--demo", "--demo-kind=Folder", "--demo-clock=-50400", "--demo-dialog=standby"});
    ASSERT_FALSE(f.model.lanes().empty());
    EXPECT_EQ(f.model.lanes().all()[0].cardName, "FLD_PC.1");
    EXPECT_EQ(f.model.lanes().all()[0].sourceKind, "Folder");
    EXPECT_EQ(f.model.status().clockErrorSeconds(), -50400);
    EXPECT_TRUE(f.model.status().clockSummary().starts_with("DJI Air3s #07CTL5: device is set to UTC+08:00"));
    EXPECT_TRUE(f.model.status().text().starts_with("Please stand by — identifying the camera in 1,848 files"));
    // The stand-by line has two stages: a first text is there as soon as seed() returns, and by
    // 0.61 s the longer explanation has taken its place.
    f.queue.advance(0.61);
    EXPECT_EQ(f.model.status().text(),
              "Please stand by — reading each file's serial number and model so every file goes to the right folder. "
              "Card upload will start shortly.");

    ShellFixture d;
    // The empty entry between the two commas is dropped, not given to a lane: the second lane gets
    // mini3, and with it the fpv role.
    d.model.demo().seed({"--demo", "--demo-lanes=2", "--demo-drone=av2,,mini3", "--demo-clock="});
    EXPECT_EQ(d.model.lanes().all()[0].droneShortcode, "av2");
    EXPECT_EQ(d.model.lanes().all()[1].droneShortcode, "mini3");
    EXPECT_EQ(d.model.lanes().all()[1].droneRole, "fpv");
    EXPECT_FALSE(d.model.status().clockErrorSeconds());  // an empty value changes nothing
}

TEST(AppModelDemo, SampleQuestionsSheetsAndWindows) {
    // A row names what one dialog switch brings up: a sheet, a queued question or a window call.
    // An unknown name shows no sheet and queues no question.
    struct Case {
        std::string name;
        std::string sheet;    // the sheet shown, or ""
        int questions;        // questions queued
        std::string window;   // the window call, or ""
    };
    for (const Case& c : {Case{"mission", "", 1, ""}, Case{"slowlink", "", 1, ""}, Case{"already", "", 1, ""},
                          Case{"newserial", "", 1, ""}, Case{"derivative", "", 1, ""}, Case{"staging", "", 1, ""},
                          Case{"largecard", "", 1, ""}, Case{"namecard", "", 1, ""}, Case{"namedevice", "", 1, ""},
                          Case{"permission", "cardperm", 0, ""},
                          Case{"destination", "dest", 0, ""}, Case{"localcopy", "local", 0, ""},
                          Case{"lanes", "lanes", 0, ""}, Case{"about", "about", 0, ""},
                          Case{"delivery", "delivery", 0, ""}, Case{"slate", "slate", 0, ""},
                          Case{"measure", "measure", 0, ""}, Case{"settings", "", 0, "settings"},
                          Case{"help", "", 0, "help:"}, Case{"registry", "", 0, "registry"},
                          Case{"avatasettings", "avata", 0, ""},
                          Case{"no-such-dialog", "", 0, ""}}) {
        SCOPED_TRACE(c.name);
        ShellFixture f;
        f.model.demo().seed({"--demo", "--demo-dialog=" + c.name});
        // No sheet is up yet when seed() returns; the dialog follows on the queue and is there by
        // 0.61 s.
        EXPECT_FALSE(f.model.sheets().shown());
        f.queue.advance(0.61);
        // shown() holds a value only while a sheet is up, so it is tested before it is read; no
        // sheet compares as an empty string.
        EXPECT_EQ(f.model.sheets().shown() ? std::string(firstRunDialogID(*f.model.sheets().shown())) : "", c.sheet);
        EXPECT_EQ(f.model.lanes().questions().size(), static_cast<std::size_t>(c.questions));
        // An empty window field skips the check. It does not claim that no window call was made,
        // as plain demo mode itself calls show once.
        if (!c.window.empty()) {
            EXPECT_EQ(f.windows.count(c.window), 1);
        }
        // The camera-settings sheet shows the sample report.
        EXPECT_EQ(f.model.handOffs().lastAvataReport().has_value(), c.name == "avatasettings");
    }
    ShellFixture d;
    // The in-memory store goes in before seed(), so that the sample delivery lands in it and can
    // be read back. Measuring ends later, so runUntil turns the queue until measuring() is false.
    d.model.storage().useDelivery(DeliveryPending::inMemory());
    d.model.demo().seed({"--demo", "--demo-dialog=delivery"});
    d.queue.advance(0.61);
    ASSERT_TRUE(d.queue.runUntil([&] { return !d.model.storage().measuring(); }));
    EXPECT_EQ(d.model.storage().pendingDeliveryCount(), 1);
    EXPECT_EQ(d.model.storage().delivery()->pending().at(0).title, "Sunset Test");

    // The naming questions carry their samples: a proposal made for the
    // sample medium, the reusable names of its code, the choice of codes.
    ShellFixture n;
    n.model.demo().seed({"--demo", "--demo-dialog=namecard"});
    n.queue.advance(0.61);
    ASSERT_EQ(n.model.lanes().questions().size(), 1u);
    // get_if gives null when the question is of another kind, so the assertion after it stops the
    // test before the pointer is read.
    const auto* card = std::get_if<question::NameCard>(&n.model.lanes().questions()[0]->kind);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->request.currentLabel, "Untitled");
    EXPECT_EQ(card->request.proposal.code, "A3S");
    // The existing names of this code have the units 1 and 4; the proposal is 5, one past the
    // highest, and not the free 2.
    EXPECT_EQ(card->request.proposal.unit, 5);
    EXPECT_EQ(card->request.existingNames, (std::vector<std::string>{"TF64_A3S.1", "TF128_A3S.4"}));
    EXPECT_EQ(card->request.codes.size(), 3u);
    ShellFixture d2;
    d2.model.demo().seed({"--demo", "--demo-dialog=namedevice"});
    d2.queue.advance(0.61);
    ASSERT_EQ(d2.model.lanes().questions().size(), 1u);
    const auto* device = std::get_if<question::NameDevice>(&d2.model.lanes().questions()[0]->kind);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->request.card, "TF128_GGL.2");
    EXPECT_EQ(device->request.suggested.unit, 2);

    ShellFixture g;
    g.model.demo().seed({"--demo", "--demo-dialog=largecard"});
    g.queue.advance(0.61);
    const auto* large = std::get_if<question::LargeCard>(&g.model.lanes().questions().at(0)->kind);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->card, "CFx_GFX");
    ASSERT_FALSE(g.model.lanes().questions().empty());
    EXPECT_EQ(g.model.lanes().questions()[0]->timeout, 60);
}

// A sample question is answered as a run's is: the answer takes it off the
// window, the next one (or none) shows. Unanswered, it stays until its time
// is up.
TEST(AppModelDemo, ASampleQuestionGoesOnceAnswered) {
    ShellFixture f;
    f.model.demo().seed({"--demo", "--demo-dialog=already"});
    f.queue.advance(0.61);
    ASSERT_EQ(f.model.lanes().questions().size(), 1u);
    // Copied out of the list, because the answer takes the question off the list while the test
    // still works through this copy.
    const auto request = f.model.lanes().questions()[0];
    f.queue.advance(5);
    EXPECT_EQ(f.model.lanes().questions().size(), 1u) << "waits for the pilot";
    request->complete<question::AlreadyUploaded>(true);
    f.queue.advance(0.5);
    EXPECT_TRUE(f.model.lanes().questions().empty()) << "answered: gone from the window";
}

// Card Health's other views open with their samples as the plain switch does.
TEST(AppModelDemo, EitherCardHealthViewSwitchSeedsTheSamples) {
    for (const std::string sw : {"--demo-cardhealth", "--demo-cardhealth-drone", "--demo-cardhealth-folders"}) {
        SCOPED_TRACE(sw);
        ShellFixture f;
        int seeded = 0;
        // The hook is replaced by a counter before seed() runs. Each switch must call it exactly
        // once by 1.6 s, and the counter starts again at 0 for the next switch.
        f.model.demo().useCardHealth([&] { ++seeded; });
        f.model.demo().seed({"--demo", sw});
        f.queue.advance(1.6);
        EXPECT_EQ(seeded, 1);
    }
    // initialFilter reads the switches from the arguments on its own, without a model: seeding the
    // samples and choosing the first view are separate steps.
    EXPECT_EQ(CardHealthModel::initialFilter({"--demo", "--demo-cardhealth-folders"}), CardHealthModel::Filter::folders);
    EXPECT_EQ(CardHealthModel::initialFilter({"--demo", "--demo-cardhealth-drone"}), CardHealthModel::Filter::drone);
}

TEST(AppModelDemo, StabilizeSwitchFillsTheQueueAndOpensThePanelASecondLater) {
    ShellFixture f;
    f.model.demo().seed({"--demo", "--demo-stabilize"});
    EXPECT_FALSE(f.model.stabilize().queue().snapshot().empty());
    EXPECT_EQ(f.model.stabilize().studioPending(), (std::vector<std::string>{"/demo/2026-11-17_09.31.02-av360.1.osv",
                                                                            "/demo/2026-11-17_09.35.40-av360.1.osv"}));
    // The two advances bracket the delay of one second: at 0.9 s the panel is still closed, at 1.1
    // s it is open. The queue and the waiting studio files are filled before any time passes.
    f.queue.advance(0.9);
    EXPECT_FALSE(f.model.window().panelOpen());
    f.queue.advance(0.2);
    EXPECT_TRUE(f.model.window().panelOpen());
    EXPECT_TRUE(f.model.window().stabilizePanel());
    EXPECT_FALSE(f.model.stabilize().status().empty());

    // Without the switch the queue stays empty and no panel opens.
    ShellFixture plain;
    plain.model.demo().seed({"--demo"});
    // Well past the 1.1 s at which the panel was open above, so a panel that is merely late would
    // show here too.
    plain.queue.advance(2);
    EXPECT_TRUE(plain.model.stabilize().queue().snapshot().empty());
    EXPECT_FALSE(plain.model.window().panelOpen());
}

TEST(AppModelDemo, PreviewSwitchMakesTheLanesPictureAndProbeIsShown) {
    ShellFixture f;
    // The demo's picture has one name in the temporary folder: this test's
    // own, so that another run of it on this machine does not replace it.
    const test::ScopedVariables scoped({{"TMPDIR", f.temp.folder("tmp").string()}});
    const std::string picture = (f.temp / "DJI_0001.JPG").string();
    // The picture has to exist before seed(), which makes the lane's preview from the file named
    // in the switch.
    test::makeJPEG(picture);
    f.model.demo().seed({"--demo", "--demo-preview=" + picture});
    // The preview is finished when seed() returns, with no queue time needed. at(0) throws if
    // there is no lane instead of reading past the end.
    const LaneState& lane = f.model.lanes().all().at(0);
    ASSERT_FALSE(lane.previewPath.empty());
    EXPECT_TRUE(fs::exists(lane.previewPath)) << lane.previewPath;
    EXPECT_EQ(fs::path(lane.previewPath).parent_path().filename(), "ferrow-preview");
    EXPECT_FALSE(lane.previewCaption.empty());
    // The sample reachability result: reached at once over the local network.
    ASSERT_TRUE(f.model.status().hudProbe());
    EXPECT_TRUE(f.model.status().hudProbe()->ok);
    EXPECT_TRUE(f.model.status().hudProbe()->lan);
    EXPECT_EQ(f.model.status().hudProbe()->port, 8333);

    // A file that gives no picture leaves the lane without one.
    ShellFixture bad;
    bad.model.demo().seed({"--demo", "--demo-preview=" + (bad.temp / "missing.JPG").string()});
    EXPECT_TRUE(bad.model.lanes().all().at(0).previewPath.empty());
}

}  // namespace
}  // namespace ferrow
