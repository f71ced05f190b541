#pragma once
// What every question view of a run shares: the request it answers (once;
// only the first answer counts), the buttons that Return and Escape press
// where the question binds them, and a stack of rows, leading, spacing 8.

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <memory>

#include "app/base/DialogRequest.hpp"

namespace ferrow {

class QuestionView : public QWidget {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit QuestionView(std::shared_ptr<DialogRequest> request, QWidget* parent = nullptr);

    [[nodiscard]] const std::shared_ptr<DialogRequest>& request() const { return request_; }
    // A redraw of the question's own count (only the mission question has
    // one): `deadline` is when its default is taken.
    virtual void tick(TimePoint now, TimePoint deadline);

    // Return or Escape presses its bound button (when enabled); true when
    // the key is bound here.
    bool pressKey(QKeyEvent* event);
    // The key is one that pressKey presses a button for.
    [[nodiscard]] bool bindsKey(const QKeyEvent* event) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

    std::shared_ptr<DialogRequest> request_;
    QVBoxLayout* stack_;
    // The buttons bound to Return and Escape; none where the question binds none.
    QPushButton* returnButton_ = nullptr;
    QPushButton* escapeButton_ = nullptr;
};

// The view of one question of the list: it answers with that question's
// own Answer type, and with nothing else.
template <Question Q>
class QuestionViewOf : public QuestionView {
public:
    using QuestionView::QuestionView;

protected:
    void answer(typename Q::Answer value) { request_->complete<Q>(std::move(value)); }
};

}  // namespace ferrow
