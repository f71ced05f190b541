#pragma once
// Where a question's view is made: the model it may read, the host it sits
// in, and how it picks a folder. Each question's view header declares a
// makeQuestionView overload for its question; the host picks it by the
// request's kind.

#include "app/widgets/dialogs/FolderPick.hpp"

class QWidget;

namespace ferrow {

class AppModel;

struct QuestionHome {
    AppModel& model;
    QWidget* host;
    FolderPick chooseFolder;
};

}  // namespace ferrow
