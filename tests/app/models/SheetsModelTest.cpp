// The sheets model alone: which sheet is up, which completion its closing
// runs, and when a sheet counts as presented afresh.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SheetsAlone.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {
namespace {

using test::SheetsAlone;

// Replays short scripts of present, show and close on a new sheets model per case, then compares
// the completions run, the count of presentations and the sheet left up. Presenting replaces the
// stored completion and raises the count, while showing swaps the sheet and leaves both alone.
// Closing takes the sheet down and hands the completion to the caller, who runs it.
TEST(SheetsModel, ClosingRunsTheCompletionOfTheLastPresentedSheetOnly) {
    enum class Op { present, show, close };
    struct Step {
        Op op;
        // The default only fills the close steps, which never read it.
        FirstRunDialog dialog = FirstRunSheet::About{};
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Steps count from 0: with About presented at step 0, Delivery at step 1 and a close at
        // step 2, the list is {1}.
        std::vector<int> ran;  // the completions run, by the number of the step that left them
        std::uint64_t presented;
        std::optional<FirstRunDialog> shown;
    };
    using namespace FirstRunSheet;
    const Case cases[] = {
        {"one sheet", {{Op::present, About{}}, {Op::close}}, {0}, 1, std::nullopt},
        {"a sheet replaced drops the first completion",
         {{Op::present, About{}}, {Op::present, Delivery{}}, {Op::close}}, {1}, 2, std::nullopt},
        {"a sheet put up in place keeps the completion left before",
         {{Op::present, Destination{"flag"}}, {Op::show, CardPermission{"CARD"}}, {Op::close}}, {0}, 1, std::nullopt},
        {"a sheet put up with none presented closes with nothing to run",
         {{Op::show, FolderCard{}}, {Op::close}}, {}, 0, std::nullopt},
        {"a completion runs once", {{Op::present, About{}}, {Op::close}, {Op::close}}, {0}, 1, std::nullopt},
        {"the same kind presented again counts again",
         {{Op::present, LaneVerify{true}}, {Op::present, LaneVerify{true}}}, {}, 2, LaneVerify{true}},
        {"the sheet up is the last one put up",
         {{Op::present, About{}}, {Op::show, CardPermission{"B"}}}, {}, 1, CardPermission{"B"}},
    };
    for (const Case& c : cases) {
        SheetsAlone alone;
        SheetsModel& sheets = alone.sheets;
        std::vector<int> ran;
        for (int i = 0; i < static_cast<int>(c.steps.size()); ++i) {
            const Step& step = c.steps[static_cast<std::size_t>(i)];
            switch (step.op) {
                // The step number is captured by value because `i` moves on before the completion
                // runs.
                case Op::present: sheets.present(step.dialog, [&ran, i] { ran.push_back(i); }); break;
                case Op::show: sheets.show(step.dialog); break;
                case Op::close:
                    // The completion is empty when nothing was presented or when an earlier close
                    // already took it, and calling an empty one would throw, hence the test first.
                    if (auto done = sheets.close()) done();
                    EXPECT_FALSE(sheets.shown()) << c.what;
                    break;
            }
        }
        EXPECT_EQ(ran, c.ran) << c.what;
        EXPECT_EQ(sheets.presented(), c.presented) << c.what;
        EXPECT_EQ(sheets.shown(), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace ferrow
