/*
 * Shows a running clock with its date, UTC line and a QR code of the same instant. The constructor
 * builds the widgets, starts the optional network clock query in the background and then starts a
 * timer that calls tick(). Each tick reads the clock once and rewrites the texts, but has the code
 * drawn again only when its payload differs. The network line stays hidden until the query returns
 * something to show.
 */
#include "app/widgets/dialogs/TimeSlateSheet.hpp"

#include <QHBoxLayout>
#include <QImage>
#include <QKeySequence>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {

// The QR code, drawn 150 × 150 without smoothing, with a one-module white
// margin.
class TimeSlateSheet::Code : public QWidget {
public:
    explicit Code(QWidget* parent) : QWidget(parent) { setFixedSize(150, 150); }

    // Takes the place of QWidget::show for this class: it sets the content and decides visibility
    // itself. A text that gives no modules clears the image and hides the widget.
    void show(const std::string& text) {
        const auto modules = TimeSlateText::qr(text);
        if (modules.size == 0) {
            image_ = QImage();
        } else {
            const GrayImage gray = TimeSlateText::qrImage(modules, 6, 1);
            image_ = QImage(gray.width, gray.height, QImage::Format_Grayscale8);
            // Copied row by row because QImage pads its lines to a multiple of four bytes while
            // the source has no gaps. At a width of 162 a line takes 164 bytes in the image, and
            // row 2 starts at 324 in the source.
            for (int y = 0; y < gray.height; ++y)
                std::copy_n(gray.pixels.data() + static_cast<std::size_t>(y) * gray.width, gray.width,
                            image_.scanLine(y));
        }
        setVisible(!image_.isNull());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter p(this);
        // The image is stretched to the widget's size; without smoothing the edges between black
        // and white stay hard for a camera to read.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(rect(), image_);
    }

private:
    QImage image_;
};

// The dialog argument is unnamed because nothing in the sheet depends on it. The clock and zone
// have defaults here so that tick() can run before setClock() is called.
TimeSlateSheet::TimeSlateSheet(AppModel& model, const FirstRunDialog&, QWidget* parent)
    : QWidget(parent),
      now_([] { return std::chrono::system_clock::now(); }),
      zone_(TimeZone::current()),
      work_(model.queue(), "time-slate", BackgroundWork::Ending::leave) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(sheetTitle("Time Slate", this));
    layout->addWidget(sheetCaption(
        "Hold each camera or drone on this screen for about 3 seconds at the start of its first clip. Ferrow can then "
        "measure exactly how far that device's clock is off (Measure Device Clock\u2026).",
        Theme::system::secondaryText, this));

    auto* panel = new TintedBox(Theme::system::black.withOpacity(0.06), 10, 14, this);
    panel->setObjectName("slatePanel");
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(20);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    clock_ = new QLabel(panel);
    clock_->setObjectName("clock");
    clock_->setFont(monoFont(64, true));
    setTextColour(clock_, Theme::system::primaryText);
    date_ = sheetLabel("", Theme::TextStyle::title2, false, Theme::system::primaryText, panel, false);
    utc_ = new QLabel(panel);
    utc_->setObjectName("utc");
    utc_->setFont(monoFont(Theme::pointSize(Theme::TextStyle::body)));
    setTextColour(utc_, Theme::system::secondaryText);
    lines->addWidget(clock_);
    lines->addWidget(date_);
    lines->addWidget(utc_);
    row->addLayout(lines);
    row->addStretch(1);
    code_ = new Code(panel);
    code_->setObjectName("qr");
    row->addWidget(code_, 0, Qt::AlignVCenter);
    layout->addWidget(panel);

    network_ = sheetCaption("", Theme::system::secondaryText, this);
    network_->setObjectName("network");
    // Hidden until there is a line, so the layout leaves no gap for it.
    network_->hide();
    layout->addWidget(network_);

    auto* buttons = trailingButtonRow();
    auto* done = sheetButton("Done", true, Theme::sky, this);
    buttons->addWidget(done);
    layout->addLayout(buttons);
    // The first binding also makes the button the sheet's focus proxy. Return and the keypad's
    // Enter are different keys to Qt, so both are bound.
    bindKey(this, done, QKeySequence(Qt::Key_Return));
    bindKey(this, done, QKeySequence(Qt::Key_Enter));
    bindKey(this, done, QKeySequence(Qt::Key_Escape));  // its only way out
    connect(done, &QPushButton::clicked, this, [&model] { model.sheets().closeFirstRun(); });

    // The network time line is built once; its query may take seconds.
    if (auto query = model.sheets().actions().networkClockOffset) {
        // The query is moved into the task, which therefore does not reach into the sheet while it
        // runs. The second function does use the widgets, so it must run while they exist.
        work_.run<std::optional<double>>([query = std::move(query)](std::stop_token) { return query(); }, [this](std::optional<double> offset) {
            if (const auto line = TimeSlateText::networkLine(offset)) {
                network_->setText(QString::fromStdString(line->text));
                setTextColour(network_, line->red ? Theme::system::red : Theme::system::secondaryText);
                network_->show();
            }
        });
    }

    timer_ = new QTimer(this);
    // About 30 ticks a second.
    timer_->setInterval(33);
    connect(timer_, &QTimer::timeout, this, &TimeSlateSheet::tick);
    timer_->start();
    // Fills the labels and the code at once instead of after the first interval. It needs those
    // widgets, so it stays at the end.
    tick();
}

void TimeSlateSheet::setClock(std::function<Instant()> now, const TimeZone& zone) {
    now_ = std::move(now);
    zone_ = zone;
    // Ticking here means payload() and the labels already follow the new clock when the call
    // returns.
    tick();
}

// isHidden() tells whether the line itself was hidden. isVisible() would also be false while the
// sheet around it is not on screen.
bool TimeSlateSheet::hasNetworkLine() const { return !network_->isHidden(); }

void TimeSlateSheet::tick() {
    // Read once, so the clock, date, UTC line and code describe the same instant.
    const Instant at = now_();
    clock_->setText(QString::fromStdString(TimeSlateText::clock(at, zone_)));
    date_->setText(QString::fromStdString(TimeSlateText::date(at, zone_)));
    utc_->setText(QString::fromStdString(TimeSlateText::utcLine(at)));
    const std::string payload = TimeSlateText::payload(at);
    // Making the code is much more work than setting a label, so it is skipped while the text
    // stays the same.
    if (payload != payload_) {
        payload_ = payload;
        code_->show(payload_);
    }
}

}  // namespace ferrow
