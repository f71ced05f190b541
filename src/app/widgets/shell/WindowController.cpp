#include "app/widgets/shell/WindowController.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QScreen>
#include <QShortcut>

#include <cmath>

#include "app/models/MainLayout.hpp"
#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/views/mainwindow/WindowFit.hpp"

namespace ferrow {

namespace {

int points(double value) { return static_cast<int>(std::lround(value)); }

const QScreen* screenOf(const QWidget* window) {
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

WindowFit::Box boxOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The window manager's frame around a shown window; until it has framed
// the window, the frame one is likely to get.
WindowFit::Frame frameOf(const QWidget* window) {
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    if (!window->isVisible() || outer == inner) return WindowFit::assumedFrame;
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// Sizes and places `window` (its content at `wanted`) on its screen; a
// window's position is that of its frame.
void place(QWidget* window, QRect wanted) {
    const QScreen* screen = screenOf(window);
    if (!screen) return;
    const WindowFit::Frame frame = frameOf(window);
    const WindowFit::Box fitted = WindowFit::fit(boxOf(wanted), frame, boxOf(screen->availableGeometry()),
                                                 window->minimumWidth(), window->minimumHeight());
    if (fitted.width != window->width() || fitted.height != window->height()) window->resize(fitted.width, fitted.height);
    const QPoint corner(fitted.x - frame.left, fitted.y - frame.top);
    if (corner != window->pos()) window->move(corner);
}

// The window's content where it is now (its frame at pos()).
QRect contentBox(const QWidget* window) {
    const WindowFit::Frame frame = frameOf(window);
    return {window->pos() + QPoint(frame.left, frame.top), window->size()};
}

// In the middle of its screen, frame and all, and fitted to it.
void centre(QWidget* window) {
    const QScreen* screen = screenOf(window);
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const WindowFit::Frame frame = frameOf(window);
    const int outerWidth = window->width() + frame.left + frame.right;
    const int outerHeight = window->height() + frame.top + frame.bottom;
    const QPoint content(area.x() + (area.width() - outerWidth) / 2 + frame.left,
                         area.y() + (area.height() - outerHeight) / 2 + frame.top);
    place(window, QRect(content, window->size()));
}

}  // namespace

WindowController::WindowController(AppModel& model, Factories factories, QObject* parent)
    : QObject(parent), model_(model), factories_(std::move(factories)) {}

WindowController::~WindowController() {
    // The tool windows have no parent: they go with their owner.
    for (QWidget* window : {settings_.data(), registry_.data(), cardHealth_.data(), help_.data()}) delete window;
}

void WindowController::setMainWindow(QWidget* window) {
    main_ = window;
    if (!window) return;
    window->setWindowTitle("Ferrow");
    window->installEventFilter(this);
    applyLayout(false);
    centre(window);
}

int WindowController::mainChrome() const { return main_ ? MainWindow::barsHeight(main_) : 0; }

QSize WindowController::mainContentSize() const {
    const double passes = passesHeight ? passesHeight() : model_.window().passesHeight(model_.lanes());
    return {points(MainLayout::windowWidth), points(MainLayout::contentHeight(passes, model_.window().logTrayOpen()))};
}

void WindowController::showMainWindow() {
    if (!main_) return;
    const bool wasHidden = !main_->isVisible();
    if (main_->isMinimized()) main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
    main_->show();
    // Shown, its frame is known: it is fitted to the screen again.
    if (wasHidden) applyLayout(false);
    main_->raise();
    main_->activateWindow();
}

void WindowController::hideMainWindow() {
    // A window hidden with no tray icon to bring it back would be lost.
    if (main_ && canHide && canHide()) main_->hide();
}

void WindowController::applyLayout(bool /*animated*/) {
    if (!main_) return;
    // The lanes' share of the screen counts the window's frame and menu bar
    // (their arithmetic takes 30 off for a title bar, which the room has
    // already taken off).
    if (const auto room = MainWindow::contentRoom(main_)) model_.window().setScreenHeight(room->height + 30);
    // The top edge stays; the window grows or shrinks downwards, within the
    // screen's available area.
    const QSize content = mainContentSize();
    MainWindow::fitWindow(main_, {double(content.width()), double(content.height())});
}

QWidget* WindowController::make(const std::function<QWidget*()>& factory, const QString& title, QSize size) {
    QWidget* window = factory ? factory() : new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(title);
    window->resize(size);
    window->setParent(nullptr);
    window->setWindowFlag(Qt::Window, true);
    window->installEventFilter(this);
    wantedSizes_[window] = size;
    window->addActions(sharedKeys_);
    // A tool window is put away as a dialog is: Escape, or Ctrl+W. A sheet
    // open over it is a window of its own and takes its keys first.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window);
        connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    return window;
}

void WindowController::shareKeys(QList<QAction*> actions) {
    sharedKeys_ = std::move(actions);
    for (QWidget* window : {settings_.data(), registry_.data(), cardHealth_.data(), help_.data()})
        if (window) window->addActions(sharedKeys_);
}

void WindowController::bringForward(QWidget* window) {
    place(window, contentBox(window));
    window->show();
    window->raise();
    window->activateWindow();
}

void WindowController::openSettings() {
    if (!settings_) {
        settings_ = make(factories_.settings, "Ferrow Settings", settingsSize);
        settings_->setFixedSize(settingsSize);
        centre(settings_);
    }
    bringForward(settings_);
}

void WindowController::openRegistry() {
    if (!registry_) {
        registry_ = make(factories_.registry, "Fleet Registry", registrySize);
        centre(registry_);
    }
    if (factories_.reloadRegistry) factories_.reloadRegistry(registry_);
    bringForward(registry_);
}

void WindowController::openCardHealth() {
    if (!cardHealth_) {
        const QSize mainSize = main_ ? main_->size() : QSize();
        const QSize size(std::max(mainSize.width(), points(MainLayout::windowWidth)),
                         std::max(mainSize.height(), cardHealthMinHeight));
        cardHealth_ = make(factories_.cardHealth, "Card Health", size);
        cardHealth_->setMinimumSize(cardHealthMinimum);
        if (main_) place(cardHealth_, QRect(contentBox(main_).topLeft() + QPoint(cardHealthOffset, cardHealthOffset), size));
        else centre(cardHealth_);
    }
    bringForward(cardHealth_);
}

void WindowController::openHelp(const std::optional<std::string>& topic) {
    if (!help_) {
        help_ = make(factories_.help, "Ferrow Help", helpSize);
        centre(help_);
    }
    if (topic && factories_.showHelpTopic) factories_.showHelpTopic(help_, *topic);
    bringForward(help_);
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
    // Once the window manager has framed a window (it tells the frame after
    // the window shows), the window is fitted to its screen again with the
    // frame it has.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        const WindowFit::Frame frame = frameOf(window);
        if (window->isVisible() && window->isWindow() && fittedFrames_[window] != frame) {
            fittedFrames_[window] = frame;
            if (window == main_) applyLayout(false);
            else {
                // Fitted to the screen with the frame it has: as large as
                // it asked to be, if that fits now.
                const auto wanted = wantedSizes_.find(window);
                place(window, QRect(contentBox(window).topLeft(),
                                    wanted != wantedSizes_.end() ? wanted->second : window->size()));
            }
        }
    }
    if (event->type() == QEvent::Close) {
        if (watched == settings_) {
            // The Settings views start fresh at the next opening.
            model_.settings().windowClosed();
        } else if (watched == main_ && onMainWindowClose) {
            onMainWindowClose();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ferrow
