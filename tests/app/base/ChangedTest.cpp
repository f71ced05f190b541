// The change notice the views listen to: who hears it and for how long, and
// that the models' actions raise it (a view over a model that changed
// without a notice would keep showing the old state).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VirtualQueue.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/base/Changed.hpp"
#include "platform/ActiveLanes.hpp"

namespace ferrow {
namespace {

TEST(Changed, ListenersHearEveryNoticeWhileTheyListen) {
    Changed changed;
    int first = 0;
    int second = 0;
    std::optional<Changed::Listening> a = changed.listen([&] { ++first; });
    Changed::Listening b = changed.listen([&] { ++second; });
    changed.notify();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    a.reset();
    changed.notify();
    EXPECT_EQ(first, 1) << "a listener that stopped is not called";
    EXPECT_EQ(second, 2);

    // A notice moved on with its Listening, which stops it once.
    Changed::Listening moved = std::move(b);
    changed.notify();
    EXPECT_EQ(second, 3);
    moved = Changed::Listening{};
    changed.notify();
    EXPECT_EQ(second, 3);

    // The notice follows the change, however the action returns.
    {
        const auto notice = changed.notice();
        Changed::Listening c = changed.listen([&] { ++first; });
        EXPECT_EQ(first, 1);
    }
    EXPECT_EQ(first, 1) << "c stopped before the notice went out";
}

TEST(Changed, AListenerStoppedDuringANoticeIsSkippedAndEitherSideMayGoFirst) {
    auto changed = std::make_unique<Changed>();
    int heard = 0;
    std::optional<Changed::Listening> later;
    // The first listener stops the second before it is reached, and itself.
    std::optional<Changed::Listening> stopper;
    stopper = changed->listen([&] {
        later.reset();
        stopper.reset();
    });
    later = changed->listen([&] { ++heard; });
    changed->notify();
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(stopper.has_value());

    // A Listening that outlives its model stops harmlessly.
    Changed::Listening orphan = changed->listen([&] { ++heard; });
    changed.reset();
    orphan = Changed::Listening{};
    EXPECT_EQ(heard, 0);
}

// Each action the views depend on raises its model's notice.
TEST(Changed, TheModelsActionsRaiseTheirNotices) {
    test::VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    AppModel model(queue, true);
    model.lanes().useNumbers(&numbers);
    struct Case {
        const char* action;
        const Changed& changes;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"log line", model.log().changes(), [&] { model.log().add("line", "info"); }},
        {"status text", model.status().changes(), [&] { model.status().setText("Copying"); }},
        {"snooze", model.status().changes(), [&] { model.status().setSnoozed(true); }},
        {"lane start", model.lanes().changes(), [&] { model.lanes().start("A", "CARD_A"); }},
        {"engine progress", model.lanes().changes(),
         [&] { model.lanes().amendLane("A", [](LaneState& l) { l.p1Fraction = 0.5; }); }},
        {"grace countdown", model.lanes().changes(), [&] { (void)model.lanes().startGrace(10); }},
        {"question", model.lanes().changes(),
         [&] {
             model.lanes().ask(
                 std::make_shared<DialogRequest>(question::Mission{}, 60, [&] { return queue.now(); }));
         }},
        {"log tray", model.window().changes(), [&] { model.window().setLogTray(true); }},
        {"sheet", model.sheets().changes(), [&] { model.sheets().present(FirstRunDialog{FirstRunSheet::About{}}, [] {}); }},
        {"sheet closed", model.sheets().changes(), [&] { (void)model.sheets().close(); }},
        {"status panel", model.settings().changes(), [&] { model.settings().showStatusPanelUnsaved(true); }},
        {"panel status", model.stabilize().changes(), [&] { model.stabilize().showStatus("Idle"); }},
    };
    for (const Case& c : cases) {
        int heard = 0;
        const Changed::Listening listening = c.changes.listen([&] { ++heard; });
        c.act();
        EXPECT_GE(heard, 1) << c.action << " raised no notice";
    }
}

}  // namespace
}  // namespace ferrow
