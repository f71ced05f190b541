/*
 * Shows the seconds left and completes the request when the count runs out; it has no timer of its
 * own and moves only when tick() is called.
 */
#include "app/widgets/dialogs/Countdown.hpp"

#include "app/widgets/dialogs/QuestionStyle.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"

namespace ferrow {

Countdown::Countdown(std::shared_ptr<DialogRequest> request, QWidget* parent)
    : QLabel(parent), request_(std::move(request)) {
    setObjectName("countdown");
    setFont(appFont(Theme::TextStyle::caption));
    QuestionStyle::setColour(this, Theme::system::secondaryText);
}

void Countdown::tick(CountdownState::TimePoint now, CountdownState::TimePoint deadline) {
    const int n = CountdownState::secondsLeft(deadline, now);
    setText(QString::fromStdString(CountdownState::text(n)));
    // The text is already set when the request completes.
    if (state_.step(n)) request_->complete({});
}

}  // namespace ferrow
