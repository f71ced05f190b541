// The model's list of lanes: starting, finishing and pruning lanes, the
// current lane, the values the window derives from the list, and the
// reduced previews made off the main thread.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/base/VirtualQueue.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/DemoModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/WindowModel.hpp"
#include "platform/ActiveLanes.hpp"
#include "support/Eventually.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

// A model on a virtual queue, so that timers and posted work run when a test advances or drains
// the queue and not by themselves. `model` is declared last because its constructor takes the
// queue and a hook that counts in `layouts`, and because members are destroyed in reverse order:
// the model goes first, while the queue and the lane numbers it points to still exist.
struct Fixture {
    test::VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    int layouts = 0;
    AppModel model;

    // `hooks()` runs before `model` is constructed, which works because it only captures `this`.
    // `useNumbers` takes a pointer, so `numbers` has to outlive the model.
    Fixture() : model(queue, true, hooks()) { model.lanes().useNumbers(&numbers); }
    AppModel::Hooks hooks() {
        AppModel::Hooks h;
        h.applyLayout = [this] { ++layouts; };
        return h;
    }
    // The keys in list order; comparing the whole vector checks order, count and membership in one
    // step.
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const LaneState& l : model.lanes().all()) k.push_back(l.key);
        return k;
    }
};

TEST(LaneState, DefaultsResetAndSourceNoun) {
    LaneState lane;
    EXPECT_EQ(lane.cardName, "—");
    EXPECT_EQ(lane.number, 0);
    EXPECT_EQ(lane.p1Label, "Pass 1 — Copy to this computer");
    EXPECT_EQ(lane.p2Label, "Waiting…");
    EXPECT_EQ(lane.p3Label, "Pass 3 — Upload");
    EXPECT_EQ(lane.hudRoutingColor, LaneState::Color::blue);
    // Two default lanes differ in their id, so equality of ids later in these tests means the same
    // lane and not merely an untouched one.
    EXPECT_NE(LaneState().id, LaneState().id);

    // Sets the fields a reset must keep as well as those it must clear, all to values other than
    // the defaults, so that no check below passes by chance.
    lane.step = 3;
    lane.previewPath = "/s/preview-A.jpg";
    lane.previewQuarter = "/s/preview-A-q.jpg";
    lane.inventory = CardInventory{};
    lane.inventory->videos.files = 4;
    lane.p1Fraction = lane.p2Fraction = lane.p3Fraction = lane.overallFraction = lane.p3OverallFraction = 0.7;
    lane.p3Indeterminate = lane.hudLensInferred = true;
    lane.p1Label = "Pass 1 — Copy to this computer  ✓";
    lane.hudVerify = "MISMATCH";
    lane.hudVerifyColor = LaneState::Color::red;
    lane.hudHeartbeat = 12;
    lane.hudCard = "CARD_A";
    // The reset works on a copy, which carries the id over, and leaves `lane` as the reference for
    // what must survive.
    LaneState reset = lane;
    reset.resetBars();
    EXPECT_EQ(reset.step, 3);
    EXPECT_EQ(reset.previewPath, lane.previewPath);
    EXPECT_EQ(reset.previewQuarter, lane.previewQuarter);
    EXPECT_EQ(reset.inventory, lane.inventory);
    EXPECT_EQ(reset.hudCard, "CARD_A");
    EXPECT_EQ(reset.id, lane.id);
    for (double f : {reset.p1Fraction, reset.p2Fraction, reset.p3Fraction, reset.overallFraction, reset.p3OverallFraction})
        EXPECT_EQ(f, 0);
    EXPECT_FALSE(reset.p3Indeterminate || reset.hudLensInferred);
    EXPECT_EQ(reset.p1Label, "Pass 1 — Copy to this computer");
    EXPECT_EQ(reset.hudVerify, "—");
    EXPECT_EQ(reset.hudVerifyColor, LaneState::Color::gray);
    EXPECT_FALSE(reset.hudHeartbeat);

    // The kind is matched with its exact case: "Card" gives "card", but "card" falls through to
    // "cloud drive", as does a kind without a noun of its own such as "iCloud".
    const std::pair<const char*, const char*> nouns[] = {
        {"Card", "card"}, {"Folder", "folder"}, {"Drone Storage", "drone storage"}, {"card", "cloud drive"}, {"iCloud", "cloud drive"}};
    for (const auto& [kind, noun] : nouns) {
        lane.sourceKind = kind;
        EXPECT_EQ(lane.sourceNoun(), noun) << kind;
    }
}

TEST(LaneList, StartingRestartsInPlacePrunesFinishedFirstAndKeepsAtMostFour) {
    Fixture f;
    for (const char* key : {"A", "B", "C"}) f.model.lanes().start(key, std::string("CARD_") + key);
    // Gives lane B progress at step 3, so that the restart below has something to clear.
    f.model.lanes().amend(1, [&](LaneState& l) { l.step = 3; });
    f.model.lanes().amend(1, [&](LaneState& l) { l.p3Fraction = 0.5; });
    // Both values are copied before the restart: the id has to change with it, while the number
    // belongs to the key and has to stay.
    const auto oldID = f.model.lanes().all()[1].id;
    const int number = f.model.lanes().all()[1].number;
    f.model.lanes().start("B", "CARD_B2");
    EXPECT_EQ(f.keys(), (std::vector<std::string>{"A", "B", "C"})) << "restarted in its place";
    EXPECT_NE(f.model.lanes().all()[1].id, oldID);
    EXPECT_EQ(f.model.lanes().all()[1].step, 0);
    EXPECT_EQ(f.model.lanes().all()[1].p3Fraction, 0);
    EXPECT_EQ(f.model.lanes().all()[1].cardName, "CARD_B2");
    EXPECT_EQ(f.model.lanes().all()[1].number, number) << "a key keeps its spoken number";
    f.model.lanes().amendLane("C", [](LaneState& l) { l.step = 2; });
    // "Z" has no lane, so this change must neither create one nor land on another lane. Step 3
    // would show up in the sum below.
    f.model.lanes().amendLane("Z", [](LaneState& l) { l.step = 3; });
    EXPECT_EQ(f.model.lanes().all()[2].step, 2) << "a lane is changed by its key";
    EXPECT_EQ(f.model.lanes().all()[0].step + f.model.lanes().all()[1].step, 0) << "a key without a lane changes none";

    // D makes four lanes, A to D. E would be the fifth, so A leaves from the front; B keeps its
    // second place, as its restart did not make it the newest.
    f.model.lanes().start("D", "CARD_D");
    f.model.lanes().start("E", "CARD_E");
    EXPECT_EQ(f.keys(), (std::vector<std::string>{"B", "C", "D", "E"})) << "the oldest goes at four";

    // The list is B, C, D, E here and B is the oldest, yet F pushes out C because C is finished.
    f.model.lanes().finish("C");
    f.model.lanes().start("F", "CARD_F");
    EXPECT_EQ(f.keys(), (std::vector<std::string>{"B", "D", "E", "F"})) << "a finished lane goes before the oldest";
}

TEST(LaneList, FinishingClearsTheInventoryAndPrunes12sLater) {
    Fixture f;
    f.model.lanes().start("A", "CARD_A");
    f.model.lanes().start("B", "CARD_B");
    ASSERT_FALSE(f.model.lanes().empty());
    f.model.lanes().amend(0, [&](LaneState& l) { l.inventory = CardInventory{}; });
    f.model.lanes().finish("NONE");
    // An unknown key must return before the prune timer is set, otherwise a timer would be left
    // for a lane that does not exist.
    EXPECT_EQ(f.queue.pendingTimers(), 0u) << "no lane, nothing scheduled";
    f.model.lanes().finish("A");
    EXPECT_FALSE(f.model.lanes().all()[0].inventory);
    EXPECT_TRUE(f.model.lanes().all()[0].finished);
    // The finish time comes from the queue's clock, not the system's, which is what makes the
    // delay below testable.
    EXPECT_EQ(f.model.lanes().all()[0].finishedAt, f.queue.now());
    // Stops 0.01 s short of the delay, where both lanes must still be there; the next 0.02 s carry
    // the clock 0.01 s past it and A goes.
    f.queue.advance(LanesModel::pruneDelaySec - 0.01);
    EXPECT_EQ(f.model.lanes().size(), 2u);
    f.queue.advance(0.02);
    EXPECT_EQ(f.keys(), std::vector<std::string>{"B"});
    // The count covers everything so far, both starts, the finish and the prune, so the layout
    // hook ran once in all of it.
    EXPECT_EQ(f.layouts, 1);

    f.model.lanes().start("C", "CARD_C");
    f.model.lanes().start("C2", "CARD_C2");
    // Unlike `finish`, `remove` takes the lane out at once, with no delay to advance through.
    f.model.lanes().remove("C");
    EXPECT_EQ(f.keys(), (std::vector<std::string>{"B", "C2"}));
}

TEST(LaneList, TheCurrentLaneIsTheLeadLaneAndWritesWithoutALaneAreDroppedOutsideADemo) {
    Fixture f;
    // With an empty list `current()` still returns a lane with default values, so a caller can
    // read it without checking for lanes first.
    EXPECT_EQ(f.model.lanes().current().cardName, "—");
    LaneState written;
    written.cardName = "DEMO";
    f.model.demo().setLane(written);
    EXPECT_TRUE(f.model.lanes().empty()) << "dropped";
    // The same write now creates a lane: outside a demo it has no lane to go to, in a demo the
    // list is filled by it.
    f.model.window().startDemo();
    f.model.demo().setLane(written);
    ASSERT_EQ(f.model.lanes().size(), 1u);
    EXPECT_EQ(f.model.lanes().all()[0].cardName, "DEMO");

    // A second model, since the first is in a demo by now and would accept writes that have no
    // lane.
    Fixture g;
    g.model.lanes().start("A", "CARD_A");
    g.model.lanes().start("B", "CARD_B");
    EXPECT_EQ(g.model.lanes().current().key, "A");
    // Sets the flag directly instead of calling `finish`, so no prune timer starts and both lanes
    // stay in the list for the checks that follow.
    g.model.lanes().amend(0, [&](LaneState& l) { l.finished = true; });
    EXPECT_EQ(g.model.lanes().current().key, "B") << "the first unfinished lane leads";
    g.model.lanes().amend(1, [&](LaneState& l) { l.finished = true; });
    EXPECT_EQ(g.model.lanes().current().key, "A") << "all finished: the first";

    // An event of a card without a lane goes to the scratch lane.
    const auto before = g.model.lanes().all();
    // `before` is a copy of the whole list, so the comparison catches a change to any compared
    // field of either lane and not just to the step.
    g.model.handle(EngineEvent(EngineEvent::Pass2Start{}), "GONE");
    EXPECT_EQ(g.model.lanes().all(), before);

    // A stays finished, so B is now the one unfinished lane and the one with an inventory.
    g.model.lanes().amend(1, [&](LaneState& l) { l.finished = false; });
    g.model.lanes().amend(1, [&](LaneState& l) { l.inventory = CardInventory{}; });
    ASSERT_TRUE(g.model.lanes().inventoryLane());
    EXPECT_EQ(g.model.lanes().inventoryLane()->key, "B");
    g.model.lanes().amend(1, [&](LaneState& l) { l.finished = true; });
    // B still holds its inventory, as the flag was set without `finish`; being finished is enough
    // to hide it.
    EXPECT_FALSE(g.model.lanes().inventoryLane());
}

TEST(LaneList, SignatureAndPassesHeight) {
    struct Case {
        std::vector<int> steps;  // -1: finished
        bool tray;
        std::optional<double> screen;
        std::vector<int> signature;
        double height;
    };
    // A lane's block is 34 plus 54 for each row: three rows give 196, one gives 88. Three full
    // lanes want 588; a screen of 1200 leaves 1200 - 30 - 470 = 700, so 588 stands, but with the
    // tray open it leaves 450 and that wins. A screen of 800 with the tray would leave 50, so the
    // floor of 190 applies. In the signature a finished lane is -1 and step 0 counts as one row.
    const Case cases[] = {
        {{}, false, 1200, {}, 190},
        {{0}, false, 300, {1}, 190},  // one lane ignores the screen
        {{3, 3, 3}, false, 1200, {3, 3, 3}, std::min(3 * 196.0, std::max(1200 - 30 - 470.0, 190.0))},
        {{3, 3, 3}, true, 1200, {3, 3, 3}, std::min(3 * 196.0, std::max(1200 - 30 - 720.0, 190.0))},
        {{3, 3, 3}, false, std::nullopt, {3, 3, 3}, std::min(3 * 196.0, 870 - 470.0)},
        {{3, 3, 3}, true, 800, {3, 3, 3}, 190},  // never below the single-lane form
        {{1, -1}, false, 1200, {1, -1}, 2 * (24 + 54 + 10.0)},
        {{2, 0}, false, 1200, {2, 1}, (24 + 108 + 10.0) + (24 + 54 + 10.0)},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.model.window().setLogTray(c.tray);
        // A case without a screen leaves the height unset, and the model then works from 870 in
        // all: 870 - 470 = 400.
        if (c.screen) f.model.window().setScreenHeight(*c.screen);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const std::string key = "K" + std::to_string(i);
            f.model.lanes().start(key, "C");
            f.model.lanes().amendLane(key, [step = c.steps[i]](LaneState& l) {
                // The marker -1 becomes step 0 with the finished flag, as a lane has no negative
                // step itself.
                l.step = std::max(step, 0);
                l.finished = step < 0;
            });
        }
        EXPECT_EQ(f.model.lanes().layoutSignature(), c.signature);
        EXPECT_DOUBLE_EQ(f.model.window().passesHeight(f.model.lanes()), c.height) << c.steps.size() << " lanes, tray " << c.tray;
    }
}

TEST(LaneList, DronesDotsAndPulsing) {
    Fixture f;
    EXPECT_FALSE(f.model.lanes().leadDrone());
    // There are four dots even without lanes, so the row keeps its places and fills from the left.
    EXPECT_EQ(f.model.lanes().dotColors(), std::vector<HUD::DotColor>(4, HUD::DotColor::empty));
    // The model text serves as key, card name and drone model at once, so the four entries have to
    // differ or one would restart another's lane.
    const struct {
        const char* model;
        int step;
    } lanes[] = {{"DJI Avata 2", 2}, {"Fujifilm X-T5", 1}, {"DJI Mini 4 Pro", 2}, {"DJI Air 3", 1}};
    for (const auto& l : lanes) {
        f.model.lanes().start(l.model, l.model);
        f.model.lanes().amendLane(l.model, [&l](LaneState& lane) {
            lane.droneModel = l.model;
            lane.step = l.step;
        });
    }
    ASSERT_TRUE(f.model.lanes().leadDrone());
    // The name joins the family's label with the lane's model, and for this drone the two happen
    // to read the same.
    EXPECT_EQ(*f.model.lanes().leadDrone(), (LanesModel::LeadDrone{DroneFamily::avata2, "DJI Avata 2 — DJI Avata 2"}));
    EXPECT_EQ(f.model.lanes().otherDrones(), (std::vector<DroneFamily>{DroneFamily::mini, DroneFamily::air}))
        << "a stills camera has no family";
    using D = HUD::DotColor;
    // The furthest step among these lanes is 2: the two lanes there are green and pulse, the two
    // at step 1 are orange and still.
    EXPECT_EQ(f.model.lanes().dotColors(), (std::vector<D>{D::green, D::orange, D::green, D::orange}));
    EXPECT_EQ(f.model.lanes().dotPulsing(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(f.model.lanes().number(1), f.model.lanes().all()[1].number);
    EXPECT_EQ(f.model.lanes().name(1), "Fujifilm X-T5");
    f.model.lanes().amend(0, [&](LaneState& l) { l.finished = true; });
    // A number or name is missing for a finished lane, and a name also for an index beyond the
    // list, so callers need no range check of their own.
    EXPECT_FALSE(f.model.lanes().number(0));
    EXPECT_FALSE(f.model.lanes().name(0));
    EXPECT_FALSE(f.model.lanes().name(7));
    ASSERT_FALSE(f.model.lanes().dotColors().empty());
    EXPECT_EQ(f.model.lanes().dotColors()[0], D::empty);
    ASSERT_FALSE(f.model.lanes().dotPulsing().empty());
    EXPECT_EQ(f.model.lanes().dotPulsing()[0], false);
    // The lead is the first unfinished lane of any kind. The search does not skip ahead to the
    // next drone, although two follow.
    EXPECT_FALSE(f.model.lanes().leadDrone()) << "the lead is now the stills camera";
}

TEST(LaneList, ReducedPreviewsReplaceOnlyTheFilesSuffixAndAStaleOneIsDiscarded) {
    // The folder's name contains ".jpg" too, so replacing the first match would point into a
    // folder that does not exist. A path without a suffix simply gets "-q.jpg" added.
    EXPECT_EQ(LanesModel::quarterPath("/cache/a.jpg.d/preview-A.jpg"), "/cache/a.jpg.d/preview-A-q.jpg");
    EXPECT_EQ(LanesModel::quarterPath("/cache/preview"), "/cache/preview-q.jpg");

    test::TempFolder dir;
    // The same kind of folder name on disk, so that the real reduction has to get the path right
    // as well.
    const std::string first = (dir.path() / "x.jpg.d").string();
    std::filesystem::create_directories(first);
    const std::string picA = first + "/preview-A.jpg";
    const std::string picB = (dir.path() / "preview-B.jpg").string();
    test::makeJPEG(picA);
    test::makeJPEG(picB);

    Fixture f;
    f.model.lanes().start("A", "CARD_A");
    f.model.lanes().amendLane("A", [&](LaneState& l) { l.previewPath = picA; });
    f.model.lanes().start("B", "CARD_B");  // a second lane: the first lane's picture is reduced
    ASSERT_EQ(f.model.lanes().all().size(), 2u);
    // The reduction runs on another thread and posts its result to the queue, so the loop has to
    // drain the queue at each try; waiting alone would never show the path in the lane.
    ASSERT_TRUE(test::eventually([&] {
        f.queue.runReady();
        return !f.model.lanes().all().at(0).previewQuarter.empty();
    }));
    EXPECT_EQ(f.model.lanes().all()[0].previewQuarter, first + "/preview-A-q.jpg");
    EXPECT_TRUE(std::filesystem::exists(f.model.lanes().all()[0].previewQuarter));

    // The picture changes while its reduction is on its way: the result is dropped.
    f.model.lanes().amend(1, [&](LaneState& l) { l.previewPath = picB; });
    f.model.lanes().shrinkPreviews();
    // Its result is posted to the main queue, not yet run.
    ASSERT_TRUE(test::eventually([&] { return f.queue.readyCount() > 0; }));
    // The file is already written when the result is posted, so it exists even though the lane has
    // not heard of it.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "preview-B-q.jpg"));
    // Changes the picture between posting and running. The result belongs to `picB`, the lane now
    // shows `picA`, and taking it would pair a lane with another picture's reduced copy.
    f.model.lanes().amend(1, [&](LaneState& l) { l.previewPath = picA; });
    f.queue.runReady();
    EXPECT_TRUE(f.model.lanes().all()[1].previewQuarter.empty());

    // A picture that cannot be read gives no reduced copy.
    const std::string broken = (dir.path() / "broken.jpg").string();
    std::FILE* file = std::fopen(broken.c_str(), "w");
    std::fputs("not a picture", file);
    std::fclose(file);
    // No fixture here: the model must be destroyed in the middle of the test, while its queue and
    // numbers live on for the checks after it.
    test::VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    auto model = std::make_unique<AppModel>(queue, true);
    model->lanes().useNumbers(&numbers);
    model->lanes().start("A", "CARD_A");
    model->lanes().amendLane("A", [&](LaneState& l) { l.previewPath = broken; });
    model->lanes().start("B", "CARD_B");
    model.reset();  // waits for the reduction
    EXPECT_EQ(queue.pendingTimers(), 0u);
    // The absence of the file proves something only after the model has waited for the reduction;
    // earlier it might just not have been written yet.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "broken-q.jpg"));
}

}  // namespace
}  // namespace ferrow
