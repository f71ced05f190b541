#pragma once
// The Card Health window: every card, drone storage and folder ingested, as a
// grid of card faceplates with their verdicts, newest ingest first. A click
// opens the card's detail sheet; the notes button of a faceplate opens its
// popover. It reads the cards each time it opens and draws again when its
// model says it changed (a run's end makes it read again), only while it is
// shown; tiles are kept by card id, so an open popover and the scroll
// position survive a reload.

#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "app/models/CardHealthModel.hpp"
#include "app/widgets/toolwindows/CardFaceplateView.hpp"

class QLabel;
class QTimer;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QGridLayout;
class QStackedWidget;
class QButtonGroup;

namespace ferrow {

class CardHealthDB;
class CardDetailSheet;
class LedgerButton;
class QtMainQueue;
class Redraw;

// One card of the grid: its faceplate with the notes button; a click selects it.
class CardTile : public QWidget {
    Q_OBJECT
public:
    CardTile(CardHealthModel& model, const CardHealthModel::Item& item, int width, QWidget* parent);
    void update(const CardHealthModel::Item& item, int width, std::chrono::system_clock::time_point now);
    std::int64_t cardID() const { return item_.card.id; }
    LedgerButton* ledger() const { return ledger_; }
    CardFaceplateView* faceplate() const { return plate_; }

signals:
    void clicked(std::int64_t cardID);

protected:
    void mousePressEvent(class QMouseEvent* event) override;

private:
    CardHealthModel::Item item_;
    LedgerButton* ledger_;
    CardFaceplateView* plate_;
};

class CardHealthWindow : public QWidget {
    Q_OBJECT
public:
    // Over the application's model, which outlives the window.
    explicit CardHealthWindow(CardHealthModel& model, QWidget* parent = nullptr);
    // Over a model of its own on a main queue of its own, for the tests and
    // the pictures.
    explicit CardHealthWindow(CardHealthDB& db, QWidget* parent = nullptr,
                              CardHealthModel::Filter filter = CardHealthModel::Filter::cards);
    ~CardHealthWindow() override;

    // The content size for a main window of this size (or none).
    static QSize contentSize(std::optional<QSize> mainWindow);

    CardHealthModel& model() { return *model_; }
    void setNowSource(std::function<std::chrono::system_clock::time_point()> now);
    void setGlyphPainter(DroneGlyphPainter glyph) { glyph_ = std::move(glyph); }

    // For tests and pictures.
    QScrollArea* scroll() const { return scroll_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* olderButton() const { return older_; }
    QLineEdit* searchField() const { return search_; }
    CardTile* tile(std::int64_t cardID) const;
    std::vector<CardTile*> tiles() const;
    CardDetailSheet* sheet() const { return sheet_; }
    // What draws the window again after its model changed.
    const Redraw& redraw() const { return *redraw_; }
    // What reads the cards again while the window is shown.
    const QTimer& reloads() const { return *reloads_; }
    // Shows the detail sheet of a card (a click on its tile).
    CardDetailSheet* select(std::int64_t cardID, bool modal = true);
    void setFilter(CardHealthModel::Filter filter);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void render();
    void layoutTiles();

    // A model of its own (and its queue) or none.
    std::unique_ptr<QtMainQueue> queue_;
    std::unique_ptr<CardHealthModel> owned_;
    CardHealthModel* model_;
    // Deleted first when the window goes: its children write through the model.
    Redraw* redraw_ = nullptr;
    QTimer* reloads_ = nullptr;
    std::function<std::chrono::system_clock::time_point()> now_;
    DroneGlyphPainter glyph_;
    QButtonGroup* filterGroup_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* count_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;
    QPushButton* older_ = nullptr;
    std::map<std::int64_t, CardTile*> tiles_;
    std::vector<std::int64_t> order_;
    CardDetailSheet* sheet_ = nullptr;
    int tileWidth_ = 0;
};

}  // namespace ferrow
