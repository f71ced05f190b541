/*
 * Shows the newest log line beside two buttons, and the whole log in a read-only text pane. The
 * bar sends its clicks out through MainCommands and changes its own look only in apply. The pane
 * remembers how many lines it shows and the last of them, which lets apply choose between doing
 * nothing, appending and rebuilding.
 */
#include "app/widgets/mainwindow/LogWidgets.hpp"

#include <QHBoxLayout>
#include <QScrollBar>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

LogBarWidget::LogBarWidget(MainCommands& commands, QWidget* parent) : QWidget(parent), commands_(commands) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    line_ = new ElidedLabel(Qt::ElideRight, this);
    line_->setFont(monoFont(LogBar::logPoints));
    panel_ = new QPushButton(this);
    tray_ = new QPushButton("Show Log ▴", this);
    panel_->setObjectName("panelLog");
    tray_->setObjectName("logTray");
    for (QPushButton* b : {panel_, tray_}) {
        b->setFont(appFont(11));
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    row->addWidget(line_, 1);
    row->addWidget(panel_);
    row->addWidget(tray_);
    QObject::connect(panel_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so an unset command is passed over.
        if (commands_.togglePanelLog) commands_.togglePanelLog();
    });
    QObject::connect(tray_, &QPushButton::clicked, this, [this] {
        // Asks for the opposite of what the last apply showed. open_ isn't changed here; it
        // follows when the new state is applied.
        if (commands_.setLogTray) commands_.setLogTray(!open_);
    });
}

void LogBarWidget::apply(const LogBar::State& state) {
    line_->setText(QString::fromStdString(state.line.value_or("")));
    line_->setColor(state.lineColor);
    panel_->setVisible(state.panelButton.has_value());
    panel_->setText(QString::fromStdString(state.panelButton.value_or("")));
    tray_->setText(QString::fromStdString(state.trayButton));
    // Whether the tray is open is read from the button's text, which must match this string
    // exactly, arrow included. If the label is reworded elsewhere, change it here and in the
    // constructor too.
    open_ = state.trayButton != "Show Log ▴";
}

LogPane::LogPane(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(monoFont(LogBar::logPoints));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMinimumHeight(150);
    setViewportMargins(6, 6, 6, 6);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, toQColor(Theme::system::controlBackground.withOpacity(0.5)));
    setPalette(palette);
    document()->setDocumentMargin(0);
    QObject::connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (following_) verticalScrollBar()->setValue(maximum);
    });
    // This signal comes from the pilot's scroll actions and not from setValue, so the pane's own
    // jumps to the end don't stop the following.
    QObject::connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) { following_ = false; });
}

void LogPane::append(const AppModel::LogLine& line) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The break goes before each line but the first, so the pane has no blank line at its start or
    // end.
    if (!document()->isEmpty()) cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(toQColor(LogBar::tagColor(line.tag)));
    cursor.insertText(QString::fromStdString(line.text), format);
}

void LogPane::apply(const std::vector<AppModel::LogLine>& log) {
    const bool first = !applied_;
    // Set before the early return, so an empty log also counts as the first display.
    applied_ = true;
    if (log.size() == shown_ && (log.empty() || log.back() == last_)) return;
    // Lines only added: append them; otherwise (the log was trimmed) rebuild.
    const bool grew = log.size() > shown_ && (shown_ == 0 || log[shown_ - 1] == last_);
    if (!grew) {
        clear();
        shown_ = 0;
    }
    for (std::size_t i = shown_; i < log.size(); ++i) append(log[i]);
    shown_ = log.size();
    if (!log.empty()) last_ = log.back();
    if (first) return;
    // The text is laid out later: the pane keeps to the end as its range
    // grows, until the pilot scrolls.
    following_ = true;
    // Goes to the end of the range known so far; the rangeChanged handler takes over as layout
    // extends it.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace ferrow
