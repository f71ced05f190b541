// Picking footage by hand: "Stabilize" takes clips and folders alike, several
// at once ("Open" on a folder chooses it), "Scan for Panoramas" one folder;
// both show their message.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "app/views/dialogs/SheetFixtures.hpp"
#include "app/widgets/dialogs/LibraryPicker.hpp"
#include "support/TempFolder.hpp"
#include "QuestionHarness.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// The one QApplication of this test program comes from QuestionHarness.hpp.
[[maybe_unused]] const bool kQtForPicker = test::qtEnvironmentRegistered;

// The dialog's list once it shows the folder's entries.
QAbstractItemView* listed(QFileDialog& dialog, const QStringList& names) {
    // "listView" is the object name inside Qt's own file dialog; a native dialog has no such
    // child, and the result is then null.
    auto* list = dialog.findChild<QAbstractItemView*>("listView");
    if (!list) return nullptr;
    // The dialog's file model reads folders in the background, so the entries can appear some time
    // after the dialog opens. Waiting for the names keeps the tests from selecting in a
    // half-filled list.
    const bool shown = test::eventuallyQt([&] {
        QStringList seen;
        // The model holds more of the file system than the folder on view, so rows are counted
        // below the view's root.
        const QModelIndex root = list->rootIndex();
        for (int r = 0; r < list->model()->rowCount(root); ++r) seen << list->model()->index(r, 0, root).data().toString();
        for (const QString& n : names)
            if (!seen.contains(n)) return false;
        return true;
    });
    return shown ? list : nullptr;
}

// Replaces the selection with the named entries. A name that is not in the list is passed over
// silently, which is why listed() must have seen the names first.
void select(QAbstractItemView* list, const QStringList& names) {
    list->selectionModel()->clearSelection();
    const QModelIndex root = list->rootIndex();
    for (int r = 0; r < list->model()->rowCount(root); ++r) {
        const QModelIndex i = list->model()->index(r, 0, root);
        if (names.contains(i.data().toString()))
            list->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Lets the dialog react to the new selection before a test looks at its accept button.
    QApplication::processEvents();
}

// Finds the button by its role, since its label may differ between dialogs and change with the
// selection. Null means there is no such button, and callers assert on it.
QPushButton* acceptButton(QFileDialog& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// An ordinary file dialog enters a selected folder on "Open". Here a folder, a clip and both
// together must each be returned as chosen, with a new dialog for each case because accepting ends
// it.
TEST(LibraryPicker, OpenChoosesTheSelectedFoldersAndClipsAlike) {
    test::TempFolder t;
    t.file("Videos/Catalog/2026-06-12/clip.MP4", "clip");
    t.file("Videos/Catalog/loose.MP4", "clip");
    const fs::path start = t / "Videos/Catalog";
    struct Case {
        QStringList selected;
        std::vector<fs::path> chosen;
    };
    const Case cases[] = {
        {{"2026-06-12"}, {start / "2026-06-12"}},
        {{"loose.MP4"}, {start / "loose.MP4"}},
        {{"2026-06-12", "loose.MP4"}, {start / "2026-06-12", start / "loose.MP4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.join(", ").toStdString());
        const std::unique_ptr<QFileDialog> dialog(
            makeLibraryDialog(nullptr, {"Stabilize", "Choose video clips, or a folder of them.", true, start.string()}));
        // Must be set before opening: the dialog then counts as visible and lays itself out, but
        // no window appears.
        dialog->setAttribute(Qt::WA_DontShowOnScreen, true);
        // open() returns at once, unlike exec(), so the test can go on to work the widgets.
        dialog->open();
        auto* message = dialog->findChild<QLabel*>("libraryMessage");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->isVisible());
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), start.string());
        QAbstractItemView* list = listed(*dialog, {"2026-06-12", "loose.MP4"});
        ASSERT_NE(list, nullptr);
        select(list, c.selected);
        QPushButton* open = acceptButton(*dialog);
        ASSERT_NE(open, nullptr);
        // A click on a disabled button would do nothing and show up later as a puzzling wrong
        // result.
        ASSERT_TRUE(open->isEnabled());
        QTest::mouseClick(open, Qt::LeftButton);
        // Had the click entered the folder instead, the dialog would still be open and its result
        // still Rejected.
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        std::vector<fs::path> chosen;
        for (const QString& f : dialog->selectedFiles()) chosen.emplace_back(f.toStdString());
        // The order of the selected files is not what is tested; the expected lists are in sorted
        // order, "2026-06-12" before "loose.MP4".
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST(LibraryPicker, TheScanForPanoramasTakesOneFolder) {
    test::TempFolder t;
    // Writing the tile also creates the folders above it, and 2026-06 is the one picked below.
    t.file("Photographs/Catalog/2026-06/PANO_0001/DJI_0001.JPG", "tile");
    const fs::path start = t / "Photographs/Catalog";
    const std::unique_ptr<QFileDialog> dialog(
        makeLibraryDialog(nullptr, {"Scan for Panoramas", "Choose a day, month or library folder.", false, start.string()}));
    dialog->setAttribute(Qt::WA_DontShowOnScreen, true);
    dialog->open();
    QAbstractItemView* list = listed(*dialog, {"2026-06"});
    ASSERT_NE(list, nullptr);
    select(list, {"2026-06"});
    QPushButton* choose = acceptButton(*dialog);
    ASSERT_NE(choose, nullptr);
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Asserted, not just expected, because front() on an empty list is undefined.
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(dialog->selectedFiles().front().toStdString(), (start / "2026-06").string());
}

}  // namespace
}  // namespace ferrow
