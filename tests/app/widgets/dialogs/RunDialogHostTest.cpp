// The question host over a model, with a run thread blocked in the
// application's prompts: every question answers the run with the value of a
// click, keys do only what each question binds, and a question nobody answers
// ends with its default when the host's count reaches 0.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <algorithm>
#include <functional>
#include <future>

#include "app/widgets/dialogs/AlreadyUploadedDialog.hpp"
#include "app/widgets/dialogs/MissionDialog.hpp"
#include "app/widgets/dialogs/NameCardDialog.hpp"
#include "app/widgets/dialogs/NameDeviceDialog.hpp"
#include "app/widgets/dialogs/NewSerialDialog.hpp"
#include "app/widgets/dialogs/StagingShortageDialog.hpp"
#include "QuestionHarness.hpp"
#include "support/TempFolder.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/StorageModel.hpp"

namespace ferrow {
namespace {

using test::QuestionHarness;

// The assertion leaves this helper alone, not the test that called it: a missing button is
// reported and the test runs on.
void click(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void key(QWidget* target, Qt::Key k) {
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, k);
}

// Runs a cleanup when the scope ends, however it ends.
class ScopeExit {
public:
    // The function runs in the destructor, so it also runs when a failed ASSERT returns from the
    // test early. It must not throw there, as that would end the program.
    explicit ScopeExit(std::function<void()> f) : f_(std::move(f)) {}
    // A copy would run the cleanup a second time.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { f_(); }

private:
    std::function<void()> f_;
};

// Reads the number out of the countdown text: after the prefix, stoi takes the digits and stops at
// the "s", so "No answer in 42s" gives 42. The mission question has no countdown label, so this
// must not be used while it is shown.
int shownCount(const QuestionHarness& h) {
    const std::string text = h.host->countdown()->text().toStdString();
    return std::stoi(text.substr(std::string("No answer in ").size()));
}

TEST(RunDialogHost, EveryKindGetsItsViewWidthAndCountdownAndNoButtonIsAutoDefault) {
    QuestionHarness h;
    SlowLinkRequest slow{"SD", 64, 1, "a", "b"};
    // The mission is the one wide view and the one without a countdown label; it counts down on
    // its Skip button instead, which lets the width stand for both below.
    const std::vector<std::pair<DialogRequest::Kind, int>> kinds = {
        {question::Mission{{{"make", "DJI"}}}, 800},
        {question::AlreadyUploaded{"A", 1}, 520},
        {question::NewSerial{"A", {"SN", "M", "DJI", {}, "", ""}}, 520},
        {question::Derivative{"A", {"/a/b.mp4", "x", {}}}, 520},
        {question::LargeCard{"A", 100, 50}, 520},
        {question::NameCard{}, 520},
        {question::NameDevice{}, 520},
        {question::SlowLink{slow}, 520},
        {question::StagingShortage{"A", 10, 1, {}}, 520},
    };
    for (const auto& [kind, width] : kinds) {
        // The request is made and presented directly, without a run thread, on the harness's
        // virtual clock.
        auto request = std::make_shared<DialogRequest>(kind, 300, [&] { return h.queue.now(); });
        h.model.present(request);
        h.host->sync();
        EXPECT_EQ(h.host->width(), width) << kind.index();
        EXPECT_EQ(h.host->countdown() != nullptr, width == 520) << kind.index();
        // An auto-default button in a Qt dialog is pressed by Return, which could answer a
        // question by accident. Keys must come from each view's own bindings.
        for (QPushButton* b : h.host->view()->findChildren<QPushButton*>()) {
            EXPECT_FALSE(b->autoDefault()) << kind.index() << " " << b->text().toStdString();
            EXPECT_FALSE(b->isDefault()) << kind.index() << " " << b->text().toStdString();
        }
        // Each request must go before the next is presented, since the host shows the front
        // question and would keep the old view.
        request->complete({});
        h.model.dismiss(request);
    }
    h.host->sync();
    EXPECT_EQ(h.host->view(), nullptr);
    EXPECT_FALSE(h.model.lanes().answerOnCountdown()) << "the host's countdown ends unanswered questions";
}

TEST(RunDialogHost, TheCountStartsWhenShownAndItsEndGivesTheDefault) {
    QuestionHarness h;
    h.queue.advance(0.2);  // the deadline lies 41.2 s after the moment it is shown
    auto run = h.ask([](UIPrompts& p) { return p.ask(question::AlreadyUploaded{"CARD_A", 3}, 41.2); });
    // Seconds are rounded up, so 41.2 reads 42 and a question with time left does not read 0.
    EXPECT_EQ(h.host->countdown()->text().toStdString(), "No answer in 42s \u2014 the default is used.");
    // 41.2 less 40.5 leaves 0.7 s, shown as 1; the further second below takes it past the end,
    // shown as 0.
    h.queue.advance(40.5);
    h.host->tick();
    EXPECT_EQ(shownCount(h), 1);
    EXPECT_FALSE(h.answered());
    h.queue.advance(1);
    h.host->tick();
    EXPECT_EQ(shownCount(h), 0);
    EXPECT_TRUE(h.answered()) << "the step from 1 to 0 answers with nothing";
    click(h.find("yes"));  // too late: the card stays mounted
    EXPECT_FALSE(h.answer(run));
}

TEST(RunDialogHost, ASandboxedRunsShortCountEndsTheQuestionEarly) {
    QuestionHarness h;
    // The 300 s asked for below shrink to 1 s. The limit is set before the question appears, so
    // its count starts with it.
    h.model.lanes().setCountdownSeconds(1);  // FERROW_QUESTION_SECONDS
    auto run = h.ask([](UIPrompts& p) { return p.ask(question::SlowLink{{"SD", 1, 0, "", ""}}, 300); });
    EXPECT_EQ(shownCount(h), 1);
    h.queue.advance(1);
    h.host->tick();
    EXPECT_EQ(h.answer(run), SlowLinkAnswer::continueOnce);
}

TEST(RunDialogHost, ASecondQuestionWaitsAndThenGetsItsFullTime) {
    QuestionHarness h;
    // The first question has used 20 of its 60 s when the second arrives, which leaves the 40
    // checked below. The second must not lose time while it waits behind.
    auto first = h.ask([](UIPrompts& p) { return p.ask(question::Derivative{"A", {"/x/a.mp4", "r", {}}}, 60); });
    h.queue.advance(20);
    h.host->tick();
    auto second = h.ask([](UIPrompts& p) { return p.ask(question::AlreadyUploaded{"B", 1}, 30); });
    EXPECT_EQ(h.host->view()->objectName(), "derivative") << "only the first question is shown";
    EXPECT_FALSE(h.model.lanes().questions().at(1)->shownAt()) << "its time has not started";
    EXPECT_EQ(shownCount(h), 40);
    key(h.host->view(), Qt::Key_Return);
    // Reading the answer also runs the queue and syncs the host, and that brings the second
    // question to the front.
    EXPECT_FALSE(h.answer(first));
    ASSERT_NE(h.view<AlreadyUploadedDialog>(), nullptr);
    EXPECT_EQ(shownCount(h), 30) << "the full time limit once it is shown";
    click(h.find("yes"));
    EXPECT_TRUE(h.answer(second));
}

// Steps the model and the host separately to open a gap between a question's count starting and
// its view being drawn. Harness calls that sync the host are avoided inside that gap, as they
// would close it.
TEST(RunDialogHost, TwoLanesQuestionsBothEndWithTheirDefaultsWhenTheHostDrawsLate) {
    // Two cards ask at once on a sandboxed run's 1 s count. The model starts a
    // question's count when it comes to the front; the host draws it on its
    // next timer tick, which on a busy main thread can come after the count
    // has run out. The question must still end, never wait unseen.
    struct Case {
        const char* name;
        // Whether the second question already waits behind the first, or arrives when no question
        // is left.
        bool secondAsksBeforeFirstGoes;
        double lateBy;  // how long after the second comes to the front the host draws
    };
    const std::vector<Case> cases = {
        {"queued, drawn in time", true, 0.5},
        {"queued, drawn after its count ran out", true, 1.5},
        {"asked after the first went, drawn after its count ran out", false, 1.5},
        {"queued, drawn long after", true, 40},
    };
    for (const Case& c : cases) {
        QuestionHarness h;
        h.model.lanes().setCountdownSeconds(1);  // FERROW_QUESTION_SECONDS
        // A second prompts object with its own lane key lets the test recognise this question in
        // the model's list.
        auto laneB = std::make_shared<UIPrompts>(h.model, h.queue, nullptr, "laneB");
        laneB->pollSeconds = 0.005;
        // Declared before the cleanup below and so destroyed after it. The destructor of a future
        // from std::async waits for its thread, which would hang the test if that question were
        // still open.
        std::future<std::optional<MissionAnswer>> first;
        std::future<std::optional<MissionAnswer>> second;
        // However the case ends, no run is left waiting on a question.
        const ScopeExit endRuns([&] {
            for (const auto& r : h.model.lanes().questions()) r->complete({});
            // A future is not valid once its value was taken, or when the second run was never
            // started; waiting on it would be undefined.
            for (auto* run : {&first, &second})
                if (run->valid()) run->wait();
        });
        first = h.ask([](UIPrompts& p) { return p.ask(question::Mission{{{"make", "DJI"}}}, 300); });
        // Does the work of the harness's ask() without its final sync, so the host does not learn
        // of the question yet.
        const auto askSecond = [&] {
            auto run = std::async(std::launch::async, [laneB] { return laneB->ask(question::Mission{{{"make", "DJI"}}}, 300); });
            EXPECT_TRUE(test::eventually([&] {
                h.queue.runReady();
                return std::any_of(h.model.lanes().questions().begin(), h.model.lanes().questions().end(),
                                   [](const auto& r) { return r->laneKey == "laneB"; });
            }));
            return run;
        };
        if (c.secondAsksBeforeFirstGoes) second = askSecond();
        // Uses up the 1 s count of the first question, and the tick makes the host end it with no
        // answer.
        h.queue.advance(1);
        h.host->tick();
        // The first run gets its default and takes its question away.
        ASSERT_TRUE(test::eventually([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            << c.name;
        EXPECT_FALSE(first.get()) << c.name;
        // Runs the first run's request to drop its question. A second one already waiting comes to
        // the front here and its count starts, still undrawn.
        h.queue.runReady();
        if (!c.secondAsksBeforeFirstGoes) second = askSecond();
        ASSERT_EQ(h.model.lanes().questions().size(), 1U) << c.name;
        EXPECT_TRUE(h.model.lanes().questions().front()->shownAt()) << c.name << ": its count has started";
        // With 0.5 the view is drawn with half a second left; with 1.5 or 40 the 1 s count is over
        // before the host has drawn anything.
        h.queue.advance(c.lateBy);
        h.host->sync();
        // The view must be built even for a count that has already run out.
        ASSERT_NE(h.view<MissionDialog>(), nullptr) << c.name;
        // Moves every case past its end, so that the next tick has to finish the question.
        h.queue.advance(1);
        h.host->tick();
        ASSERT_TRUE(
            test::eventually([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5))
            << c.name << ": the second lane's question never ended";
        // An empty optional is the default of a mission nobody answered, as opposed to an empty
        // mission from Skip.
        EXPECT_FALSE(second.get()) << c.name;
    }
}

TEST(RunDialogHost, YesNoQuestionsAnswerTheirButtonsAndNoKeyEverDeletes) {
    QuestionHarness h;
    const auto uploaded = [](UIPrompts& p) { return p.ask(question::AlreadyUploaded{"CARD_A", 3}, 300); };
    auto run = h.ask(uploaded);
    h.find("yes")->setFocus();
    // The key goes to the focused button, the view and the host window in turn, since a key may be
    // handled at any of these levels.
    key(h.find("yes"), Qt::Key_Return);
    key(h.host->view(), Qt::Key_Enter);
    key(h.host.get(), Qt::Key_Return);
    EXPECT_FALSE(h.answered()) << "no default button: Return answers nothing, not even on the focused Yes";
    key(h.find("yes"), Qt::Key_Escape);
    EXPECT_FALSE(h.answer(run)) << "Escape leaves the card mounted";
    // The earlier get() left the old future without a shared state, so assigning a new one does
    // not block.
    run = h.ask(uploaded);
    click(h.find("yes"));
    EXPECT_TRUE(h.answer(run));

    const auto derivative = [](UIPrompts& p) { return p.ask(question::Derivative{"CARD_A", {"/x/DCIM/clip.mp4", "r", {}}}, 300); };
    run = h.ask(derivative);
    // Focus sits on the button that deletes, the worst case for a stray Return: the view has to
    // take the key before the button does.
    h.find("delete")->setFocus();
    key(h.find("delete"), Qt::Key_Escape);
    EXPECT_FALSE(h.answered()) << "no Escape on this question";
    key(h.find("delete"), Qt::Key_Return);
    EXPECT_FALSE(h.answer(run)) << "Return catalogs normally, even from the focused Delete";
    run = h.ask(derivative);
    click(h.find("delete"));
    EXPECT_TRUE(h.answer(run));
    run = h.ask(derivative);
    // Exactly the time limit, with nothing left over: a count that reaches 0 has ended.
    h.queue.advance(300);
    h.host->tick();
    EXPECT_FALSE(h.answer(run)) << "unanswered: catalog normally";
}

TEST(RunDialogHost, TheMissionAnswersItsFieldsItsSkipItsAbortAndNothingAtTheEnd) {
    QuestionHarness h;
    const auto ask = [&](std::map<std::string, std::string> hint) {
        return h.ask([hint](UIPrompts& p) { return p.ask(question::Mission{hint}, 300); });
    };
    // The empty serial and faa hints add nothing to the keywords, not even a separator.
    auto run = ask({{"make", "DJI"}, {"model", "Avata 2"}, {"serial", ""}, {"faa", ""}});
    auto* mission = h.view<MissionDialog>();
    ASSERT_NE(mission, nullptr);
    // "Skip" keeps its access key as its count moves.
    EXPECT_EQ(mission->skipButton->text().toStdString(), "&Skip in 300s");
    EXPECT_EQ(mission->keywordsField->toPlainText().toStdString(), "DJI, Avata 2");
    // The caption follows the title with its outer spaces removed, while the title itself is
    // returned as typed.
    QTest::keyClicks(mission->titleField, " Dawn patrol ");
    EXPECT_EQ(mission->captionField->text().toStdString(), "Dawn patrol");
    // Emptied first so that the description holds just what is typed here.
    mission->descField->clear();
    QTest::keyClicks(mission->descField, "one");
    key(mission->descField, Qt::Key_Return);
    QTest::keyClicks(mission->descField, "two");
    key(mission->descField, Qt::Key_Escape);
    EXPECT_FALSE(h.answered()) << "Return in a text editor is a new line; Escape is not bound";
    QTest::keyClicks(mission->datesField, "2026-10-10");
    // In a one-line field Return sends the form, unlike in the description editor above.
    key(mission->datesField, Qt::Key_Return);
    std::optional<MissionAnswer> got = h.answer(run);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mission.title, " Dawn patrol ");
    EXPECT_EQ(got->mission.caption, "Dawn patrol");
    EXPECT_EQ(got->mission.description, "one\ntwo");
    EXPECT_EQ(got->shootDates, "2026-10-10");
    // Deleting after the upload is the setting when nobody touches the box; the run without
    // verification below starts with it off.
    EXPECT_TRUE(got->deleteAfterUpload);
    EXPECT_FALSE(got->ejectOnly);

    run = ask({{"verify_off", "1"}});
    mission = h.view<MissionDialog>();
    EXPECT_FALSE(mission->purgeBox->isChecked());
    // isVisibleTo asks whether the widget is hidden within the dialog, whatever the state of the
    // window around it.
    EXPECT_TRUE(mission->warning->isVisibleTo(mission));
    // Typed so that Skip has something to throw away.
    QTest::keyClicks(mission->titleField, "x");
    click(mission->skipButton);
    EXPECT_EQ(h.answer(run), std::optional<MissionAnswer>(MissionAnswer{})) << "skip sends an empty mission";

    run = ask({{"folder_card", "Trip"}});
    mission = h.view<MissionDialog>();
    EXPECT_FALSE(mission->purgeBox->isVisibleTo(mission));
    // Shown with its access key (Alt+C).
    EXPECT_EQ(mission->abortButton->text().toStdString(), "&Cancel \u2014 leave the folder");
    click(mission->abortButton);
    got = h.answer(run);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ejectOnly);
    // An abort still counts as empty: the answer carries no mission text, just the wish to eject.
    EXPECT_TRUE(got->isEmpty());

    run = ask({{"folder_card", "Trip"}});
    click(h.view<MissionDialog>()->continueButton);
    EXPECT_TRUE(h.answer(run)->deleteAfterUpload) << "a folder card is always cleared after a verified upload";

    run = ask({});
    // Half a second is left and rounds up to 1; the next half second brings the count to 0.
    h.queue.advance(299.5);
    h.host->tick();
    EXPECT_EQ(h.view<MissionDialog>()->skipButton->text().toStdString(), "&Skip in 1s");
    h.queue.advance(0.5);
    h.host->tick();
    EXPECT_EQ(h.answer(run), std::nullopt) << "the count's end answers nothing, not the skip answer";
}

TEST(RunDialogHost, StagingShortageUsesACandidateOrAChosenFolderOrCancels) {
    QuestionHarness h;
    std::vector<std::string> messages;
    // Stands in for the folder chooser: the first call acts like a cancelled dialog, later ones
    // pick a folder. The message and button text are kept for the check below.
    h.host->chooseFolder = [&](const FolderChoice& c) -> std::optional<std::string> {
        messages.push_back(c.message + " / " + c.confirm);
        return messages.size() == 1 ? std::nullopt : std::optional<std::string>("/Volumes/Shuttle");
    };
    const std::vector<StagingCandidate> two = {{"/media/a/ferrow-staging", "A", 250'000'000'000, false, "exfat"},
                                               {"/media/b/ferrow-staging", "B", 1, false, "vfat"}};
    auto run = h.ask([two](UIPrompts& p) { return p.ask(question::StagingShortage{"SD", 64'000'000'000, 1, two}, 60); });
    key(h.find<QComboBox>("stageOn"), Qt::Key_Return);
    EXPECT_EQ(h.answer(run), "/media/a/ferrow-staging") << "the first candidate, at once";

    run = h.ask([](UIPrompts& p) { return p.ask(question::StagingShortage{"SD", 64'000'000'000, 1, {}}, 60); });
    auto* dialog = h.view<StagingShortageDialog>();
    EXPECT_FALSE(dialog->pickerRow->isVisibleTo(dialog));
    EXPECT_FALSE(dialog->useButton->isEnabled());
    // With no candidate and no folder chosen there is nothing to use, so Return must leave the
    // question open.
    key(dialog, Qt::Key_Return);
    click(dialog->chooseButton);  // cancelled
    EXPECT_FALSE(dialog->useButton->isEnabled());
    click(dialog->chooseButton);
    EXPECT_FALSE(h.answered()) << "choosing a folder does not answer yet";
    // The size is given in units of 1024 cubed: 64,000,000,000 bytes make 59.6. Both openings of
    // the chooser must show the same text.
    EXPECT_EQ(messages, (std::vector<std::string>(2, "Choose a folder with enough free space for 59.6 GB. / Stage Here")));
    click(dialog->useButton);
    // The staging subfolder is added to the chosen folder, so the run gets a path of the same form
    // as the listed candidates.
    EXPECT_EQ(h.answer(run), "/Volumes/Shuttle/ferrow-staging");

    run = h.ask([two](UIPrompts& p) { return p.ask(question::StagingShortage{"SD", 1, 1, two}, 60); });
    key(h.host->view(), Qt::Key_Escape);
    EXPECT_EQ(h.answer(run), std::nullopt) << "Escape cancels the offload";
    run = h.ask([two](UIPrompts& p) { return p.ask(question::StagingShortage{"SD", 1, 1, two}, 60); });
    h.queue.advance(60);
    h.host->tick();
    EXPECT_EQ(h.answer(run), std::nullopt);
}

TEST(RunDialogHost, LargeCardAppliesTheChosenDriveBeforeItAnswers) {
    // These records are declared before the harness because the hooks refer to them, and so they
    // outlive it.
    std::vector<std::string> areas;
    int choosers = 0;
    AppModel::Hooks hooks;
    hooks.setStorageArea = [&](const std::optional<std::string>& f) { areas.push_back(f.value_or("internal")); };
    hooks.chooseStorageFolder = [&] { ++choosers; };
    QuestionHarness h(hooks);
    // Each entry pairs a label with its value: no value is the internal disk, a path is a drive,
    // and "__choose__" asks for the folder chooser.
    h.model.storage().showStagingMenu({{"Internal disk (default)", std::nullopt},
                                       {"Backup \u2014 250 GB free", "/media/backup"},
                                       {"Choose Folder\u2026", "__choose__"}},
                                      "Internal disk (default)");
    // The answer itself is of no interest, so the run returns true merely to show that its
    // question ended.
    auto run = h.ask([](UIPrompts& p) {
        (void)p.ask(question::LargeCard{"SD_BIG", 512, 100}, question::LargeCard::timeoutSec);
        return true;
    });
    auto* picker = h.find<QComboBox>("cacheDrive");
    EXPECT_EQ(picker->currentIndex(), 0) << "starts on the drive in use";
    key(picker, Qt::Key_Return);
    key(picker, Qt::Key_Escape);
    EXPECT_FALSE(h.answered()) << "no key is bound";
    picker->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt sends for a user's pick, so
    // the test sends it itself.
    emit picker->activated(1);
    click(h.find("continue"));
    h.answer(run);
    EXPECT_EQ(areas, std::vector<std::string>{"/media/backup"});
    EXPECT_EQ(h.model.storage().stagingSelection(), "Backup \u2014 250 GB free");

    run = h.ask([](UIPrompts& p) {
        (void)p.ask(question::LargeCard{"SD_BIG", 512, 100}, question::LargeCard::timeoutSec);
        return true;
    });
    picker = h.find<QComboBox>("cacheDrive");
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    click(h.find("continue"));
    h.answer(run);
    EXPECT_EQ(choosers, 1) << "the storage-folder chooser opens, and the question is answered";
    // Picking the chooser entry sets no storage area, so the one recorded area is still that of
    // the first question.
    EXPECT_EQ(areas.size(), 1u);
}

TEST(RunDialogHost, NewCameraRegistersOnlyAValidEntryAndBindsNoKey) {
    QuestionHarness h;
    test::TempFolder support;
    // A new, empty support folder, so nothing registered on the machine can affect the proposed
    // unit number, checked as 1 below.
    h.model.usePaths({.support = support.path()});
    const NewSerialEvidence evidence{"1581F6Z", "Avata 2", "DJI", {"DJI_0001.MP4"}, "fpv", "exif"};
    auto run = h.ask([evidence](UIPrompts& p) { return p.ask(question::NewSerial{"SD_X", evidence}, 300); });
    auto* dialog = h.view<NewSerialDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->laneBox->currentText().toStdString(), "fpv");
    EXPECT_EQ(dialog->fleetField->text().toStdString(), "1");
    QTest::keyClicks(dialog->descField, "Avata 2 (FA3)");
    // The field may hold a proposed code; it is cleared so that what is typed stands alone.
    dialog->codeField->clear();
    QTest::keyClicks(dialog->codeField, "AB1");
    click(dialog->registerButton);
    EXPECT_EQ(dialog->error->text().toStdString(), "Shortcode must be 2-6 lowercase alphanumeric characters.");
    // The error is on view at this point, and neither key may register the entry or skip the
    // question.
    key(dialog->codeField, Qt::Key_Return);
    key(dialog->codeField, Qt::Key_Escape);
    EXPECT_FALSE(h.answered());
    dialog->codeField->clear();
    QTest::keyClicks(dialog->codeField, "ab1");
    dialog->fleetField->clear();
    // The number stays text, so its leading zeros must reach the answer unchanged.
    QTest::keyClicks(dialog->fleetField, "007");
    click(dialog->registerButton);
    EXPECT_EQ(h.answer(run),
              NewSerialAnswer(NewSerialRegister{{"1581F6Z", "ab1", "007", "Avata 2 (FA3)", "fpv", "Avata 2", "DJI"}}));

    run = h.ask([evidence](UIPrompts& p) { return p.ask(question::NewSerial{"SD_X", evidence}, 300); });
    click(h.find("skip"));
    // The reason tells a deliberate skip from a count that ran out, which gives "timeout" below.
    EXPECT_EQ(h.answer(run), NewSerialAnswer(NewSerialSkip{"skipped"}));
    run = h.ask([evidence](UIPrompts& p) { return p.ask(question::NewSerial{"SD_X", evidence}, 300); });
    h.queue.advance(300);
    h.host->tick();
    EXPECT_EQ(h.answer(run), NewSerialAnswer(NewSerialSkip{"timeout"}));
}

TEST(RunDialogHost, CardNamingRenamesOnlyAValidNameAndEscapeSkips) {
    QuestionHarness h;
    NameCardRequest info;
    info.currentLabel = "Untitled";
    // The proposal spells TF128_A3S.2, from the kind, the size, the code and the unit. That is 11
    // characters, just at the limit.
    info.proposal = {CardNaming::Kind::tf, "128", "A3S", 2, std::string("exfat")};
    info.codes = {{"a3s", "Air 3S", "A3S"}};
    const auto ask = [&] { return h.ask([info](UIPrompts& p) { return p.ask(question::NameCard{info}, 300); }); };
    auto run = ask();
    key(h.find<QComboBox>("kind"), Qt::Key_Return);
    EXPECT_EQ(h.answer(run), NameCardAnswer(NameCardRename{"TF128_A3S.2"}));

    run = ask();
    auto* dialog = h.view<NameCardDialog>();
    // A two-digit unit makes the name TF128_A3S.12, 12 characters where 11 are allowed, which
    // disables renaming.
    dialog->unitBox->setValue(12);
    EXPECT_EQ(dialog->counter->text().toStdString(), "12/11");
    EXPECT_FALSE(dialog->renameButton->isEnabled());
    key(dialog->unitBox, Qt::Key_Return);
    EXPECT_FALSE(h.answered()) << "Return never renames to a name with problems";
    key(dialog->unitBox, Qt::Key_Escape);
    EXPECT_EQ(h.answer(run), NameCardAnswer(NameCardSkipOnce{}));

    run = ask();
    click(h.find("never"));
    EXPECT_EQ(h.answer(run), NameCardAnswer(NameCardNever{}));
}

TEST(RunDialogHost, DeviceNamingUsesThePickedPlaceInTheList) {
    QuestionHarness h;
    // Both known units share the code ggl3 and the number 1 and differ in nickname alone, so a
    // lookup by code and number could return the wrong one. The last entry is the proposed new
    // unit, number 2.
    NameDeviceRequest info{"SD_G", "DJI Goggles 3", "No serial.", {{"ggl3", 1, "Red"}, {"ggl3", 1, "Blue"}},
                           {"ggl3", 2, ""}};
    const auto ask = [&] { return h.ask([info](UIPrompts& p) { return p.ask(question::NameDevice{info}, 300); }); };
    auto run = ask();
    auto* dialog = h.view<NameDeviceDialog>();
    // Place 0 is the new unit, so Red is at 1 and Blue at 2.
    dialog->picker->setCurrentIndex(2);
    emit dialog->picker->activated(2);
    EXPECT_FALSE(dialog->newUnitRows->isVisibleTo(dialog));
    EXPECT_EQ(dialog->preview->text().toStdString(), "DJI Goggles 3 #1 \u2014 Blue");
    key(dialog->picker, Qt::Key_Return);
    EXPECT_EQ(h.answer(run), NameDeviceAnswer(NameDeviceUse{{"ggl3", 1, "Blue"}}));

    run = ask();
    dialog = h.view<NameDeviceDialog>();
    // With the picker left alone the new unit is used, and its nickname loses the outer spaces.
    QTest::keyClicks(dialog->nicknameField, "  Spare ");
    key(dialog->nicknameField, Qt::Key_Return);
    EXPECT_EQ(h.answer(run), NameDeviceAnswer(NameDeviceUse{{"ggl3", 2, "Spare"}}));

    run = ask();
    key(h.view<NameDeviceDialog>()->picker, Qt::Key_Escape);
    EXPECT_EQ(h.answer(run), NameDeviceAnswer(NameDeviceSkipOnce{}));
}

TEST(RunDialogHost, SlowLinkReturnChoosesTheReaderAndOnlyClicksContinue) {
    QuestionHarness h;
    const SlowLinkRequest info{"SD_AV", 128, 0, "", ""};
    const auto ask = [&] { return h.ask([info](UIPrompts& p) { return p.ask(question::SlowLink{info}, 300); }); };
    auto run = ask();
    EXPECT_FALSE(h.find<QWidget>("comparison")->isVisibleTo(h.host->view())) << "no count, no comparison";
    key(h.host->view(), Qt::Key_Escape);
    EXPECT_FALSE(h.answered()) << "no cancel key";
    // Focus is on Continue, yet Return must still choose the reader: going on over the slow link
    // takes a click.
    h.find("continue")->setFocus();
    key(h.find("continue"), Qt::Key_Return);
    EXPECT_EQ(h.answer(run), SlowLinkAnswer::useReader);
    for (const auto& [button, expected] : std::vector<std::pair<const char*, SlowLinkAnswer>>{
             {"continue", SlowLinkAnswer::continueOnce}, {"never", SlowLinkAnswer::continueNever}}) {
        run = ask();
        click(h.find(button));
        EXPECT_EQ(h.answer(run), expected) << button;
    }
    // An unanswered question continues this once, unlike Return, so a run without anybody present
    // is not stopped.
    run = ask();
    h.queue.advance(300);
    h.host->tick();
    EXPECT_EQ(h.answer(run), SlowLinkAnswer::continueOnce);
}

}  // namespace
}  // namespace ferrow
