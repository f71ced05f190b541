#pragma once
// The card that shows the first question a run is waiting on: the question's
// view (built anew for each request), and under every question but the
// mission the count down to its default. Its width follows the kind; its tint
// is the brand's sky. The host never removes a request: the model does when
// the run has its answer. While the host exists, its countdowns end the
// questions that nobody answers (the model's own timer is switched off).
// It follows the model's questions as they change, and keeps a timer only
// while a question's countdown is on screen.

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "app/widgets/dialogs/Countdown.hpp"
#include "app/widgets/dialogs/FolderPick.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"
#include "app/base/Changed.hpp"

class QVBoxLayout;

namespace ferrow {

class AppModel;

class RunDialogHost : public QWidget {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // `clock` is the model's main-queue clock unless given.
    explicit RunDialogHost(AppModel& model, QWidget* parent = nullptr, Clock clock = {});
    // The model's own timer ends unanswered questions again.
    ~RunDialogHost() override;

    // Shows the model's first request: a new view when it is another request
    // than the one shown, nothing when none waits.
    void sync();
    // Redraws the countdowns (the timer does this every quarter second
    // while a question is shown).
    void tick();
    // The countdowns' timer runs (for tests).
    [[nodiscard]] bool ticking() const { return timer_.isActive(); }

    // The card's width for the kind, and the height its content needs there.
    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] const std::shared_ptr<DialogRequest>& request() const { return request_; }
    [[nodiscard]] QuestionView* view() const { return view_; }
    [[nodiscard]] Countdown* countdown() const { return countdown_; }
    // Where the keyboard goes when the card takes it: the question's first
    // field, or none (the card itself).
    [[nodiscard]] QWidget* focusTarget() const;

    // How the staging question chooses a folder (the desktop's dialog unless set).
    FolderPick chooseFolder;

signals:
    // Another request is shown, or none.
    void requestChanged();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QuestionView* makeView(const std::shared_ptr<DialogRequest>& request);

    AppModel& model_;
    Clock clock_;
    QVBoxLayout* stack_;
    std::shared_ptr<DialogRequest> request_;
    QuestionView* view_ = nullptr;
    Countdown* countdown_ = nullptr;
    QTimer timer_;
    QTimer follow_;
    Changed::Listening questions_;
};

}  // namespace ferrow
