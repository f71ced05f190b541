#pragma once
// The sheet over the Card Health window for one card: its faceplate and
// verdict, where its facts come from, the brand and card-type overrides, the
// hardware facts, notes, names, S.M.A.R.T. history, a read-speed sparkline,
// its sessions, and the actions to merge duplicates, forget the card and
// close. It reads the database afresh each time it is refreshed.

#include <QDialog>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

#include "app/models/CardHealthModel.hpp"
#include "foundation/Result.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ferrow {

class MergeCardsSheet;

// The small line chart of read speeds, oldest to newest.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(std::vector<double> values, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> values_;
};

class CardDetailSheet : public QDialog {
    Q_OBJECT
public:
    CardDetailSheet(CardHealthModel& model, QWidget* parent = nullptr);

    // Rebuilds from the model's selected card (after a reload).
    void refresh();
    void setNow(std::function<std::chrono::system_clock::time_point()> now) {
        now_ = std::move(now);
        shownItem_.reset();
    }

    // For tests: the controls.
    QPushButton* mergeButton() const { return merge_; }
    QComboBox* typeMenu() const { return type_; }
    // Forgets the card after the pilot confirmed it.
    void forgetConfirmed();
    // Shows the merge sheet; `modal` false for pictures and tests.
    MergeCardsSheet* openMerge(bool modal = true);

signals:
    void dismissed();

protected:
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveBrand();
    // Shows a failed write of the card history (without waiting); true when
    // the write succeeded.
    bool tellIfNotSaved(const Result<void>& saved);

    CardHealthModel& model_;
    std::function<std::chrono::system_clock::time_point()> now_;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* close_ = nullptr;
    QPushButton* merge_ = nullptr;
    QPushButton* forget_ = nullptr;
    QLineEdit* brand_ = nullptr;
    QComboBox* type_ = nullptr;
    MergeCardsSheet* mergeSheet_ = nullptr;
    std::string typeChoice_;
    QString brandText_;
    bool brandLoaded_ = false;
    std::int64_t shownID_ = 0;
    std::optional<CardHealthModel::Item> shownItem_;
    int shownDetails_ = -1;  // the model's detail reading shown
};

}  // namespace ferrow
