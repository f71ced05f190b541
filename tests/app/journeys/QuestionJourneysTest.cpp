// A run's question as the pilot meets it in the real window: drawn every
// time it arrives, even on a busy machine, and holding the keyboard while
// a sheet waits under it. Each step leaves a picture beside the gallery's.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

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
using test::Snapshot;

#ifdef FERROW_APP_BINARY

// A pilot with a folder destination, who keeps no local copies.
void destinationHome(Journey& j, bool localCopies) {
    test::writePrefs(j, test::folderDestinationPrefs(j.home().folder("Footage"), localCopies));
}

const Shown* focusedWidget(const Snapshot& s) { return s.byID(s.focus); }

bool lies(const Shown& w, const std::string& ancestor) {
    return w.name == ancestor || std::find(w.ancestors.begin(), w.ancestors.end(), ancestor) != w.ancestors.end();
}

// Busy cores for as long as it lives: the machine the pilot's laptop is
// while other work runs.
class Load {
public:
    explicit Load(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this] {
                volatile std::uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
            });
    }
    ~Load() {
        stop_ = true;
        for (auto& w : workers_) w.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

// The "already uploaded" question arrives twenty times while the machine is
// busy (a core kept spinning beside the tests that run alongside): each
// time its card is drawn where the pilot sees it, with its buttons under the
// pointer, and it is answered by a click.
TEST(JourneyQuestion, TheAlreadyUploadedQuestionIsDrawnEveryTimeItArrives) {
    // A laptop's screen, where the window fills the height.
    Journey j("already-uploaded-every-time", 1366, 768);
    NEED_DISPLAY(j);
    destinationHome(j, false);
    const fs::path card = test::makeJourneyCard(j, "CARD_AU", "1581F6Z9C24ABC0091");
    j.launch({});
    ASSERT_TRUE(test::pastLaunchSheet(j));
    ASSERT_TRUE(test::offloadLeavingTheCard(j, card));
    j.picture("0-offloaded");

    const Load load(1);
    for (int arrival = 1; arrival <= 20; ++arrival) {
        SCOPED_TRACE("arrival " + std::to_string(arrival));
        ASSERT_TRUE(j.handOver(card));
        const auto no = j.awaitMaybe(Pick{"alreadyUploaded/no"}, 90);
        if (!no) {
            j.picture(std::to_string(arrival) + "-not-drawn");
            const auto s = j.snapshot();
            const Shown* layer = s ? s->first(Pick{"questionLayer"}) : nullptr;
            FAIL() << "the question was not drawn (the window is " << (layer ? "dimmed" : "not dimmed") << ")\n"
                   << j.output();
        }
        EXPECT_TRUE(j.reachable(*no)) << "its button is not where the pilot sees it";
        if (arrival == 1 || arrival == 20) j.picture(std::to_string(arrival) + "-drawn");
        ASSERT_TRUE(j.click(Pick{"alreadyUploaded/no"}));
        ASSERT_TRUE(j.awaitGone(Pick{"alreadyUploaded"}, 30));
        ASSERT_TRUE(j.awaitGone(Pick{"questionLayer"}, 30)) << "the window is dimmed after the answer";
    }
}

// A question over a sheet: Tab walks the question's controls alone, never
// the sheet dimmed under it, and Escape answers the question, not the
// sheet; the sheet is there when the question has gone.
TEST(JourneyQuestion, OverASheetTheKeyboardStaysInTheQuestion) {
    Journey j("question-keys-over-sheet");
    NEED_DISPLAY(j);
    destinationHome(j, false);
    const fs::path card = test::makeJourneyCard(j, "CARD_QS", "1581F6Z9C24ABC0092");
    j.launch({});
    ASSERT_TRUE(test::pastLaunchSheet(j));
    ASSERT_TRUE(test::offloadLeavingTheCard(j, card));

    // The About sheet is open when the card comes back.
    ASSERT_TRUE(j.menu("Help", "About Ferrow"));
    ASSERT_TRUE(j.await(Pick{"firstRunHost"}, 30));
    ASSERT_TRUE(j.handOver(card));
    ASSERT_TRUE(j.await(Pick{"alreadyUploaded/no"}, 90)) << j.output();
    j.picture("1-question-over-sheet");
    for (int step = 0; step < 10; ++step) {
        std::optional<Snapshot> s;
        const bool inQuestion = test::eventually(
            [&] {
                s = j.snapshot();
                const Shown* f = s ? focusedWidget(*s) : nullptr;
                return f && (lies(*f, "runDialogHost") || lies(*f, "alreadyUploaded"));
            },
            5);
        const Shown* f = s ? focusedWidget(*s) : nullptr;
        ASSERT_TRUE(inQuestion) << "after " << step << " Tab(s) the keyboard is on "
                                << (f ? f->describe() : std::string("nothing"));
        if (step == 3) j.picture("2-tab");
        j.key(step % 3 == 2 ? "shift+Tab" : "Tab");
    }
    j.key("Escape");
    EXPECT_TRUE(j.awaitGone(Pick{"alreadyUploaded"}, 20)) << "Escape answers the question";
    EXPECT_TRUE(j.awaitMaybe(Pick{"firstRunHost"}, 5)) << "the sheet stays under it";
    j.picture("3-answered");
    // The card was left where it is: the pilot said no.
    EXPECT_TRUE(fs::exists(card / "DCIM/100MEDIA/DJI_0001.JPG"));
}

#endif

}  // namespace
}  // namespace ferrow
