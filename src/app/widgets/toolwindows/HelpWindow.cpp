/*
 * Keeps a search field, a topic list and a page in step with one HelpState. Typing and choosing a
 * row write into the state, and refresh() then derives a fresh view state from it and pushes that
 * into all three widgets. Signals are blocked while the code itself changes the field or the list,
 * so a refresh can't be taken for user input and start another one. Code that changes the state
 * directly has to call refresh() itself, as openOn() does.
 */
#include "app/widgets/toolwindows/HelpWindow.hpp"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

// Each list item carries its topic id under this role, so a choice is resolved by id and not by
// title or row number.
constexpr int idRole = Qt::UserRole;
constexpr double rowSpacing = 10;
constexpr double pagePadding = 22;
constexpr int markerGap = 8;

// The italic flag goes on after setFont(), which replaces all font properties of the format and
// would wipe a flag set earlier.
QTextCharFormat runFormat(const HelpRun& run) {
    QTextCharFormat format;
    const double size = Theme::pointSize(Theme::TextStyle::body);
    format.setFont(run.mono ? monoFont(size, run.bold) : appFont(size, run.bold));
    if (run.italic) format.setFontItalic(true);
    return format;
}

}  // namespace

HelpWindow::HelpWindow(HelpState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setWindowTitle("Ferrow Help");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(720, 480);
    resize(width, height);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(210 + 20);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    search_ = new QLineEdit(sidebar);
    search_->setPlaceholderText("Search Help");
    search_->setClearButtonEnabled(true);
    list_ = new QListWidget(sidebar);
    list_->setObjectName("helpTopics");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A long title wraps onto a second line rather than being cut.
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setResizeMode(QListView::Adjust);
    list_->setSpacing(1);
    QPalette sidebarColours = list_->palette();
    sidebarColours.setColor(QPalette::Base, toQColor(Theme::system::windowBackground));
    sidebarColours.setColor(QPalette::Highlight, toQColor(Theme::sky));
    list_->setPalette(sidebarColours);
    column->addWidget(search_);
    column->addWidget(list_, 1);
    row->addWidget(sidebar);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette dividerColours = divider->palette();
    dividerColours.setColor(QPalette::WindowText, toQColor(Theme::system::separator));
    divider->setPalette(dividerColours);
    row->addWidget(divider);

    page_ = new QTextEdit(this);
    page_->setReadOnly(true);
    page_->setFrameShape(QFrame::NoFrame);
    page_->setAcceptRichText(false);
    page_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    page_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    row->addWidget(page_, 1);

    // The query is stored before refresh(), which then finds field and state equal and leaves the
    // field alone, so the caret stays where the user is typing.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_.query = text.toStdString();
        refresh();
    });
    // The item is null when the list has no current row; the state then gets no topic at all.
    // Changes made by fillList() don't arrive here, because it blocks the list's signals.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        state_.choose(item ? std::optional(item->data(idRole).toString().toStdString()) : std::nullopt);
        refresh();
    });
    // Runs last, since it touches the field, the list and the page, which must all exist by now.
    refresh();
}

// The state and the widgets are brought up to date before show(), so the window appears with the
// right page. For a window already on screen show() changes nothing, and raise() and
// activateWindow() bring it forward.
void HelpWindow::openOn(const std::optional<std::string>& topicID) {
    state_.open(topicID);
    refresh();
    show();
    raise();
    activateWindow();
}

// Rebuilds the rows only when their ids or their order differ from the view, so a refresh that
// leaves the topics alone keeps the existing items. The highlight is set again in either case.
void HelpWindow::fillList(const HelpViewState& view) {
    // Without this, clear() and setCurrentRow() would emit currentItemChanged, whose handler
    // overwrites the chosen topic and calls refresh(), which leads back here.
    const QSignalBlocker quiet(list_);
    // The counts are compared first, so the loop below never indexes past the end of view.rows.
    bool same = list_->count() == static_cast<int>(view.rows.size());
    for (int i = 0; same && i < list_->count(); ++i)
        same = list_->item(i)->data(idRole).toString().toStdString() == view.rows[static_cast<std::size_t>(i)].id;
    if (!same) {
        list_->clear();
        for (const auto& r : view.rows) {
            auto* item = new QListWidgetItem(qs(r.title), list_);
            item->setData(idRole, qs(r.id));
        }
    }
    // Row -1 means no current item; the selection is cleared as well so that no row stays
    // highlighted.
    if (view.highlighted) {
        list_->setCurrentRow(static_cast<int>(*view.highlighted));
    } else {
        list_->setCurrentRow(-1);
        list_->clearSelection();
    }
}

// Safe to call repeatedly: it derives everything from the state and stores nothing of its own. The
// page is built anew each time, also on every keystroke in the search field.
void HelpWindow::refresh() {
    const auto view = helpViewState(state_);
    if (search_->text().toStdString() != state_.query) {
        // setText() would otherwise emit textChanged and run the search handler in the middle of
        // this refresh.
        const QSignalBlocker quiet(search_);
        search_->setText(qs(state_.query));
    }
    fillList(view);
    renderPage(*page_->document(), view.page, view.blocks);
}

// Uses no window members, so it can fill any text document. Old content is removed first, and
// without a page the document stays empty.
void HelpWindow::renderPage(QTextDocument& document, const std::optional<HelpTopic>& page,
                            const std::vector<HelpBlock>& blocks) {
    document.clear();
    document.setDocumentMargin(pagePadding);
    if (!page) return;
    QTextCursor cursor(&document);

    QTextBlockFormat titleBlock;
    titleBlock.setBottomMargin(rowSpacing);
    // An empty document already has one block, so the title formats that one; inserting a block
    // here would leave a blank line above the title.
    cursor.setBlockFormat(titleBlock);
    QTextCharFormat titleFormat;
    titleFormat.setFont(appFont(Theme::TextStyle::title, true));
    cursor.insertText(qs(page->title), titleFormat);

    // Markers hang in a column as wide as the widest one, 8 points before
    // the text; wrapped lines start under the text, not under the marker.
    const QFontMetrics metrics(appFont(Theme::TextStyle::body));
    // Numbers are measured in the same monospaced font they are drawn with below; another font
    // would give a column that doesn't fit them.
    const QFontMetrics digits(monoFont(Theme::pointSize(Theme::TextStyle::body)));
    int markerWidth = 0;
    for (const auto& b : blocks) {
        if (b.kind == HelpBlock::Kind::bullet) markerWidth = std::max(markerWidth, metrics.horizontalAdvance("•"));
        if (b.kind == HelpBlock::Kind::numbered)
            markerWidth = std::max(markerWidth, digits.horizontalAdvance(qs(b.marker)));
    }
    // All bullets and numbers of a page share this indent. If the widest marker measures 21, the
    // text starts at 21 + 8 = 29, for short markers too.
    const double indent = markerWidth + markerGap;

    for (const auto& b : blocks) {
        QTextBlockFormat format;
        format.setBottomMargin(rowSpacing);
        QTextCharFormat plain;
        plain.setFont(appFont(Theme::TextStyle::body));
        cursor.insertBlock(format, plain);
        if (b.kind != HelpBlock::Kind::paragraph) {
            format.setLeftMargin(indent);
            // Margin and text indent cancel out on the first line: with an indent of 29 it starts
            // at 29 - 29 = 0, where the marker goes, and the tab stop carries the text past it.
            format.setTextIndent(-indent);
            format.setTabPositions({QTextOption::Tab(indent, QTextOption::LeftTab)});
            // The block was inserted with a copy of the format as it was then, so the indents
            // added since have to be applied again.
            cursor.setBlockFormat(format);
            QTextCharFormat marker = plain;
            if (b.kind == HelpBlock::Kind::numbered) marker.setFont(monoFont(Theme::pointSize(Theme::TextStyle::body)));
            cursor.insertText(qs(b.marker), marker);
            cursor.insertText("\t", plain);
        }
        for (const auto& run : b.runs) cursor.insertText(qs(run.text), runFormat(run));
    }
}

}  // namespace ferrow
