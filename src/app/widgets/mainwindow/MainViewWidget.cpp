#include "app/widgets/mainwindow/MainViewWidget.hpp"

#include "app/widgets/mainwindow/CoveredKeys.hpp"

#include <QApplication>
#include <QPushButton>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/views/mainwindow/DroneGlyph.hpp"
#include "app/views/mainwindow/Indicators.hpp"
#include "app/models/MainLayout.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/DroneGlyphWidget.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"

namespace ferrow {

namespace {

QWidget* headerDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, toQColor(Theme::system::separator.blended(Theme::system::windowBackground, 0)));
    line->setPalette(palette);
    return line;
}

// The header's mark: a drive with a checkmark, at the title-2 size.
class Mark : public QWidget {
public:
    explicit Mark(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintLogo(p, QRectF(rect()), 1);
    }
};

}  // namespace

// The small busy indicator: a turning arc in a column 18 wide; hidden, it
// keeps its place.
class MainViewWidget::Busy : public QWidget {
public:
    explicit Busy(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }
    void set(bool visible, AppModel::TimePoint now) {
        const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
        const double angle = std::fmod(seconds, 1.0) * 360;
        if (visible == visible_ && (!visible || angle == angle_)) return;
        visible_ = visible;
        angle_ = angle;
        update();
    }
    [[nodiscard]] bool shown() const { return visible_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!visible_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toQColor(Theme::system::secondaryText), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(3, 3, 12, 12), int(-angle_ * 16), 270 * 16);
    }

private:
    bool visible_ = false;
    double angle_ = 0;
};

// The drone badge: small glyphs of the other drones in a column, then the
// lead glyph, aligned to the trailing edge.
class MainViewWidget::Badge : public QWidget {
public:
    explicit Badge(QWidget* parent) : QWidget(parent) {
        setFixedHeight(46);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        column->setContentsMargins(0, 0, 0, 0);
        for (auto& s : small_) {
            s = new DroneGlyphWidget(DroneFamily::generic, Theme::sky.withOpacity(DroneGlyph::smallOpacity), this);
            s->setFixedSize(int(DroneGlyph::smallSize), int(DroneGlyph::smallSize));
            s->hide();
            column->addWidget(s, 0, Qt::AlignHCenter);
        }
        row->addLayout(column);
        lead_ = new DroneGlyphWidget(DroneFamily::generic, Theme::sky, this);
        lead_->setFixedSize(int(DroneGlyph::leadSize), int(DroneGlyph::leadSize));
        lead_->hide();
        row->addWidget(lead_);
    }
    void apply(const DroneGlyph::Badge& badge) {
        if (badge == shown_) return;
        shown_ = badge;
        for (std::size_t i = 0; i < small_.size(); ++i) {
            const bool on = i < badge.others.size();
            small_[i]->setVisible(on);
            if (on) {
                small_[i]->setFamily(badge.others[i].family);
                small_[i]->setToolTip(qs(badge.others[i].tooltip));
            }
        }
        lead_->setVisible(badge.lead.has_value());
        if (badge.lead) {
            lead_->setFamily(badge.lead->family);
            lead_->setToolTip(qs(badge.lead->name));
            lead_->setAccessibleName(qs(badge.lead->name));
        }
    }

private:
    std::array<DroneGlyphWidget*, 3> small_{};
    DroneGlyphWidget* lead_;
    DroneGlyph::Badge shown_;
};

// A dimmed layer over the window: it takes every click that reaches it and
// does nothing with it. Undimmed, it only takes the clicks (a layer over it
// already dims the window).
class MainViewWidget::Overlay : public QWidget {
public:
    explicit Overlay(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoMousePropagation); }
    void setDimmed(bool dimmed) {
        if (dimmed == dimmed_) return;
        dimmed_ = dimmed;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!dimmed_) return;
        QPainter p(this);
        p.fillRect(rect(), toQColor(Theme::system::black.withOpacity(MainView::overlayOpacity)));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

private:
    bool dimmed_ = true;
};

namespace {

// The card behind a question or a sheet: rounded 12, window background,
// a gray outline at 40 %.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(toQColor(Theme::system::gray.withOpacity(0.4)), 1));
        p.setBrush(toQColor(Theme::system::windowBackground));
        p.drawRoundedRect(box, 12, 12);
    }
};

QWidget* emptyPlaceholder(QWidget* parent, int width, int height) {
    auto* w = new QWidget(parent);
    w->setFixedSize(width, height);
    return w;
}

// A frameless scroll view whose own background is transparent.
QScrollArea* clearScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // A click on the layer's frame leaves the keyboard with its controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

}  // namespace

MainViewWidget::MainViewWidget(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    const int side = int(MainLayout::sideMargin);
    // The content scrolls when the pilot makes the window smaller than it.
    contentScroll_ = new QScrollArea(this);
    contentScroll_->setFrameShape(QFrame::NoFrame);
    contentScroll_->setWidgetResizable(true);
    content_ = new QWidget(contentScroll_);
    content_->setObjectName("content");
    root_ = new QVBoxLayout(content_);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    header->setFixedHeight(int(MainView::headerHeight));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(side, 0, side, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(new Mark(header), 0, Qt::AlignVCenter);
    auto* name = makeLabel("Ferrow", appFont(18, true), Theme::system::primaryText, header);
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headerRow->addWidget(name, 0, Qt::AlignVCenter);
    busy_ = new Busy(header);
    headerRow->addWidget(busy_, 0, Qt::AlignVCenter);
    headerRow->addSpacing(6 - 8);
    status_ = new QLabel(header);
    QFont statusFont = monoFont(12);
    status_->setFont(statusFont);
    status_->setWordWrap(true);
    status_->setMaximumHeight(QFontMetrics(statusFont).lineSpacing() * 4 + 2);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerRow->addWidget(status_, 1, Qt::AlignVCenter);
    badge_ = new Badge(header);
    headerRow->addWidget(badge_, 0, Qt::AlignVCenter);
    root_->addSpacing(int(MainView::headerTop));
    root_->addWidget(header);
    root_->addSpacing(int(MainView::headerBottom));

    // Controls.
    controls_ = new ControlsWidget(commands, this);
    auto* controlsBox = new QWidget(this);
    auto* controlsLayout = new QVBoxLayout(controlsBox);
    controlsLayout->setContentsMargins(side, 0, side, 0);
    controlsLayout->addWidget(controls_);
    root_->addWidget(controlsBox);
    root_->addSpacing(int(MainView::dividerSpace));
    root_->addWidget(headerDivider(this));
    root_->addSpacing(int(MainView::dividerSpace) - 1);

    // Passes.
    passes_ = new PassesWidget(this);
    auto* passesBox = new QWidget(this);
    auto* passesLayout = new QVBoxLayout(passesBox);
    passesLayout->setContentsMargins(side, 0, side, 0);
    passesLayout->addWidget(passes_);
    passesBox->setFixedHeight(190);
    passesBox->setObjectName("passesBox");
    root_->addWidget(passesBox);
    passes_->render()->onStart = [this] {
        if (commands.exportProjection) commands.exportProjection();
    };
    passes_->render()->onOpen = [this](const std::string& path) {
        if (commands.openRender) commands.openRender(path);
    };
    passes_->render()->onReveal = [this](const std::string& path) {
        if (commands.revealFile) commands.revealFile(path);
    };
    root_->addSpacing(int(MainView::dividerSpace));
    root_->addWidget(headerDivider(this));
    root_->addSpacing(int(MainView::dividerSpace) - 1);

    // Log bar and tray.
    logBar_ = new LogBarWidget(commands, this);
    auto* barBox = new QWidget(this);
    // Taller than the usual bar when the desktop's text is larger.
    barBox->setFixedHeight(std::max(int(MainView::logBarHeight), logBar_->sizeHint().height()));
    auto* barLayout = new QVBoxLayout(barBox);
    barLayout->setContentsMargins(side, 0, side, 0);
    barLayout->addWidget(logBar_);
    root_->addWidget(barBox);
    logBarSpace_ = new QWidget(this);
    logBarSpace_->setFixedHeight(14);
    root_->addWidget(logBarSpace_);
    tray_ = new QWidget(this);
    tray_->setFixedHeight(int(MainView::trayHeight));
    auto* trayLayout = new QVBoxLayout(tray_);
    trayLayout->setContentsMargins(side, 0, side, 14);
    trayStack_ = new QStackedWidget(tray_);
    logPane_ = new LogPane(trayStack_);
    stabilize_ = makeLabel("Stabilizing", appFont(Theme::TextStyle::body), Theme::system::secondaryText, trayStack_);
    panoramas_ = makeLabel("Panoramas", appFont(Theme::TextStyle::body), Theme::system::secondaryText, trayStack_);
    trayStack_->addWidget(logPane_);
    trayStack_->addWidget(stabilize_);
    trayStack_->addWidget(panoramas_);
    trayLayout->addWidget(trayStack_);
    tray_->hide();
    root_->addWidget(tray_);
    root_->addStretch(1);
    contentScroll_->setWidget(content_);

    // The question layer: it dims the window and takes its clicks.
    overlay_ = new Overlay(this);
    overlay_->setObjectName("questionLayer");
    overlay_->hide();

    // The app-level sheet, hanging from the top of the window at its own
    // width, over a layer of its own.
    sheetLayer_ = new Overlay(this);
    sheetLayer_->setObjectName("sheetLayer");
    sheetScroll_ = clearScroll(sheetLayer_);
    sheetScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sheetPanel_ = new Card(nullptr);
    auto* sheetLayout = new QVBoxLayout(sheetPanel_);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    emptySheet_ = emptyPlaceholder(sheetPanel_, 480, 200);
    sheetLayout->addWidget(emptySheet_);
    sheetScroll_->setWidget(sheetPanel_);
    sheetPanel_->installEventFilter(this);
    sheetLayer_->hide();

    // The question's card, above the sheet: its buttons take their clicks
    // whatever sheet is open.
    cardScroll_ = clearScroll(this);
    cardScroll_->setObjectName("questionCard");
    card_ = new Card(nullptr);
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    emptyQuestion_ = emptyPlaceholder(card_, 480, 180);
    cardLayout->addWidget(emptyQuestion_);
    cardScroll_->setWidget(card_);
    card_->installEventFilter(this);
    auto* shadow = new QGraphicsDropShadowEffect(cardScroll_);
    shadow->setColor(toQColor(Theme::system::black.withOpacity(0.35)));
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 4);
    cardScroll_->setGraphicsEffect(shadow);
    cardScroll_->hide();

    // Whatever moves the keyboard while a layer is up (a click on the sheet
    // under a question, a control that takes the focus for itself), it goes
    // back to the topmost layer once the move is done.
    keysBack_ = new QTimer(this);
    keysBack_->setSingleShot(true);
    keysBack_->setInterval(0);
    connect(keysBack_, &QTimer::timeout, this, [this] { keepKeyboardOnLayers(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || now->window() != window() || !layersUp() || onLayer(now)) return;
        keysBack_->start();
    });

    // The smallest size is the window's to set (MainWindow::fitWindow): on a
    // small screen, or a large scale factor, it is smaller than the usual
    // minimum, and the view must then shrink with the window, its content
    // scrolling, rather than reach out of it.
    content_->setMinimumSize(int(std::ceil(MainLayout::windowWidth)), int(MainLayout::contentHeight(190, false)));
}

QWidget* MainViewWidget::overlay() const { return overlay_; }

QWidget* MainViewWidget::sheetLayer() const { return sheetLayer_; }

bool MainViewWidget::busyShown() const { return busy_->shown(); }

namespace {

// Puts `host` in a card's layout in place of the one before; without one,
// the card's empty placeholder shows.
void replaceHost(QWidget* card, QPointer<QWidget>& current, QWidget* host, QWidget* empty) {
    auto* layout = card->layout();
    if (current) {
        layout->removeWidget(current);
        current->hide();
    }
    current = host;
    empty->setVisible(host == nullptr);
    if (host) {
        host->setParent(card);
        layout->addWidget(host);
        host->show();
    }
}

}  // namespace

void MainViewWidget::setQuestionHost(QWidget* host) {
    if (questionHost_) questionHost_->removeEventFilter(this);
    replaceHost(card_, questionHost_, host, emptyQuestion_);
    if (host) host->installEventFilter(this);
    placeLayers();
}

void MainViewWidget::setSheetHost(QWidget* host) {
    replaceHost(sheetPanel_, sheetHost_, host, emptySheet_);
    placeLayers();
}

void MainViewWidget::setTrayPanels(QWidget* stabilize, QWidget* panoramas) {
    for (auto [slot, widget] : {std::pair{&stabilize_, stabilize}, std::pair{&panoramas_, panoramas}}) {
        if (!widget) continue;
        trayStack_->removeWidget(*slot);
        (*slot)->deleteLater();
        *slot = widget;
        trayStack_->addWidget(widget);
    }
}

void MainViewWidget::resizeEvent(QResizeEvent*) {
    contentScroll_->setGeometry(rect());
    placeLayers();
    watchWindow();
}

void MainViewWidget::showEvent(QShowEvent*) {
    watchWindow();
    placeLayers();
}

void MainViewWidget::watchWindow() {
    // The window moving on the screen moves the part of it the screen shows.
    if (window() == watched_ || window() == this) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = window();
    watched_->installEventFilter(this);
}

bool MainViewWidget::questionCardReady() const {
    // The card shows once its host holds the question the model shows (the
    // host follows the model on a clock of its own): never an empty card.
    if (!frame_.question) return false;
    const QVariant hosted = questionHost_ ? questionHost_->property(questionIDProperty) : QVariant();
    return !hosted.isValid() || hosted.toULongLong() == *frame_.question;
}

bool MainViewWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && event->type() == QEvent::Move && layersUp()) placeLayers();
    // The host took up (or let go of) a question: the card follows at once.
    if (event->type() == QEvent::DynamicPropertyChange && watched == questionHost_ &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == questionIDProperty) {
        const bool ready = questionCardReady();
        if (ready != cardScroll_->isVisible()) {
            cardScroll_->setVisible(ready);
            stackLayers();
            placeLayers();
            if (ready) focusQuestion();
        }
    }
    // A card's content asks for another size (a view swapped in, a line
    // shown or hidden): the card is placed again for it, before it is drawn.
    if (event->type() == QEvent::LayoutRequest &&
        (watched == card_ || watched == sheetPanel_ || (watched == questionHost_ && questionHost_)))
        placeLayers();
    return QWidget::eventFilter(watched, event);
}

void MainViewWidget::stackLayers() {
    overlay_->raise();
    sheetLayer_->raise();
    cardScroll_->raise();
    // A sheet under a question waits: an access key it shares with the
    // question is the question's until it is answered. Its buttons still
    // take their clicks.
    const bool covered = !cardScroll_->isHidden() && !sheetLayer_->isHidden();
    if (sheetPanel_->property(CoveredKeys::property).toBool() != covered) {
        sheetPanel_->setProperty(CoveredKeys::property, covered);
        for (QPushButton* button : sheetPanel_->findChildren<QPushButton*>()) {
            if (covered) {
                QString text = button->text();
                for (qsizetype i = 0; i < text.size(); ++i)
                    if (text[i] == '&') text.remove(i, 1);  // "&&" leaves one "&", skipped next
                if (text != button->text()) button->setText(text.replace("&", "&&"));
            } else {
                button->update();  // drawn again: its key comes back
            }
        }
    }
    // One dimming is enough under a sheet.
    overlay_->setDimmed(!sheetLayer_->isVisible());
}

void MainViewWidget::focusQuestion() {
    if (!cardScroll_->isVisible() || !questionHost_ || !questionHost_->isVisible()) return;
    // The window's focus widget, whether or not the window is active now.
    const QWidget* focus = window()->focusWidget();
    if (focus && card_->isAncestorOf(focus)) return;
    questionHost_->setFocus(Qt::OtherFocusReason);
}

bool MainViewWidget::layersUp() const { return !cardScroll_->isHidden() || !sheetLayer_->isHidden(); }

bool MainViewWidget::onLayer(const QWidget* w) const {
    if (!w) return false;
    // A question's card lies over the sheet: the sheet waits under it.
    if (!cardScroll_->isHidden()) return card_->isAncestorOf(w);
    return !sheetLayer_->isHidden() && sheetPanel_->isAncestorOf(w);
}

namespace {

// A control Tab stops at in `window`, as Qt's own walk judges one.
bool takesTab(const QWidget* w, const QWidget* window) {
    return w->window() == window && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() &&
           w->isVisibleTo(window) && !w->focusProxy();
}

}  // namespace

bool MainViewWidget::focusNextPrevChild(bool next) {
    if (!layersUp()) return QWidget::focusNextPrevChild(next);
    QWidget* from = window()->focusWidget();
    if (!from) from = this;
    // The window's focus chain, from the focus on, skipping what is not on
    // a layer; round to the start, the keyboard stays where it is.
    QWidget* w = from;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != from && onLayer(w) && takesTab(w, window())) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w && w != from);
    return true;
}

void MainViewWidget::keepKeyboardOnLayers() {
    // The sheet's host holds the keys only for a sheet without a control
    // (or one whose controls came after it opened): it is no place to rest.
    const QWidget* focus = window()->focusWidget();
    if (!layersUp() || (onLayer(focus) && focus != sheetHost_)) return;
    if (!cardScroll_->isHidden()) {
        if (questionHost_ && !questionHost_->isHidden()) questionHost_->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (sheetLayer_->isHidden() || !sheetHost_) return;
    // A sheet that names where its keys go first (its focus proxy) has them
    // there; else its first control.
    for (QWidget* view : sheetHost_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QWidget* first = view->focusProxy();
        if (view->isVisible() && first && first->isVisible() && first->isEnabled()) {
            first->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    for (QWidget* w = sheetHost_->nextInFocusChain(); w && w != sheetHost_; w = w->nextInFocusChain()) {
        if (sheetHost_->isAncestorOf(w) && takesTab(w, window())) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // A sheet without a control still keeps the keys from the window under it.
    sheetHost_->setFocus(Qt::OtherFocusReason);
}

QRect MainViewWidget::seenPart() const {
    const QScreen* shown = screen();
    if (!shown || !isVisible()) return rect();
    const QRect mine(mapToGlobal(QPoint(0, 0)), size());
    const QRect seen = mine.intersected(shown->availableGeometry());
    if (seen.height() < 80) return rect();  // barely on the screen: the window's own bottom
    return {mapFromGlobal(seen.topLeft()), seen.size()};
}

QSize MainViewWidget::cardHint() const {
    // The host's own measure, asked afresh: the card's layout keeps the
    // measure its items had when it was last laid out, which a question
    // view that just arrived has not yet changed.
    if (questionHost_ && !questionHost_->isHidden()) {
        const QMargins m = card_->layout()->contentsMargins();
        const QSize host = questionHost_->sizeHint();
        return {host.width() + m.left() + m.right(), host.height() + m.top() + m.bottom()};
    }
    return card_->sizeHint();
}

void MainViewWidget::placeLayers() {
    const int margin = 14;
    contentScroll_->setGeometry(rect());
    overlay_->setGeometry(rect());
    sheetLayer_->setGeometry(rect());

    // The question card sits at the bottom with 14 below, at its size hint;
    // taller or wider than the window, it scrolls. The bottom is that of
    // the part of the window the screen shows: a window that reaches below
    // the screen's edge never hides its question there.
    const QRect seen = seenPart();
    const QSize hint = cardHint();
    placedCardHint_ = hint;
    const int roomHeight = std::max(40, seen.height() - 2 * margin);
    const int roomWidth = std::max(40, width() - 2 * margin);
    const bool tall = hint.height() > roomHeight;
    const int barWidth = cardScroll_->verticalScrollBar()->sizeHint().width();
    const int w = std::min(roomWidth, hint.width() + (tall ? barWidth : 0));
    const bool wide = w < hint.width() + (tall ? barWidth : 0);
    const int barHeight = cardScroll_->horizontalScrollBar()->sizeHint().height();
    const int h = std::min(roomHeight, hint.height() + (wide ? barHeight : 0));
    cardScroll_->setVerticalScrollBarPolicy(tall ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    cardScroll_->setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    cardScroll_->setGeometry((width() - w) / 2, std::max(0, seen.bottom() + 1 - margin - h), w, h);

    // The sheet hangs from the top at its own width, centred. While a
    // question waits it keeps above the question's card, and scrolls when
    // it needs more room than that.
    const QSize sheetHint = sheetPanel_->sizeHint();
    placedSheetHint_ = sheetHint;
    int sheetRoom = height();
    if (cardScroll_->isVisible()) sheetRoom = std::max(std::min(height(), 160), cardScroll_->y() - margin);
    const bool sheetTall = sheetHint.height() > sheetRoom;
    const int sheetWidth = std::min(width(), sheetHint.width() + (sheetTall ? barWidth : 0));
    sheetScroll_->setVerticalScrollBarPolicy(sheetTall ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    sheetScroll_->setGeometry((width() - sheetWidth) / 2, 0, sheetWidth, std::min(sheetRoom, sheetHint.height()));
}

void MainViewWidget::apply(const AppModel& model, AppModel::TimePoint now) {
    frame_ = MainView::frame(model.lanes(), model.status(), model.window(), model.sheets(),
                             model.window().passesHeight(model.lanes()));
    auto* passesBox = findChild<QWidget*>("passesBox");
    if (passesBox->height() != int(frame_.passesHeight)) passesBox->setFixedHeight(int(frame_.passesHeight));
    content_->setMinimumSize(int(std::ceil(frame_.minWidth)), int(std::ceil(frame_.minHeight)));

    busy_->set(frame_.busyVisible, now);
    statusDisplay_ = StatusLine::display(model.lanes(), model.status(), now);
    if (status_->text() != qs(statusDisplay_.text)) status_->setText(qs(statusDisplay_.text));
    QFont font = status_->font();
    if (font.bold() != statusDisplay_.bold) {
        font.setBold(statusDisplay_.bold);
        status_->setFont(font);
    }
    setTextColor(status_, statusDisplay_.color);
    badge_->apply(DroneGlyph::badge(model.lanes()));

    SidePanelState side;
    side.preview = PreviewRow::state(model.lanes(), model.status(), model.panorama(), model.settings());
    if (const auto lane = model.lanes().inventoryLane(); lane && lane->inventory)
        side.inventory = InventoryView::state(lane->cardName, lane->sourceKind, *lane->inventory);
    side.rows = StatusPanel::rows(model.lanes(), model.status(), model.panorama(), model.storage(), model.prefs(),
                                  model.paths().support, now);
    side.dots = Indicators::laneDots(model.lanes(), now);
    side.pano = Indicators::panoDots(model.panorama(), now);
    side.clock = Indicators::clockBadge(model.status());
    controls_->apply(Controls::state(model.storage(), model.status(), model.window(), model.lanes()), side);

    passes_->apply(PassBars::state(model.lanes(), model.status(), model.panorama(), model.sheets(),
                                   model.lanes().destinationName()),
                   PanoramaProgress::state(model.panorama(), model.lanes(), renderEnvironment), now);
    logBar_->apply(LogBar::state(model.log(), model.window()));
    logBarSpace_->setFixedHeight(int(frame_.logBarBottom));
    tray_->setVisible(frame_.tray != MainView::TrayContent::none);
    switch (frame_.tray) {
        case MainView::TrayContent::log:
            trayStack_->setCurrentWidget(logPane_);
            logPane_->apply(model.log().lines());
            break;
        case MainView::TrayContent::stabilize: trayStack_->setCurrentWidget(stabilize_); break;
        case MainView::TrayContent::panoramas: trayStack_->setCurrentWidget(panoramas_); break;
        case MainView::TrayContent::none: break;
    }

    const bool question = frame_.question.has_value();
    const bool cardReady = questionCardReady();
    const bool questionAppears = cardReady && !cardScroll_->isVisible();
    const bool sheetAppears = frame_.sheet && !sheetLayer_->isVisible();
    if (question != overlay_->isVisible() || cardReady != cardScroll_->isVisible() ||
        frame_.sheet != sheetLayer_->isVisible()) {
        overlay_->setVisible(question);
        cardScroll_->setVisible(cardReady);
        sheetLayer_->setVisible(frame_.sheet);
        stackLayers();
        placeLayers();
    } else if ((cardReady && cardHint() != placedCardHint_) ||
               (frame_.sheet && sheetPanel_->sizeHint() != placedSheetHint_)) {
        placeLayers();
    }
    // A question takes the keyboard when it appears, and keeps it when a
    // sheet opens under it.
    if (questionAppears || (cardReady && sheetAppears)) focusQuestion();
    keepKeyboardOnLayers();
}

}  // namespace ferrow
