#include "app/widgets/dialogs/RunDialogHost.hpp"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/views/dialogs/QuestionLayout.hpp"
#include "app/widgets/dialogs/ButtonAccessKeys.hpp"
#include "app/widgets/dialogs/AlreadyUploadedDialog.hpp"
#include "app/widgets/dialogs/DerivativeDialog.hpp"
#include "app/widgets/dialogs/LargeCardDialog.hpp"
#include "app/widgets/dialogs/MissionDialog.hpp"
#include "app/widgets/dialogs/NameCardDialog.hpp"
#include "app/widgets/dialogs/NameDeviceDialog.hpp"
#include "app/widgets/dialogs/NewSerialDialog.hpp"
#include "app/widgets/dialogs/SlowLinkDialog.hpp"
#include "app/widgets/dialogs/StagingShortageDialog.hpp"
#include "app/widgets/mainwindow/MainViewWidget.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"

namespace ferrow {

RunDialogHost::RunDialogHost(AppModel& model, QWidget* parent, Clock clock)
    : QWidget(parent), model_(model), clock_(std::move(clock)), stack_(new QVBoxLayout(this)) {
    setObjectName("runDialogHost");
    // The card holds the keyboard while it shows a question: Return and
    // Escape reach the question's view from anywhere in it.
    setFocusPolicy(Qt::StrongFocus);
    if (!clock_) clock_ = [queue = &model_.queue()] { return queue->now(); };
    chooseFolder = systemFolderPick(this);
    stack_->setContentsMargins(QuestionLayout::padding, QuestionLayout::padding, QuestionLayout::padding,
                               QuestionLayout::padding);
    stack_->setSpacing(QuestionLayout::spacing);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, toQColor(Theme::system::windowBackground));
    palette.setColor(QPalette::Highlight, toQColor(Theme::sky));
    setPalette(palette);
    setAutoFillBackground(true);
    // From now on an unanswered question ends with this host's countdown.
    model_.lanes().setAnswerOnCountdown(false);
    timer_.setInterval(250);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    // A question asked or answered is shown or taken down from the event
    // loop, not inside the model's change.
    follow_.setSingleShot(true);
    connect(&follow_, &QTimer::timeout, this, [this] { sync(); });
    questions_ = model_.lanes().changes().listen([this] {
        if (!follow_.isActive()) follow_.start(0);
    });
    setProperty(MainViewWidget::questionIDProperty, QVariant::fromValue<qulonglong>(0));
    sync();
}

RunDialogHost::~RunDialogHost() { model_.lanes().setAnswerOnCountdown(true); }

void RunDialogHost::sync() {
    const std::shared_ptr<DialogRequest> first = model_.lanes().questions().empty() ? nullptr : model_.lanes().questions().front();
    if (first == request_) return;
    const bool hadFocus = isAncestorOf(window()->focusWidget()) || window()->focusWidget() == this;
    setFocusProxy(nullptr);
    if (view_) {
        view_->hide();
        view_->deleteLater();
        view_ = nullptr;
    }
    if (countdown_) {
        countdown_->hide();
        countdown_->deleteLater();
        countdown_ = nullptr;
    }
    request_ = first;
    if (request_) timer_.start();
    else timer_.stop();
    if (request_) {
        view_ = makeView(request_);
        ButtonAccessKeys::give(view_, window());
        stack_->addWidget(view_);
        if (QuestionLayout::showsCountdown(request_->kind)) {
            countdown_ = new Countdown(request_, this);
            stack_->addWidget(countdown_);
        }
        setFixedWidth(QuestionLayout::width(request_->kind));
        tick();
        // Shown now even while the card is hidden (they then show with it):
        // the card is measured with them from the start, never as an empty
        // host.
        view_->show();
        if (countdown_) countdown_->show();
        setFocusProxy(focusTarget());
        // A question that takes the place of another keeps the keyboard.
        if (isVisible() && (hadFocus || !window()->focusWidget())) setFocus(Qt::OtherFocusReason);
        updateGeometry();
    }
    // The window shows its card once the host names the question it holds.
    setProperty(MainViewWidget::questionIDProperty, QVariant::fromValue<qulonglong>(request_ ? request_->id : 0));
    emit requestChanged();
}

QSize RunDialogHost::sizeHint() const {
    const QSize natural = QWidget::sizeHint();
    if (!request_) return natural;
    const int width = QuestionLayout::width(request_->kind);
    const int height = stack_->hasHeightForWidth() ? stack_->totalHeightForWidth(width) : natural.height();
    return {width, height};
}

void RunDialogHost::tick() {
    if (!request_) return;
    const TimePoint now = clock_();
    const TimePoint deadline = CountdownState::deadline(*request_, model_.lanes().countdownSeconds());
    if (countdown_) countdown_->tick(now, deadline);
    if (view_) view_->tick(now, deadline);
}

QWidget* RunDialogHost::focusTarget() const {
    if (!view_) return nullptr;
    // The first field the pilot types into; else the card itself.
    for (QWidget* child : view_->findChildren<QWidget*>()) {
        const bool typed = qobject_cast<QLineEdit*>(child) || qobject_cast<QAbstractSpinBox*>(child) ||
                           qobject_cast<QPlainTextEdit*>(child) || qobject_cast<QTextEdit*>(child) ||
                           (qobject_cast<QComboBox*>(child) && qobject_cast<QComboBox*>(child)->isEditable());
        if (typed && child->isEnabled() && !child->isHidden() && (child->focusPolicy() & Qt::TabFocus)) return child;
    }
    return nullptr;
}

bool RunDialogHost::event(QEvent* event) {
    // Return and Escape are the question's while it shows, before any
    // shortcut of the window (a sheet's under it) can take them: a question
    // that binds none takes them and does nothing.
    if (event->type() == QEvent::ShortcutOverride && view_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool dialogKey = key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (dialogKey || view_->bindsKey(key)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void RunDialogHost::keyPressEvent(QKeyEvent* event) {
    // Keys that reach the card outside the question count as the question's.
    if (view_ && view_->pressKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QuestionView* RunDialogHost::makeView(const std::shared_ptr<DialogRequest>& request) {
    FolderPick choose = [this](const FolderChoice& c) { return chooseFolder ? chooseFolder(c) : std::nullopt; };
    const QuestionHome home{model_, this, std::move(choose)};
    // Every question of the list has its view; one without fails to compile here.
    return std::visit([&](const auto& q) { return makeQuestionView(home, request, q); }, request->kind);
}

}  // namespace ferrow
