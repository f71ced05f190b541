#pragma once
// A picture file shown as a thumbnail. The file is decoded downsampled
// (never at full size) on the thumbnail's own background thread, made at
// its first picture; only the finished image is handed to the main thread,
// and only while the thumbnail exists. The old image stays until the new
// one arrives; a file that cannot be decoded shows the spinner.

#include <QImage>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/base/BackgroundWork.hpp"
#include "app/widgets/shell/QtMainQueue.hpp"

class QThread;
class QTimer;

namespace ferrow {

// The picture at `path`, scaled while decoding so that its larger side is
// at most `maxPixels`, turned upright by its orientation tag. Null when the
// file cannot be read. Safe on any thread.
[[nodiscard]] QImage decodeThumbnail(const QString& path, int maxPixels);

class PanoThumb : public QWidget {
    Q_OBJECT
public:
    explicit PanoThumb(QWidget* parent = nullptr);

    // A new file or size starts a new decode; the same ones change nothing.
    void setSource(const QString& path, int maxPixels);
    const QString& path() const { return path_; }
    const QImage& image() const { return image_; }
    // The thread of the last decode that arrived, for tests.
    QThread* decodedOn() const { return decodedOn_; }

signals:
    void decoded();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString path_;
    int maxPixels_ = 0;
    int generation_ = 0;
    QImage image_;
    QThread* decodedOn_ = nullptr;
    QTimer* spinner_ = nullptr;
    QtMainQueue main_{this};
    // Last: stopped first. A decode under way when the thumbnail goes ends
    // on its own; it holds only the path.
    std::unique_ptr<BackgroundWork> decoder_;
};

// The small spinner drawn where a picture is not there yet; it turns with
// the clock.
void paintSpinner(class QPainter& painter, const QRectF& area);
inline constexpr int spinnerStepMs = 100;
// Redraws the widget every spinner step while it shows and the spinner is
// drawn: its timer stops once the spinner is gone (the picture arrived), so
// a widget showing its picture takes no timer event. Returns that timer, for
// spinAgain.
QTimer* keepSpinning(QWidget* widget, std::function<bool()> spinnerShown);
// The spinner is drawn again (a picture went): the timer of keepSpinning
// runs again while its widget shows.
void spinAgain(QTimer* spinner);

}  // namespace ferrow
