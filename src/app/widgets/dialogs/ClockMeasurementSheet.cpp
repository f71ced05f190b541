/*
 * Takes one file from the pilot, looks in it for the slate's code and the device's date tags, and
 * records the clock offset worked out from them. choose() starts a numbered search in the
 * background, and its answer is applied to MeasureClockState only while that number is current.
 * Typed slate text goes into the same state, and measure() hands the result to the model. After
 * each of these steps refresh() draws the widgets from the state.
 */
#include "app/widgets/dialogs/ClockMeasurementSheet.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QVBoxLayout>

#include <filesystem>

#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "foundation/FileWalk.hpp"

namespace ferrow {

ClockMeasurementSheet::ClockMeasurementSheet(AppModel& model, const FirstRunDialog&, QWidget* parent)
    : QWidget(parent), model_(model), work_(model.queue(), "clock-measure", BackgroundWork::Ending::leave) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(sheetTitle("Measure Device Clock", this));
    layout->addWidget(sheetCaption(
        "1. Choose a clip or photo in which the Time Slate is visible. Ferrow reads the slate's QR code for you.\n"
        "2. If it cannot be read (blurred, too small), type the time shown on the slate in that frame (24-hour, e.g. "
        "14:05:32).",
        Theme::system::secondaryText, this));

    auto* fileRow = new QHBoxLayout;
    auto* chooseButton = sheetButton("Choose File\u2026", false, Theme::sky, this);
    connect(chooseButton, &QPushButton::clicked, this, &ClockMeasurementSheet::choose);
    fileRow->addWidget(chooseButton);
    file_ = sheetCaption("", Theme::system::secondaryText, this);
    file_->setObjectName("file");
    fileRow->addWidget(file_, 1);
    layout->addLayout(fileRow);

    device_ = sheetLabel("", Theme::TextStyle::callout, true, Theme::system::primaryText, this);
    device_->setObjectName("device");
    layout->addWidget(device_);
    busy_ = busyRow("Looking for the slate QR code\u2026", this);
    busy_->setObjectName("scanning");
    layout->addWidget(busy_);
    reading_ = sheetCaption("", Theme::system::green, this);
    reading_->setObjectName("reading");
    layout->addWidget(reading_);

    slate_ = new QLineEdit(this);
    slate_->setObjectName("slate");
    slate_->setPlaceholderText(
        QString::fromUtf8("Slate time shown (HH:MM:SS) \u2014 only if the QR was not read"));
    // Each keystroke can change whether measuring is possible, hence the refresh. It never writes
    // to this field, so typing cannot set off a loop.
    connect(slate_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_.slate = text.toStdString();
        refresh();
    });
    layout->addWidget(slate_);

    message_ = sheetCaption("", Theme::system::red, this);
    message_->setObjectName("message");
    layout->addWidget(message_);

    auto* buttons = trailingButtonRow();
    auto* close = sheetButton("Close", false, Theme::sky, this);
    measure_ = sheetButton("Measure & Save \u25b6", true, Theme::sky, this);
    measure_->setObjectName("measure");
    buttons->addWidget(close);
    buttons->addWidget(measure_);
    layout->addLayout(buttons);
    bindKey(this, close, QKeySequence(Qt::Key_Escape));
    connect(close, &QPushButton::clicked, this, [this] { model_.sheets().closeFirstRun(); });
    connect(measure_, &QPushButton::clicked, this, &ClockMeasurementSheet::measure);

    // Comes last because refresh() uses every label and button made above, and their pointers are
    // null until then.
    refresh();
}

void ClockMeasurementSheet::choose() {
    ChooseRequest request;
    request.directories = false;
    request.message = "Choose a clip or photo of the Time Slate";
    const auto picked = chooseWith(model_.sheets().actions(), request, this);
    // A cancelled choice leaves the state alone, so an earlier file and its reading stay.
    if (!picked || picked->empty()) return;
    const std::string path = *picked;
    const auto exiftool = model_.sheets().actions().exiftool ? model_.sheets().actions().exiftool() : std::nullopt;

    const int search = state_.chose(path);
    // Without exiftool there will be no samples to wait for, so the state learns that at once and
    // the answer below skips this step.
    if (!exiftool) state_.applySamples({}, false);
    // The slate search and the date tags both read the file (exiftool is a
    // process), so both run in the background and come back together.
    struct Found {
        std::optional<SlateReader::Reading> reading;
        std::vector<ClockCheck::Sample> samples;
    };
    // The work gets copies of the path and the tool and touches neither the sheet nor the model;
    // only the second function, which takes the answer, uses `this`.
    work_.run<Found>(
        [path, exiftool](std::stop_token) {
            Found found;
            found.reading = SlateReader::read(path, 12, 0.25);
            if (exiftool) {
                const std::filesystem::path p(path);
                // readSamples takes walked files, so one is put together by hand: "/a/b/clip.mp4"
                // becomes the root "/a/b" and the single part "clip.mp4".
                WalkedFile one;
                one.parts = {p.filename().string()};
                one.size = 0;
                one.root = p.parent_path().string();
                found.samples = ClockCheck::readSamples({one}, oneOffCommand(*exiftool));
            }
            return found;
        },
        [this, search, hasTool = exiftool.has_value()](Found found) {
            if (search != state_.search) return;  // another file was chosen since
            // The samples go in before the reading, so the one redraw that follows shows both.
            if (hasTool) state_.applySamples(found.samples, true);
            if (state_.applyReading(search, found.reading)) refresh();
        });
    // Runs without waiting for the background work, so the new file name and the scanning row can
    // show meanwhile.
    refresh();
}

void ClockMeasurementSheet::measure() {
    if (!state_.canMeasure()) return;
    // With no result nothing is recorded, but the refresh below still runs and shows whatever
    // message the state holds.
    if (const auto m = state_.measure(TimeZone::current())) {
        if (model_.sheets().actions().recordMeasuredClock)
            model_.sheets().actions().recordMeasuredClock(m->device, m->offsetSeconds, m->file);
    }
    refresh();
}

void ClockMeasurementSheet::refresh() {
    file_->setText(QString::fromStdString(state_.fileLabel()));
    // The sample is optional: the test keeps an empty one from being read, and the next line hides
    // the label.
    device_->setText(QString::fromStdString(state_.sample ? "Device: " + state_.sample->device : std::string()));
    device_->setVisible(state_.sample.has_value());
    busy_->setVisible(state_.scanning);
    reading_->setText(QString::fromStdString(state_.readingLine(TimeZone::current())));
    reading_->setVisible(state_.reading.has_value());
    message_->setText(QString::fromStdString(state_.message));
    // One label serves success and failure, so its colour is chosen anew each time.
    setTextColour(message_, state_.messageIsSuccess() ? Theme::system::green : Theme::system::red);
    message_->setVisible(!state_.message.empty());
    measure_->setEnabled(state_.canMeasure());
}

}  // namespace ferrow
