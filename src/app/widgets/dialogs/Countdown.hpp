#pragma once
// The line under a question that counts down to its default: "No answer in
// 42s — the default is used." When the count steps to 0 the question is
// answered with nothing, which the run turns into the question's default.

#include <QLabel>

#include <memory>

#include "app/views/dialogs/CountdownState.hpp"

namespace ferrow {

class Countdown : public QLabel {
public:
    explicit Countdown(std::shared_ptr<DialogRequest> request, QWidget* parent = nullptr);

    // A redraw at `now` for a question whose default is taken at `deadline`.
    void tick(CountdownState::TimePoint now, CountdownState::TimePoint deadline);

private:
    std::shared_ptr<DialogRequest> request_;
    CountdownState state_;
};

}  // namespace ferrow
