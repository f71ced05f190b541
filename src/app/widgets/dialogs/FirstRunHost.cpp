/*
 * Keeps one child view in step with the sheet the model presents. A change in the model starts a
 * zero-length timer, the timer runs refresh(), and refresh() drops the old view, builds the next
 * one from the registered factory or plainView(), and emits shownChanged(). The pair shown_ and
 * shownPresentation_ records what the present view was built for, which is how a repeated
 * presentation is told from no change. While a view is up, its layout requests come through
 * eventFilter() to fitWidth().
 */
#include "app/widgets/dialogs/FirstRunHost.hpp"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/widgets/dialogs/ButtonAccessKeys.hpp"
#include "app/widgets/dialogs/SheetParts.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {

FirstRunHost::FirstRunHost(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("firstRunHost");
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(12);
    layout_->setContentsMargins(22, 22, 22, 22);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, toQColor(Theme::sky));
    tinted.setColor(QPalette::Link, toQColor(Theme::sky));
    setPalette(tinted);
    setAutoFillBackground(true);
    // A sheet presented or closed is followed from the event loop, not
    // inside the model's change (a sheet's own button may close it).
    follow_.setSingleShot(true);
    connect(&follow_, &QTimer::timeout, this, &FirstRunHost::refresh);
    sheets_ = model_.sheets().changes().listen([this] {
        // Several changes in one turn of the event loop end in a single refresh.
        if (!follow_.isActive()) follow_.start(0);
    });
    refresh();
}

// A factory set here is first used when refresh() next builds a view; a sheet already on screen
// keeps the view it has. The factory must return a widget, since refresh() uses the result at
// once.
void FirstRunHost::setView(std::string_view id, ViewFactory factory) {
    factories_[std::string(id)] = std::move(factory);
}

void FirstRunHost::refresh() {
    const auto& wanted = model_.sheets().shown();
    // The sheet's value alone is not enough: if the same sheet is presented again, the values are
    // equal but the presentation numbers differ, say 3 and 4, and the view is rebuilt. With no
    // sheet on either side the numbers don't matter.
    if (wanted == shown_ && (!wanted || model_.sheets().presented() == shownPresentation_)) return;
    const bool wasShown = shown_.has_value();
    if (view_) {
        layout_->removeWidget(view_);
        view_->hide();
        view_->deleteLater();  // it may be the one whose button closed the sheet
        view_ = nullptr;
    }
    shown_ = wanted;
    shownPresentation_ = model_.sheets().presented();
    if (wanted) {
        const std::string_view id = firstRunDialogID(*wanted);
        const auto factory = factories_.find(id);
        view_ = factory != factories_.end() && factory->second ? factory->second(*wanted) : plainView(*wanted);
        view_->setParent(this);
        ButtonAccessKeys::give(view_, window());
        layout_->addWidget(view_);
        view_->show();
        // A view that changes what it holds is measured again.
        view_->installEventFilter(this);
        fitWidth();
    }
    // In a window's layout, that layout sizes the host; alone, it sizes itself.
    if (parentWidget() && parentWidget()->layout()) updateGeometry();
    else adjustSize();
    // Replacing one sheet by another emits true again, although the host was already visible.
    if (wasShown != shown_.has_value() || wanted) emit shownChanged(shown_.has_value());
}

void FirstRunHost::fitWidth() {
    if (!view_ || !shown_) return;
    const QMargins inset = layout_->contentsMargins();
    const int need = view_->minimumSizeHint().width() + inset.left() + inset.right();
    // With the insets of 22 on both sides, a view that needs 500 asks for 544; a sheet width of
    // 460 then gives way to 544, while one of 600 stays.
    const int w = std::max(firstRunSheetWidth(firstRunDialogID(*shown_)), need);
    if (minimumWidth() != w || maximumWidth() != w) setFixedWidth(w);
}

bool FirstRunHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::LayoutRequest) fitWidth();
    return QWidget::eventFilter(watched, event);
}

QString FirstRunHost::plainTitle(std::string_view id) {
    static const std::map<std::string_view, const char*> kTitles = {
        {"dest", "Upload Destination"},   {"local", "Local Copy"},        {"lanes", "Verify Lanes"},
        {"cardperm", "Card Permission"},  {"avata", "Camera Settings"},   {"delivery", "Delivery"},
        {"about", "About Ferrow"},        {"slate", "Time Slate"},        {"measure", "Measure a Clock"},
        {"foldercard", "Open a Folder as a Card"},
    };
    const auto found = kTitles.find(id);
    // An identity without an entry becomes its own title, so the heading is not left blank.
    return found == kTitles.end() ? QString::fromUtf8(id.data(), static_cast<int>(id.size())) : found->second;
}

QWidget* FirstRunHost::plainView(const FirstRunDialog& dialog) {
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(SheetParts::heading(plainTitle(firstRunDialogID(dialog)), view));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton("Close", view);
    close->setObjectName("close");
    close->setDefault(true);
    row->addWidget(close);
    column->addLayout(row);
    // Only while this very sheet is shown: a second click runs nothing.
    const std::uint64_t presentation = model_.sheets().presented();
    const auto closeIt = [this, presentation] {
        if (model_.sheets().shown() && model_.sheets().presented() == presentation) model_.sheets().closeFirstRun();
        // Follows the close at once instead of waiting for the timer, whose later refresh then
        // finds nothing changed.
        refresh();
    };
    connect(close, &QPushButton::clicked, view, closeIt);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), view);
    connect(escape, &QShortcut::activated, view, closeIt);
    return view;
}

}  // namespace ferrow
