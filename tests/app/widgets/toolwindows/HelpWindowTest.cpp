/*
 * Drives the help window through its search field, topic list and page, and checks that they agree
 * with the HelpState handed to it. The first test is one running sequence, each step starting from
 * what the step before left. The second renders a made-up topic straight into a text document,
 * without a window, and reads the text and styles back.
 */
#include "app/widgets/toolwindows/HelpWindow.hpp"
#include "app/views/toolwindows/HelpContent.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "WidgetTestApp.hpp"

namespace ferrow {
namespace {

QString firstBlockText(QTextEdit* page) { return page->document()->firstBlock().text(); }

// Gives the format of the first character of the first match. A cursor's charFormat describes the
// character before it, so the cursor goes one past the start: for a match at 5 it stands at 6 and
// reads character 5. The text must occur in the document, or the format at position 0 is read
// instead.
QTextCharFormat formatAt(QTextDocument& document, const QString& text) {
    const auto found = document.find(text);
    QTextCursor at(&document);
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat();
}

TEST(HelpWindow, OpensOnWelcomeThenFollowsOpeningsAndTyping) {
    HelpState state;
    HelpWindow window(state);
    EXPECT_EQ(window.windowTitle(), "Ferrow Help");
    EXPECT_EQ(window.size(), QSize(780, 540));
    EXPECT_EQ(window.searchField()->placeholderText(), "Search Help");
    EXPECT_EQ(window.topicList()->count(), static_cast<int>(HelpContent::topics().size()));
    EXPECT_EQ(firstBlockText(window.page()), "Welcome");
    EXPECT_EQ(window.topicList()->currentRow(), 0);

    // The search field holds "clock"; an opening on "dates" empties it.
    QTest::keyClicks(window.searchField(), "clock");
    EXPECT_EQ(state.query, "clock");
    EXPECT_LT(window.topicList()->count(), static_cast<int>(HelpContent::topics().size()));
    window.openOn("dates");
    EXPECT_EQ(window.searchField()->text(), "");
    EXPECT_EQ(window.topicList()->count(), static_cast<int>(HelpContent::topics().size()));
    EXPECT_EQ(firstBlockText(window.page()), "Dates and clocks");
    EXPECT_EQ(window.topicList()->currentItem()->text(), "Dates and clocks");

    // Typing a text the page does not match: the list shrinks, nothing is
    // highlighted, the page stays.
    QTest::keyClicks(window.searchField(), "goggles");
    EXPECT_LT(window.topicList()->count(), static_cast<int>(HelpContent::topics().size()));
    EXPECT_EQ(window.topicList()->currentItem(), nullptr);
    EXPECT_TRUE(window.topicList()->selectedItems().isEmpty());
    EXPECT_EQ(firstBlockText(window.page()), "Dates and clocks");

    // Choosing a row shows it.
    window.topicList()->setCurrentRow(0);
    // The search still holds "goggles", so row 0 is the first match and not a fixed topic; its id
    // is read from the row's data.
    EXPECT_EQ(state.selected, window.topicList()->item(0)->data(Qt::UserRole).toString().toStdString());
    EXPECT_EQ(firstBlockText(window.page()).toStdString(), HelpContent::topic(state.selected)->title);

    // A search that matches nothing, with an unknown topic: an empty page.
    state.selected = "gone";
    window.searchField()->setText("zebra crossing");
    EXPECT_EQ(window.topicList()->count(), 0);
    EXPECT_TRUE(window.page()->document()->isEmpty());
}

TEST(HelpWindow, ThePageShowsStylesAndNeverReadsMarkUpLanguages) {
    const HelpTopic topic{"t", "Title", "A **bold** and *italic* and `code`.\n\n- <b>not bold</b> &amp;\n12.   Step\n# hash"};
    QTextDocument document;
    HelpWindow::renderPage(document, topic, helpBlocks(topic.body));

    QStringList rows;
    for (auto block = document.begin(); block != document.end(); block = block.next()) rows << block.text();
    // The blank line gives no block of its own. List marks become plain text with a tab, and the
    // three spaces after "12." are gone.
    EXPECT_EQ(rows, (QStringList{"Title", "A bold and italic and code.", "•\t<b>not bold</b> &amp;", "12.\tStep", "# hash"}));

    EXPECT_TRUE(formatAt(document, "Title").font().bold());
    EXPECT_TRUE(formatAt(document, "bold").font().bold());
    EXPECT_FALSE(formatAt(document, "italic").font().bold());
    EXPECT_TRUE(formatAt(document, "italic").font().italic());
    // QFontInfo tells of the font really picked on this machine, not the one asked for.
    EXPECT_TRUE(QFontInfo(formatAt(document, "code").font()).fixedPitch());
    EXPECT_FALSE(formatAt(document, "not bold").font().bold());

    // No topic: nothing at all.
    HelpWindow::renderPage(document, std::nullopt, {});
    // The document still holds the topic from above, so this also checks that rendering clears
    // what was there.
    EXPECT_TRUE(document.isEmpty());
}

}  // namespace
}  // namespace ferrow
