#pragma once
// The preview row's pieces: the preview box with its picture or 2 × 2
// grid, the "LIVE STATUS" panel and the card inventory.

#include <QImage>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "app/views/mainwindow/InventoryView.hpp"
#include "app/views/mainwindow/PreviewRow.hpp"
#include "app/views/mainwindow/StatusPanel.hpp"
#include "app/widgets/mainwindow/IndicatorWidgets.hpp"
#include "app/widgets/mainwindow/WidgetKit.hpp"

class QGridLayout;
class QVBoxLayout;

namespace ferrow {

// The app's logo, painted: shown in the grid's empty places.
void paintLogo(class QPainter& painter, const QRectF& box, double opacity);

class PreviewBox : public QWidget {
public:
    explicit PreviewBox(QWidget* parent = nullptr);
    // Makes the large view of a viewed panorama projection; set at start-up.
    std::function<QWidget*(const PanoramaModel::Viewing&)> makePanoramaView;
    // Shows the state; while a panorama is viewed, a view made for the
    // viewed projection (made again when another one is viewed).
    void apply(const PreviewRow::State& state);
    // The view shown in the box while a panorama is viewed (inset 4); the
    // box owns it, and lets go of the one before.
    void setPanoramaView(QWidget* view);
    [[nodiscard]] QWidget* panoramaView() const { return panorama_; }
    [[nodiscard]] const PreviewRow::State& state() const { return state_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    const QImage* picture(const std::string& path);

    PreviewRow::State state_;
    std::map<std::string, QImage> pictures_;
    QWidget* panorama_ = nullptr;
};

class StatusPanelWidget : public RoundedPanel {
public:
    explicit StatusPanelWidget(QWidget* parent = nullptr);
    void apply(const std::vector<StatusPanel::HUDRow>& rows, const Indicators::LaneDots& dots,
               const Indicators::PanoDots& pano, const Indicators::ClockBadge& clock);
    [[nodiscard]] const std::vector<StatusPanel::HUDRow>& rows() const { return rows_; }

private:
    QVBoxLayout* lines_;
    LaneDotsWidget* dots_;
    PanoDotsWidget* pano_;
    ClockBadgeWidget* clock_;
    std::vector<StatusPanel::HUDRow> rows_;
};

class InventoryWidget : public RoundedPanel {
public:
    explicit InventoryWidget(QWidget* parent = nullptr);
    void apply(const InventoryView::State& state);
    [[nodiscard]] const InventoryView::State& state() const { return state_; }

private:
    QLabel* title_;
    QVBoxLayout* lines_;
    QLabel* footer_;
    InventoryView::State state_;
};

}  // namespace ferrow
