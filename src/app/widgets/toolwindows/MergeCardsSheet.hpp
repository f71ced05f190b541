#pragma once
// Folds duplicate entries of one physical card into the card whose detail
// sheet is open: the database offers the candidates, the pilot ticks them,
// and a refusal is shown in orange with the ticks left in place.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <set>

#include "cards/health/CardRecord.hpp"

class QLabel;
class QPushButton;
class QCheckBox;

namespace ferrow {

class CardHealthModel;

class MergeCardsSheet : public QDialog {
    Q_OBJECT
public:
    // `finished` gets the surviving card's id: the card's own on Cancel.
    MergeCardsSheet(CardHealthModel& model, const CardRecord& card, std::function<void(std::int64_t)> finished,
                    QWidget* parent = nullptr);

    std::vector<QCheckBox*> boxes() const;
    QPushButton* mergeButton() const { return merge_; }
    QLabel* message() const { return message_; }
    void merge();
    void cancel();

private:
    void updateButton();

    CardHealthModel& model_;
    CardRecord card_;
    std::function<void(std::int64_t)> finished_;
    std::set<std::int64_t> picked_;
    QPushButton* merge_ = nullptr;
    QLabel* message_ = nullptr;
    std::vector<std::pair<std::int64_t, QCheckBox*>> boxes_;
};

}  // namespace ferrow
