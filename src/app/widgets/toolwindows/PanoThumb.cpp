/*
 * Shows a picture scaled down from a file, with a spinner until it arrives. setSource() hands the
 * decoding to background work, whose result replaces the image only if no newer request was made.
 * The spinner's timer stops itself once there is an image, so spinAgain() has to start it again
 * when a later result is empty.
 */
#include "app/widgets/toolwindows/PanoThumb.hpp"

#include <QDateTime>
#include <QImageReader>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <cmath>

#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/shell/Redraw.hpp"

namespace ferrow {

QImage decodeThumbnail(const QString& path, int maxPixels) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size is known before the pixels are decoded, so the reader can scale while reading: 8000
    // by 4000 with a limit of 500 becomes 500 by 250. Smaller pictures aren't enlarged. If the
    // format gives no size, the picture is read in full and shrunk afterwards.
    const QSize full = reader.size();
    if (full.isValid() && maxPixels > 0 && (full.width() > maxPixels || full.height() > maxPixels))
        reader.setScaledSize(full.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Turned upright the scaled size may be the other way round.
    if (image.width() > maxPixels || image.height() > maxPixels)
        image = image.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

PanoThumb::PanoThumb(QWidget* parent) : QWidget(parent) {
    spinner_ = keepSpinning(this, [this] { return image_.isNull(); });
}

// The timer is a child of the widget and goes with it. Each tick asks whether the spinner is still
// needed; a hidden widget isn't repainted.
QTimer* keepSpinning(QWidget* widget, std::function<bool()> spinnerShown) {
    auto* timer = new QTimer(widget);
    timer->setInterval(spinnerStepMs);
    // This handler takes a copy of the function, because the one below moves the original away.
    QObject::connect(timer, &QTimer::timeout, widget, [widget, timer, shown = spinnerShown] {
        if (!shown()) {
            timer->stop();
            return;
        }
        if (widget->isVisible()) widget->update();
    });
    // Shown with its picture already there: no spinning to do.
    runWhileShown(timer, widget, [timer, shown = std::move(spinnerShown)] {
        if (!shown()) timer->stop();
    });
    return timer;
}

void spinAgain(QTimer* spinner) {
    const auto* widget = qobject_cast<const QWidget*>(spinner->parent());
    if (widget && widget->isVisible() && !spinner->isActive()) spinner->start();
}

void PanoThumb::setSource(const QString& path, int maxPixels) {
    if (path == path_ && maxPixels == maxPixels_) return;
    path_ = path;
    maxPixels_ = maxPixels;
    // Each request carries its own number: if 5 is still decoding when 6 is asked for, the result
    // of 5 no longer matches and is dropped, whichever finishes first.
    const int generation = ++generation_;
    if (!decoder_) decoder_ = std::make_unique<BackgroundWork>(main_, "pano-thumb", BackgroundWork::Ending::leave);
    struct Decoded {
        QImage image;
        QThread* thread = nullptr;
    };
    decoder_->run<Decoded>(
        [path, maxPixels](std::stop_token) { return Decoded{decodeThumbnail(path, maxPixels), QThread::currentThread()}; },
        [this, generation](Decoded arrived) {
            if (generation != generation_) return;  // a newer file was asked for since
            image_ = std::move(arrived.image);
            decodedOn_ = arrived.thread;
            // An earlier picture may have stopped the timer; a file that can't be decoded brings
            // the spinner back.
            if (image_.isNull()) spinAgain(spinner_);
            update();
            emit decoded();
        });
}

void paintSpinner(QPainter& p, const QRectF& area) {
    const double r = 7;
    const QPointF centre = area.center();
    // The brightest spoke goes round once in eight steps.
    const auto lead = static_cast<int>((QDateTime::currentMSecsSinceEpoch() / spinnerStepMs) % 8);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 8; ++i) {
        const double angle = (i + lead) * M_PI / 4;
        QColor c = toQColor(Theme::system::secondaryText);
        // Opacity rises from 0.15 to 0.85 over the eight spokes. With a lead of 3 the brightest, i
        // = 7, sits at 10 × 45 = 450 degrees, which points straight down.
        c.setAlphaF(0.15f + 0.1f * static_cast<float>(i));
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF dir(std::cos(angle), std::sin(angle));
        p.drawLine(centre + dir * (r * 0.45), centre + dir * r);
    }
    p.restore();
}

void PanoThumb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (image_.isNull()) {
        paintSpinner(p, rect());
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Keeps the proportions and centres the result: 500 by 250 in a widget of 200 by 200 is drawn
    // 200 by 100, starting 50 pixels down.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, image_);
}

}  // namespace ferrow
