#pragma once
// How the question card is laid out for a kind of question: its width, and
// whether the countdown line stands under the question (the mission
// question carries its count on its own skip button).

#include "app/base/DialogRequest.hpp"

namespace ferrow {

struct QuestionLayout {
    static constexpr int padding = 18;
    static constexpr int spacing = 8;
    static constexpr int missionWidth = 800;
    static constexpr int otherWidth = 520;

    [[nodiscard]] static int width(const DialogRequest::Kind& kind);
    [[nodiscard]] static bool showsCountdown(const DialogRequest::Kind& kind);
};

}  // namespace ferrow
