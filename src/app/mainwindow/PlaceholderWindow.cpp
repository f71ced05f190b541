/*
 * Shows the computed placeholder state in three labels and a read-only text box. Each refresh
 * computes a new state, compares it with the one last applied and touches the widgets only when
 * they differ. The window keeps a reference to the model, which must therefore outlive it.
 */
#include "app/mainwindow/PlaceholderWindow.hpp"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace ferrow {

namespace {

QString joined(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& l : lines) list << QString::fromStdString(l);
    return list.join('\n');
}

}  // namespace

PlaceholderWindow::PlaceholderWindow(const AppModel& model) : model_(model) {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    status_ = new QLabel(central);
    status_->setObjectName("status");
    lanes_ = new QLabel(central);
    lanes_->setObjectName("lanes");
    question_ = new QLabel(central);
    question_->setObjectName("question");
    log_ = new QPlainTextEdit(central);
    log_->setObjectName("log");
    log_->setReadOnly(true);
    layout->addWidget(status_);
    layout->addWidget(lanes_);
    layout->addWidget(question_);
    layout->addWidget(log_, 1);
    setCentralWidget(central);
    resize(640, 420);
    shown_.title = "-";  // differs from every real state: the first refresh applies all
    // Must come after the widgets are created, since refresh writes to all of them.
    refresh();
}

void PlaceholderWindow::refresh() {
    const PlaceholderView::State s = PlaceholderView::state(model_, std::chrono::system_clock::now());
    // Compares the whole state, so a field added to it takes part as long as its equality stays
    // defaulted.
    if (s == shown_) return;
    setWindowTitle(QString::fromStdString(s.title));
    status_->setText(QString::fromStdString(s.snoozeVisible ? s.status + "   " + s.snoozeLabel : s.status));
    lanes_->setText(joined(s.lanes));
    lanes_->setVisible(!s.lanes.empty());
    question_->setText(QString::fromStdString(s.countdown.empty() ? s.question : s.countdown + "   " + s.question));
    question_->setVisible(!s.question.empty() || !s.countdown.empty());
    // setPlainText resets the cursor and scroll position, so a countdown tick alone must not
    // rewrite the log.
    if (s.log != shown_.log) log_->setPlainText(joined(s.log));
    shown_ = s;
}

void PlaceholderWindow::closeEvent(QCloseEvent* event) {
    // The callback is optional, and calling an empty std::function would throw. It runs before the
    // event is accepted, while the window is still open.
    if (onClose) onClose();
    event->accept();
}

}  // namespace ferrow
