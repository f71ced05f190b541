// The fleet registry window and its add-key sheet; the card faceplates of
// every kind at three widths; the card health window, its detail sheet, the
// notes popover and a merge refusal.

#include "app/widgets/toolwindows/RegistryWindow.hpp"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/views/toolwindows/CardHealthView.hpp"
#include "app/views/toolwindows/QtPump.hpp"
#include "app/views/toolwindows/ToolFixtures.hpp"
#include "app/widgets/toolwindows/CardDetailSheet.hpp"
#include "app/widgets/toolwindows/CardHealthWindow.hpp"
#include "app/widgets/toolwindows/LedgerButton.hpp"
#include "app/widgets/toolwindows/MergeCardsSheet.hpp"
#include "gallery/Gallery.hpp"

using namespace ferrow;

FERROW_GALLERY_PAGE(toolwindows_registry) {
    test::FleetFixture fleet(g.now());
    RegistryWindow window(*fleet.model);
    window.setNowSource([&] { return g.now(); });
    fleet.model->select("av2.2");  // the orange countdown of air.1 shows in the table
    window.render();
    g.shoot("toolwindows/registry", window, {.size = QSize(1060, 680)});
    AddKeySheet* sheet = window.openAddKey(false);
    sheet->keyField()->setText("1581F6AIR01B");
    sheet->descField()->setText("Air 3 Hawk spare battery");
    g.shoot("toolwindows/registry-add-key", *sheet);
}

FERROW_GALLERY_PAGE(toolwindows_faceplates) {
    test::CardFixture cards;
    cards.fill(g.now());
    const std::vector<CardRecord> all = cards.db->cards();
    const double widths[] = {90, 170, 250};
    const int gap = 12;
    const int width = gap * 4 + 90 + 170 + 250;
    const int rowHeight = static_cast<int>(0.92 * 250) + gap;
    QImage image(width, gap + rowHeight * static_cast<int>(all.size()), QImage::Format_ARGB32);
    image.fill(toQColor(Theme::system::windowBackground));
    QPainter p(&image);
    const CardHealthLevel levels[] = {CardHealthLevel::green, CardHealthLevel::yellow, CardHealthLevel::red,
                                      CardHealthLevel::unknown};
    for (std::size_t r = 0; r < all.size(); ++r) {
        double x = gap;
        for (double w : widths) {
            paintCardFaceplate(p, CardFaceplate{all[r], levels[r % 4], w}, QPointF(x, gap + rowHeight * double(r)),
                               g.now(), false);
            x += w + gap;
        }
    }
    p.end();
    g.shoot("toolwindows/faceplates", image,
            {.size = QSize(width, gap + rowHeight * static_cast<int>(all.size())),
             .pixels = {{QPoint(2, 2), toQColor(Theme::system::windowBackground)}}});
}

FERROW_GALLERY_PAGE(toolwindows_cardhealth) {
    test::CardFixture cards;
    cards.fill(g.now());
    CardHealthWindow window(*cards.db, nullptr, CardHealthModel::Filter::all);
    window.setNowSource([&] { return g.now(); });
    window.resize(CardHealthWindow::contentSize(std::nullopt));
    if (!test::pumpUntil([&] { return window.model().items().size() == 9; })) g.fail("cardhealth: the cards did not load");
    g.shoot("toolwindows/cardhealth", window, {.size = CardHealthWindow::contentSize(std::nullopt)});

    // The detail sheet of the SD card with four sessions.
    const auto items = window.model().items();
    CardDetailSheet* sheet = window.select(items.front().card.id, false);
    if (!sheet) {
        g.fail("cardhealth: no sheet");
        return;
    }
    if (!test::pumpUntil([&] { return window.model().detail().has_value(); }))
        g.fail("cardhealth: the card's history did not load");
    sheet->refresh();
    sheet->resize(640, 640);
    g.shoot("toolwindows/cardhealth-detail", *sheet, {.size = QSize(640, 640)});

    // The notes popover of the second card, with a flag and a note.
    CardTile* tile = window.tile(items[1].card.id);
    CardNotesPopover* notes = tile->ledger()->openNotes(false);
    notes->stopped()->setChecked(true);
    notes->text()->setPlainText("Froze twice during a hyperlapse over the lake.");
    g.shoot("toolwindows/cardhealth-notes", *notes);
    notes->close();

    // A merge refused: the card was forgotten behind the sheet's back.
    MergeCardsSheet* merge = sheet->openMerge(false);
    if (!merge || merge->boxes().empty()) {
        g.fail("cardhealth: no merge candidates");
        return;
    }
    merge->boxes().front()->setChecked(true);
    // The window reads the database in the background; a forget that met
    // its read is tried again until the card is gone.
    const auto listed = [&] {
        for (const CardRecord& c : cards.db->cards()) {
            if (c.id == items.front().card.id) return true;
        }
        return false;
    };
    if (!test::pumpUntil([&] {
            (void)cards.db->forget(items.front().card.id);
            return !listed();
        })) {
        g.fail("cardhealth: the card could not be forgotten");
        return;
    }
    const QPointer<MergeCardsSheet> refused = merge;
    merge->merge();
    if (!refused) {
        g.fail("cardhealth: the merge was not refused");
        return;
    }
    g.shoot("toolwindows/cardhealth-merge-refused", *merge);
    if (merge->message()->text() != "That card is no longer listed.") g.fail("cardhealth: merge refusal text");
}
