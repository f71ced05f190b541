// Folder cards from the app: refusals keep the sheet open with a "fail"
// line, a folder without DCIM gets one, and the names the sheet avoids.

#include <gtest/gtest.h>

#include "ShellFixture.hpp"
#include "app/models/FirstRunDialog.hpp"
#include "app/models/FolderCardStart.hpp"
#include "app/models/FolderCardsModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/views/mainwindow/Controls.hpp"
#include "app/views/mainwindow/InventoryView.hpp"
#include "app/views/mainwindow/PassBars.hpp"
#include "engine/records/EngineEvent.hpp"
#include "platform/VolumesRoot.hpp"
#include "support/Eventually.hpp"

namespace ferrow {
namespace {

using test::ShellFixture;
namespace fs = std::filesystem;

// The start as the sheet makes it: the folder readied (in the background
// there), then the model's start.
bool startPreparedFolder(ShellFixture& f, const fs::path& folder, const std::string& name) {
    // The protected folders are read at each call, so a storage area set earlier in the test
    // already counts here.
    return f.model.folderCards().start(FolderCardStart::prepare(folder, f.model.folderCards().protectedFolders()), name);
}

TEST(AppModelFolderCards, FoldersOfTheOwnStorageAreRefusedAndTheSheetStaysOpen) {
    ShellFixture f;
    const fs::path area = f.temp.folder("area");
    ASSERT_TRUE(f.model.storage().setStorageArea(area));
    const fs::path inside = f.temp.folder("area/.ferrow-staging/CARD/DCIM");
    // The link lies outside the area and only its target is protected, so a comparison of the
    // path's text alone would let it through.
    const fs::path link = f.temp.link("into-area", area);
    // The first folder is CARD, which already holds a DCIM folder, so its refusal cannot come from
    // a missing one. Both rounds use the same name, which works because a refusal registers
    // nothing.
    for (const fs::path& folder : {inside.parent_path(), link}) {
        SCOPED_TRACE(folder.string());
        // Shown anew in each round, so that the check for an open sheet below speaks of this
        // round's refusal.
        f.model.sheets().show(FirstRunSheet::FolderCard{});
        EXPECT_FALSE(startPreparedFolder(f, folder, "FLD_PC.1"));
        EXPECT_EQ(ShellFixture::untimed(f.lastLog()),
                  "Folder card not started — That folder is part of Ferrow's own storage area.");
        EXPECT_EQ(f.model.log().back().tag, "fail");
        EXPECT_TRUE(f.model.sheets().shown());
        EXPECT_FALSE(f.model.folderCards().registry().isFolderCard("FLD_PC.1"));
    }
    // This path was never created. It gets the general request to choose a folder, not the message
    // about the storage area.
    EXPECT_FALSE(startPreparedFolder(f, f.temp / "missing", "FLD_PC.1"));
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Folder card not started — Choose a folder.");
}

TEST(AppModelFolderCards, AFolderWithoutDCIMGetsOneAndIsRegistered) {
    ShellFixture f;
    const fs::path folder = f.temp.folder("Footage");
    // The clip lies at the folder's top level. After the start it must be found under DCIM, with
    // its name unchanged.
    f.temp.file("Footage/DJI_0001.MP4", "clip");
    f.model.sheets().show(FirstRunSheet::FolderCard{});
    EXPECT_TRUE(startPreparedFolder(f, folder, "FLD_PC.2"));
    EXPECT_TRUE(fs::exists(folder / "DCIM/DJI_0001.MP4"));
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()),
              "Footage/ had no DCIM folder — its contents were moved into a new DCIM folder inside it.");
    // The registry is asked by path here and answers with the name; the kind on the next line is
    // asked by that name.
    EXPECT_EQ(f.model.folderCards().registry().name(folder.string()), "FLD_PC.2");
    EXPECT_EQ(f.model.folderCards().kind("FLD_PC.2"), "Folder");
    EXPECT_FALSE(f.model.sheets().shown());  // the sheet closed

    // An empty folder cannot be prepared: nothing starts.
    const fs::path empty = f.temp.folder("Empty");
    EXPECT_FALSE(startPreparedFolder(f, empty, "FLD_PC.3"));
    // Only the beginning is compared: the reason that follows the colon is left open.
    EXPECT_TRUE(ShellFixture::untimed(f.lastLog()).starts_with("Folder card not started — could not prepare Empty/: "));
    EXPECT_FALSE(f.model.folderCards().registry().isFolderCard("FLD_PC.3"));
}

// A folder opened as a card is called a folder wherever the card's run is
// shown: the lane's kind (the contents panel's first line), the status line
// and the step titles; a folder a cloud drive manages is called that. The
// contents panel's title stays the card's, as for any card. A card's run
// after them is a card again.
TEST(AppModelFolderCards, AFolderOpenedAsACardIsCalledAFolder) {
    ShellFixture f;
    const fs::path folder = f.temp.folder("Footage");
    f.temp.file("Footage/DCIM/DJI_0001.MP4", "clip");
    ASSERT_TRUE(startPreparedFolder(f, folder, "FLD_PC.2"));
    // The content is like the first folder's. What marks this one as a cloud drive is its path,
    // laid out like iCloud Drive's folder on a Mac, here inside the temporary folder.
    const fs::path synced = f.temp.folder("Library/Mobile Documents/com~apple~CloudDocs/Synced");
    f.temp.file("Library/Mobile Documents/com~apple~CloudDocs/Synced/DCIM/DJI_0002.MP4", "clip");
    ASSERT_TRUE(startPreparedFolder(f, synced, "FLD_PC.3"));
    struct Case {
        std::string card;
        std::string kind, status, firstStep, contents;
    };
    // The last name was never started as a folder. It runs after the two folders to show that
    // their kind does not stick to the next card.
    const Case cases[] = {
        {"FLD_PC.2", "Folder", "Folder detected — starting in 10s, press Snooze to cancel…",
         "Step 1 of 3 · Copying from folder", "CARD CONTENTS"},
        {"FLD_PC.3", "Cloud Drive", "Cloud Drive detected — starting in 10s, press Snooze to cancel…",
         "Step 1 of 3 · Copying from cloud drive", "CARD CONTENTS"},
        {"TF64_A3S.1", "Card", "Card detected — starting in 10s, press Snooze to cancel…",
         "Step 1 of 3 · Copying from card", "CARD CONTENTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        // Neither event says what kind of source it comes from; they carry the name alone. The
        // kind expected below therefore depends on the names registered by the two starts above.
        f.model.handle(EngineEvent(EngineEvent::CardStart{c.card, 1}), c.card);
        f.model.handle(EngineEvent(EngineEvent::Inventory{CardInventory{}}), c.card);
        // A reference into the lanes model, so it must not be used after the lane is removed at
        // the end of the round.
        const LaneState& lane = f.model.lanes().current();
        EXPECT_EQ(lane.cardName, c.card);
        EXPECT_EQ(lane.sourceKind, c.kind);
        EXPECT_EQ(f.model.status().text(), c.status);
        const PassBars::State bars = PassBars::state(f.model.lanes(), f.model.status(), f.model.panorama(), f.model.sheets(),
                                                       f.model.lanes().destinationName());
        // Stops the test here if there is no bar, since the next line reads the first one.
        ASSERT_FALSE(bars.single.empty());
        EXPECT_EQ(bars.single[0].title, c.firstStep);
        EXPECT_EQ(Controls::state(f.model.storage(), f.model.status(), f.model.window(), f.model.lanes()).sourceKind, c.kind);
        EXPECT_EQ(InventoryView::state(lane.cardName, lane.sourceKind, CardInventory{}).title, c.contents);
        // The lane is finished and then removed, so that the next round does not find this one's
        // lane still there.
        f.model.lanes().finish(c.card);
        f.model.lanes().remove(c.card);
    }
}

TEST(AppModelFolderCards, KnownAndMountedNamesAndProtectedFolders) {
    ShellFixture f;
    // The known names are the keys of this file, in the order they stand in it: TF64_A3S.1 comes
    // before FLD_PC.1, which sorting would turn round. The empty records are enough for a name to
    // count.
    f.temp.file("support/card-health.json", R"({"TF64_A3S.1": {}, "FLD_PC.1": {}})");
    EXPECT_EQ(f.model.folderCards().knownNames(), (std::vector<std::string>{"TF64_A3S.1", "FLD_PC.1"}));
    f.temp.folder("volumes/SD_CARD");
    // Optional, so that an answer with no names can be told from no answer yet.
    std::optional<std::vector<std::string>> mounted;
    f.model.folderCards().mountedNames([&](std::vector<std::string> names) { mounted = std::move(names); });
    // The names arrive through a callback, so the queue has to be run until it was called.
    ASSERT_TRUE(f.queue.runUntil([&] { return mounted.has_value(); }));
    // The volume has no DCIM folder and is listed all the same.
    EXPECT_EQ(mounted, std::vector<std::string>{"SD_CARD"});
    // No storage area is set in this test, and the staging folder under support then stands in the
    // list twice. The comparison covers the number of entries too.
    EXPECT_EQ(f.model.folderCards().protectedFolders(),
              (std::vector<fs::path>{f.model.paths().support / "staging", f.model.paths().support / "staging"}));
}

TEST(AppModelCardPermission, TheCardIsListedAgainAndTheAnswerArrivesOnTheMainThread) {
    test::ShellFixture f;
    // Volumes are looked for in the temporary folder while this object lives. Being declared after
    // the fixture, it is destroyed before it.
    const VolumesRoot::ScopedOverride root((f.temp / "volumes").string());
    f.temp.file("volumes/EOS_DIGITAL/DCIM/100CANON/IMG_0001.JPG", "x");
    // Turns the callback into a return value: it asks, then runs the queue until the answer is
    // there. The check inside is an EXPECT because a fatal ASSERT cannot be used in a function
    // that returns a value.
    const auto ask = [&](const std::string& card) {
        std::optional<bool> answer;
        f.model.sheets().askCardPermissionAgain(card, [&](bool readable) { answer = readable; });
        EXPECT_TRUE(test::eventually([&] {
            f.queue.runReady();
            return answer.has_value();
        }));
        // With no answer in time the check above has already failed the test, so this false cannot
        // pass for a real refusal.
        return answer.value_or(false);
    };
    EXPECT_TRUE(ask("EOS_DIGITAL"));
    EXPECT_EQ(test::ShellFixture::untimed(f.lastLog()), "Permission granted for EOS_DIGITAL — starting the offload.");
    EXPECT_EQ(f.model.log().back().tag, "ok");

    // No such volume exists under the root. A card that is gone is reported in the same words as
    // one the system blocks.
    EXPECT_FALSE(ask("GONE"));
    EXPECT_EQ(test::ShellFixture::untimed(f.lastLog()), "The system still blocks GONE.");
    EXPECT_EQ(f.model.log().back().tag, "fail");
}

}  // namespace
}  // namespace ferrow
