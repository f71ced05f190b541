/*
 * Runs the tool window widgets against fixture data and checks what they draw, say and store. The
 * faceplate test paints straight into an image, and the registry tests type into the fields after
 * a render() by hand. The card health tests have to wait: a reload publishes new items in the
 * model, and a pending redraw then brings them to the tiles. waitFor() pumps events until both
 * have happened, drawn() until the second has. Time is pinned to one moment, so that texts that
 * depend on it do not vary between runs.
 */
#include <gtest/gtest.h>

#include "app/widgets/toolwindows/RegistryWindow.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <set>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/views/toolwindows/CardHealthView.hpp"
#include "app/views/toolwindows/QtPump.hpp"
#include "app/views/toolwindows/ToolFixtures.hpp"
#include "app/widgets/toolwindows/CardDetailSheet.hpp"
#include "app/widgets/toolwindows/CardFaceplateView.hpp"
#include "app/widgets/shell/QtMainQueue.hpp"
#include "app/widgets/shell/Redraw.hpp"
#include "app/widgets/toolwindows/CardHealthWindow.hpp"
#include "app/widgets/toolwindows/LedgerButton.hpp"
#include "app/widgets/toolwindows/MergeCardsSheet.hpp"

#include "WidgetTestApp.hpp"

using namespace ferrow;

namespace {

// The one QApplication of this test program comes from WidgetTestApp.hpp.


const auto frozen = std::chrono::system_clock::from_time_t(1'781'274'600);  // 2026-06-12 14:30 UTC

// A card's brand, capacity, read speed and "no specs" note are drawn whole
// on every faceplate, down to the narrowest tile: shrunk to fit, never cut.
// Only the name label may be cut (in its middle), and the lines of the
// card's standards at their end.
TEST(CardFaceplate, TheKeyFactsAreShrunkToFitAndNeverCut) {
    // Each card is painted at five widths and two health levels, ten plates in all, into one image
    // that is blacked out before each painting. The painter reports the texts it placed, with
    // wanted and shown wording, and the test judges that report, not the pixels.
    test::CardFixture cards;
    cards.fill(frozen);
    // A card whose brand and capacity are long for a small tile.
    cards.add("TF1024_A3S.1", "tf_drone", frozen, 1, 1'024'000'000'000, 3, "SN1T", false, 1);
    const std::vector<CardRecord> all = cards.db->cards();
    ASSERT_FALSE(all.empty());
    const CardHealthLevel levels[] = {CardHealthLevel::green, CardHealthLevel::unknown};
    QImage image(400, 400, QImage::Format_ARGB32);
    int whole = 0;
    for (const double width : {90.0, 110.0, 130.0, 170.0, 250.0}) {
        for (const CardRecord& card : all) {
            for (const CardHealthLevel level : levels) {
                const CardFaceplate plate{card, level, width};
                // The facts come from the plate itself, so the test follows what each card has: a
                // folder is not asked for a capacity, and speed and note count only where present.
                std::set<QString> keyFacts = {QString::fromStdString(plate.brand())};
                if (plate.effectiveKind() != "folder") keyFacts.insert(QString::fromStdString(plate.capacityText()));
                if (const auto speed = plate.readSpeedText()) keyFacts.insert(QString::fromStdString(*speed));
                if (const auto note = plate.detailBlock().note) keyFacts.insert(QString::fromStdString(*note));
                image.fill(Qt::black);
                QPainter p(&image);
                std::vector<FaceplateText> drawn;
                paintCardFaceplate(p, plate, {0, 0}, frozen, false, {}, &drawn);
                p.end();
                const std::string what = card.label + " at " + std::to_string(int(width));
                for (const FaceplateText& t : drawn) {
                    // Matching goes by the wanted wording, so a shortened fact is still recognised
                    // here and then fails the comparison with what was shown. Other texts, which
                    // may be cut, are passed over.
                    if (!keyFacts.count(t.wanted)) continue;
                    ++whole;
                    EXPECT_EQ(t.shown, t.wanted) << what;
                    // Half a unit of slack: in a box 60 wide, a text of 60.5 passes and one of
                    // 60.6 fails.
                    EXPECT_LE(t.advance, t.box.width() + 0.5) << what << ": " << t.wanted.toStdString();
                }
                for (const QString& fact : keyFacts) {
                    // The note need not appear on the plate, but where it is drawn it must be
                    // whole, as checked above.
                    if (fact == QString::fromStdString(plate.detailBlock().note.value_or(""))) continue;
                    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const FaceplateText& t) {
                        return t.wanted == fact;
                    })) << what << ": " << fact.toStdString() << " not drawn";
                }
            }
        }
    }
    // Without this the test would also pass if no drawn text had matched a key fact.
    EXPECT_GT(whole, 0);
}

// Return in a field presses Save, the window's default button; on a
// button that has the keyboard, Return presses that one.
TEST(RegistryWindow, ReturnPressesSaveOrTheFocusedButton) {
    test::FleetFixture fleet(frozen);
    RegistryWindow window(*fleet.model);
    window.setNowSource([] { return frozen; });
    window.show();
    fleet.model->select("xs.5");
    // The unit is selected on the model, not by a click in the table, so the window is rendered by
    // hand before its field is used.
    window.render();
    window.faaField()->setFocus();
    QTest::keyClicks(window.faaField(), "FA1234ABCD");
    ASSERT_TRUE(window.saveButton()->isEnabled());
    // Save is enabled here, so Return could have saved instead; the empty field afterwards shows
    // that the focused button took the key. It also gives the second round an empty field, where
    // the same number would otherwise be appended to the first.
    window.revertButton()->setFocus();
    QTest::keyClick(window.revertButton(), Qt::Key_Return);
    EXPECT_EQ(window.faaField()->text(), "") << "Return on Revert reverts";
    window.faaField()->setFocus();
    QTest::keyClicks(window.faaField(), "FA1234ABCD");
    QTest::keyClick(window.faaField(), Qt::Key_Return);
    EXPECT_EQ(fleet.db->metaFile().units.at("xs.5").faaNumber, "FA1234ABCD") << "Return in the field saves";
}

// The number is typed into one field in two parts. "FA12" has only two characters after FA, so the
// sentence appears and Save stays off; "34ABCD" adds six, which makes FA1234ABCD with the eight it
// needs, and the sentence goes.
TEST(RegistryWindow, MalformedNumberShowsTheSentenceAndDisablesSave) {
    test::FleetFixture fleet(frozen);
    RegistryWindow window(*fleet.model);
    window.setNowSource([] { return frozen; });
    window.show();
    fleet.model->select("xs.5");
    window.render();
    // A hidden problem label does not by itself mean that Save is enabled: before the first
    // keystroke there is neither a problem nor a Save.
    EXPECT_FALSE(window.saveButton()->isEnabled());
    EXPECT_TRUE(window.problemLabel()->isHidden());
    window.faaField()->setFocus();
    QTest::keyClicks(window.faaField(), "FA12");
    EXPECT_EQ(window.problemLabel()->text(),
              "FAA registration numbers look like FA3ABC1234 (FA plus 8 letters or digits).");
    EXPECT_FALSE(window.problemLabel()->isHidden());
    EXPECT_FALSE(window.saveButton()->isEnabled());
    EXPECT_TRUE(window.revertButton()->isEnabled());
    QTest::keyClicks(window.faaField(), "34ABCD");
    EXPECT_TRUE(window.problemLabel()->isHidden());
    EXPECT_TRUE(window.saveButton()->isEnabled());
    QTest::mouseClick(window.saveButton(), Qt::LeftButton);
    EXPECT_EQ(window.messageLabel()->text(), "Saved: X3 Sphere: details.");
    EXPECT_EQ(fleet.db->metaFile().units.at("xs.5").faaNumber, "FA1234ABCD");
    // The table follows the filter: the retired unit only under "Retired (1)".
    EXPECT_EQ(window.filterGroup()->button(2)->text(), "Retired (1)");
    // Four rows under the filter the window starts with. button(2) finds a filter by its id in the
    // group, not by its position.
    EXPECT_EQ(window.table()->rowCount(), 4);
    QTest::mouseClick(window.filterGroup()->button(2), Qt::LeftButton);
    ASSERT_EQ(window.table()->rowCount(), 1);
    EXPECT_EQ(window.table()->item(0, 1)->text(), "mini.4");
    EXPECT_EQ(window.statusLabel()->text(), "This computer's registry · 6 keys · private: stays on this computer");
}

// 26 cards, one a day, newest first.
struct ManyCards {
    test::CardFixture cards;
    // In the order added: ids[0] belongs to CARD0, the newest, and ids[25] to CARD25, the oldest.
    std::vector<std::int64_t> ids;
    ManyCards() {
        for (int i = 0; i < 26; ++i)
            ids.push_back(cards.add("CARD" + std::to_string(i), "sd", frozen, i + 1, 64'000'000'000));
    }
};

// Waits until the window has drawn what its model last said.
void drawn(CardHealthWindow& window) { ASSERT_TRUE(test::pumpUntil([&] { return !window.redraw().pending(); })); }

// Waits in two steps, because the model has its new items before the tiles are drawn from them. A
// failed ASSERT ends only this helper, not the test that called it.
void waitFor(CardHealthWindow& window, std::size_t count) {
    ASSERT_TRUE(test::pumpUntil([&] { return window.model().items().size() == count; }));
    drawn(window);
}

TEST(CardHealthWindow, CountOlderCardsAndSearch) {
    ManyCards many;
    CardHealthWindow window(*many.cards.db);
    window.setNowSource([] { return frozen; });
    window.resize(900, 700);
    window.show();
    waitFor(window, 26);
    EXPECT_EQ(window.countLabel()->text(), "26 items · newest ingest first");
    EXPECT_FALSE(window.olderButton()->isHidden());
    EXPECT_EQ(window.olderButton()->text(), "Older Cards (1 more)");
    // The label counts all 26 cards while only 25 have tiles, hence "1 more" on the button.
    EXPECT_EQ(window.tiles().size(), 25u);
    QTest::mouseClick(window.olderButton(), Qt::LeftButton);
    drawn(window);
    EXPECT_EQ(window.tiles().size(), 26u);
    EXPECT_EQ(window.olderButton()->text(), "Recent Cards Only");

    // A search re-filters without reloading; a filter change reloads.
    const int published = window.model().published();
    QTest::keyClicks(window.searchField(), "card25");
    drawn(window);
    EXPECT_EQ(window.countLabel()->text(), "1 item · newest ingest first");
    EXPECT_TRUE(window.olderButton()->isHidden());
    // Gives a reload that might be waiting in the event loop the chance to arrive; otherwise the
    // unchanged number below would prove little.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.model().published(), published);
    // The search text is still in the field. The cards were all added as "sd", so none is left
    // under the drone filter.
    window.setFilter(CardHealthModel::Filter::drone);
    ASSERT_TRUE(test::pumpUntil([&] { return window.model().published() > published; }));
    drawn(window);
    EXPECT_EQ(window.countLabel()->text(), "0 items · newest ingest first");
}

TEST(CardHealthWindow, RefreshKeepsTilesPopoverAndScroll) {
    ManyCards many;
    CardHealthWindow window(*many.cards.db);
    window.setNowSource([] { return frozen; });
    window.resize(700, 500);
    window.show();
    waitFor(window, 26);
    ASSERT_FALSE(many.ids.empty());
    CardTile* first = window.tile(many.ids[0]);
    ASSERT_NE(first, nullptr);
    CardNotesPopover* popover = first->ledger()->openNotes(false);
    QScrollBar* bar = window.scroll()->verticalScrollBar();
    // The scroll bar has no range until the tiles are laid out. The result of this wait is not
    // looked at, because the ASSERT below fails the test if the range is still 0.
    test::pumpUntil([&] { return bar->maximum() > 0; }, 2000);
    ASSERT_GT(bar->maximum(), 0);
    // Halfway down, so that a jump to either end would be noticed: with a maximum of 800 the bar
    // stands at 400.
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();

    // A card changes behind the window and the refresh runs.
    popover->text()->setPlainText("chipped corner");
    // Taken before the reload, since the wait below ends only once the number has risen above it.
    const int published = window.model().published();
    window.model().reload();
    ASSERT_TRUE(test::pumpUntil([&] { return window.model().published() > published; }));
    drawn(window);
    // This compares pointers, not contents. Both first and popover were taken before the reload,
    // and the lines below use them again, so they rely on the widgets having been kept.
    EXPECT_EQ(window.tile(many.ids[0]), first) << "the same tile, updated by id";
    EXPECT_EQ(first->ledger()->popover(), popover) << "the open popover survives";
    EXPECT_TRUE(popover->isVisible());
    // The kept tile holds the new note, so it was updated and not just left alone.
    EXPECT_EQ(first->ledger()->card().noteText, "chipped corner");
    EXPECT_EQ(bar->value(), position);
}

// In the application the window shows a model that outlives it, which the
// end of a run reads again: drawn at once while the window is shown, and
// only when it shows again while it is hidden.
TEST(CardHealthWindow, ARunsEndIsDrawnWhileShownAndWhenShownAgain) {
    test::CardFixture cards;
    cards.add("FIRST", "sd", frozen, 3, 64'000'000'000);
    QObject context;
    // The order of these declarations matters: locals are destroyed in reverse, so the window goes
    // first, then the model it borrows, then the queue and its context.
    QtMainQueue queue(&context);
    CardHealthModel model(*cards.db, queue);
    CardHealthWindow window(model);
    window.setNowSource([] { return frozen; });
    window.show();
    waitFor(window, 1);
    ASSERT_EQ(window.tiles().size(), 1u);

    cards.add("SECOND", "sd", frozen, 2, 64'000'000'000);
    model.runEnded();
    waitFor(window, 2);
    EXPECT_EQ(window.tiles().size(), 2u);
    EXPECT_EQ(window.countLabel()->text(), "2 items · newest ingest first");

    window.hide();
    cards.add("THIRD", "sd", frozen, 1, 64'000'000'000);
    model.runEnded();
    // Waits on the model alone: it reaches three items while the hidden window stays at two tiles,
    // and that gap is what the next lines check.
    ASSERT_TRUE(test::pumpUntil([&] { return model.items().size() == 3; }));
    EXPECT_FALSE(window.redraw().pending()) << "nothing to draw while hidden";
    EXPECT_EQ(window.tiles().size(), 2u);
    window.show();
    // No events are pumped between show() and this line, so the third tile has to be drawn within
    // show() itself.
    EXPECT_EQ(window.tiles().size(), 3u) << "drawn as it shows";
    EXPECT_EQ(window.countLabel()->text(), "3 items · newest ingest first");
}

// Left open, the window reads the cards again every few seconds, so that
// what it says of time ("… seconds ago") moves on; hidden, nothing ticks.
TEST(CardHealthWindow, ItReadsTheCardsAgainWhileShownAndNeverWhileHidden) {
    test::CardFixture cards;
    cards.add("FIRST", "sd", frozen, 3, 64'000'000'000);
    CardHealthWindow window(*cards.db);
    window.setNowSource([] { return frozen; });
    EXPECT_FALSE(window.reloads().isActive()) << "not shown yet";
    window.show();
    waitFor(window, 1);
    EXPECT_TRUE(window.reloads().isActive());
    // The constant is in seconds and the timer's interval in milliseconds.
    EXPECT_EQ(window.reloads().interval(), CardHealthView::reloadSeconds * 1000);
    // A card recorded behind the window's back shows without a click.
    cards.add("SECOND", "sd", frozen, 2, 64'000'000'000);
    const int published = window.model().published();
    // This waits in real time for the timer to fire, up to one interval plus ten seconds: an
    // interval of 5 s would allow 15,000 ms. Nothing here asks for a reload.
    ASSERT_TRUE(test::pumpUntil([&] { return window.model().published() > published; },
                                (CardHealthView::reloadSeconds + 10) * 1000));
    drawn(window);
    EXPECT_EQ(window.tiles().size(), 2u);
    window.hide();
    EXPECT_FALSE(window.reloads().isActive()) << "hidden, the window keeps no timer going";
}

TEST(CardHealthWindow, ForgettingClosesTheSheetAndTheCardGoes) {
    test::CardFixture cards;
    cards.fill(frozen);
    CardHealthWindow window(*cards.db, nullptr, CardHealthModel::Filter::all);
    window.setNowSource([] { return frozen; });
    window.show();
    waitFor(window, 9);
    // The id is copied out, because the item it comes from is gone once the card is forgotten and
    // the list is read again.
    const std::int64_t id = window.model().items().front().card.id;
    CardDetailSheet* sheet = window.select(id, false);
    ASSERT_NE(sheet, nullptr);
    // The card's history is read in the background, then drawn.
    ASSERT_TRUE(test::pumpUntil([&] { return window.model().detail().has_value(); }));
    drawn(window);
    EXPECT_EQ(window.model().detail()->cardID, id);
    EXPECT_FALSE(window.model().detail()->sessions.empty());
    EXPECT_TRUE(sheet->mergeButton()->isEnabled()) << "an older entry of the same card is offered";
    sheet->forgetConfirmed();
    // The sheet and the selection are gone as soon as the call returns, with no events pumped. The
    // list follows only after a reload, from nine items to eight.
    EXPECT_EQ(window.sheet(), nullptr);
    EXPECT_FALSE(window.model().selected());
    waitFor(window, 8);
    EXPECT_EQ(window.tile(id), nullptr);
}

}  // namespace

namespace {

TEST(CardHealthWindow, NotesAreWrittenAtOnceAndShowAfterTheReload) {
    test::CardFixture cards;
    const std::int64_t id = cards.add("PLAIN", "sd", frozen, 1, 64'000'000'000);
    CardHealthWindow window(*cards.db);
    window.setNowSource([] { return frozen; });
    window.show();
    waitFor(window, 1);
    LedgerButton* ledger = window.tile(id)->ledger();
    EXPECT_EQ(ledger->toolTip(), "Add a note about this card");
    CardNotesPopover* popover = ledger->openNotes(false);
    EXPECT_FALSE(popover->stopped()->isChecked());
    popover->stopped()->setChecked(true);
    popover->halted()->setChecked(true);
    popover->text()->setFocus();
    QTest::keyClicks(popover->text(), "bent");
    // Read straight from the database while the popover is still open, so the notes cannot have
    // been saved by closing it.
    const CardRecord stored = cards.db->cards().front();
    EXPECT_EQ(stored.noteText, "bent") << "each keystroke is written";
    EXPECT_TRUE(stored.flagStopped && stored.flagHyperlapse);
    // Taken after the typing and before the close, so that the wait below ends with a reload
    // published later than this point. The tile's tooltip and level are checked only after that.
    const int published = window.model().published();
    popover->close();
    ASSERT_TRUE(test::pumpUntil([&] { return window.model().published() > published; }));
    drawn(window);
    EXPECT_EQ(ledger->toolTip(), "Your notes on this card");
    EXPECT_EQ(window.model().items().front().level, CardHealthLevel::red) << "both flags: red";

    // Reopened, it shows what is stored; cleared, the card has no notes again.
    popover = ledger->openNotes(false);
    EXPECT_TRUE(popover->stopped()->isChecked());
    EXPECT_EQ(popover->text()->toPlainText(), "bent");
    popover->stopped()->setChecked(false);
    popover->halted()->setChecked(false);
    popover->text()->clear();
    popover->close();
    // Waits for the tooltip itself to change back, which covers both the reload and the redraw.
    ASSERT_TRUE(test::pumpUntil([&] { return ledger->toolTip() == "Add a note about this card"; }));
}

TEST(CardHealthWindow, MergeRefusalKeepsTheTicksAndAMergeAwayClosesBothSheets) {
    test::CardFixture cards;
    // The same card: first read through a USB reader (by name), then in a slot.
    const std::int64_t byName = cards.add("WORK_A", "sd", frozen, 3, 128'000'000'000);
    // Only this entry has the extra hardware values, among them "SN128"; the first is known by its
    // name alone. That difference decides which of the two survives the merge.
    const std::int64_t byHardware = cards.add("WORK_B", "sd", frozen, 1, 128'000'000'000, 3, "SN128");
    CardHealthWindow window(*cards.db);
    window.setNowSource([] { return frozen; });
    window.show();
    waitFor(window, 2);
    CardDetailSheet* sheet = window.select(byName, false);
    ASSERT_NE(sheet, nullptr);
    MergeCardsSheet* merge = sheet->openMerge(false);
    // Of the two cards only the other one is offered, never the sheet's own. With its box unticked
    // the count is 0 and the button is off.
    ASSERT_EQ(merge->boxes().size(), 1u);
    EXPECT_FALSE(merge->mergeButton()->isEnabled());
    EXPECT_EQ(merge->mergeButton()->text(), "Merge 0 into this card");
    merge->boxes().front()->setChecked(true);
    EXPECT_EQ(merge->mergeButton()->text(), "Merge 1 into this card");

    // Refused: the card itself went away behind the sheet.
    cards.db->sql().exec("PRAGMA foreign_keys = OFF");
    // The card is moved to id 999, not deleted, so that it can be put back for the second half.
    // With foreign keys off, SQLite neither refuses the change nor carries it over to rows that
    // refer to the old id.
    cards.db->sql().run("UPDATE cards SET id = 999 WHERE id = ?", {SQLValue::i(byName)});
    merge->merge();
    EXPECT_EQ(merge->message()->text(), "That card is no longer listed.");
    // The tick has to outlast the refusal: the second merge() below relies on it and does not set
    // it again.
    EXPECT_TRUE(merge->boxes().front()->isChecked());
    EXPECT_TRUE(merge->isVisible());
    cards.db->sql().run("UPDATE cards SET id = ? WHERE id = 999", {SQLValue::i(byName)});
    cards.db->sql().exec("PRAGMA foreign_keys = ON");

    // Merged: the hardware entry survives, so both sheets close.
    merge->merge();
    // Both conditions share one wait, so the test does not depend on whether the sheet closes
    // before or after the list shrinks to one card.
    ASSERT_TRUE(test::pumpUntil([&] { return window.sheet() == nullptr && window.model().items().size() == 1; }));
    // The sheet was opened on the entry known by name, yet the ticked hardware entry is the one
    // that remains. The sheet's own card is gone, and so nothing is selected.
    EXPECT_EQ(window.model().items().front().card.id, byHardware);
    EXPECT_FALSE(window.model().selected());
}

}  // namespace
