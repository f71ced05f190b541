/*
 * One test decides both answers, whether the kind holds a Mission, so a newly added kind gets the
 * narrow card and the countdown line.
 */
#include "app/views/dialogs/QuestionLayout.hpp"

namespace ferrow {

int QuestionLayout::width(const DialogRequest::Kind& kind) {
    return std::holds_alternative<question::Mission>(kind) ? missionWidth : otherWidth;
}

bool QuestionLayout::showsCountdown(const DialogRequest::Kind& kind) {
    return !std::holds_alternative<question::Mission>(kind);
}

}  // namespace ferrow
