#pragma once
// A question host over a model on virtual time, and a run thread that asks
// through the application's prompts: the test shows the question, answers it
// through the widgets (or lets the clock run out) and reads what the run got.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <future>
#include <memory>

#include "app/widgets/dialogs/RunDialogHost.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/owner/UIPrompts.hpp"
#include "app/base/VirtualQueue.hpp"
#include "support/Eventually.hpp"

namespace ferrow::test {

// One QApplication for the whole test program, made before the first test
// and destroyed after the last, before the program's static objects go.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Offscreen at scale 1 even where the runner's environment does not say so.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "1");
        static int argc = 0;
        app_ = std::make_unique<QApplication>(argc, nullptr);
        applyAppStyle(*app_, referenceBodyPoints);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
inline const bool qtEnvironmentRegistered = (::testing::AddGlobalTestEnvironment(new QtEnvironment), true);

inline void application() { (void)qtEnvironmentRegistered; }

struct QuestionHarness {
    VirtualQueue queue;
    AppModel model;
    std::unique_ptr<RunDialogHost> host;
    std::shared_ptr<UIPrompts> prompts;

    explicit QuestionHarness(AppModel::Hooks hooks = {}) : model(queue, false, std::move(hooks)) {
        application();
        host = std::make_unique<RunDialogHost>(model);
        host->show();
        prompts = std::make_shared<UIPrompts>(model, queue, nullptr, "lane");
        prompts->pollSeconds = 0.005;
    }
    ~QuestionHarness() {
        // Questions still open end with their defaults, so no run thread is left waiting.
        for (const auto& r : model.lanes().questions()) r->complete({});
    }

    // A run thread asks; returns once the host shows the question.
    template <class F>
    auto ask(F question) {
        auto answer = std::async(std::launch::async, [p = prompts, question] { return question(*p); });
        const std::size_t before = model.lanes().questions().size();
        EXPECT_TRUE(eventually([&] {
            queue.runReady();
            return model.lanes().questions().size() > before;
        }));
        host->sync();
        QApplication::processEvents();
        return answer;
    }

    // What the run thread got; the model then drops the request.
    template <class T>
    T answer(std::future<T>& future) {
        EXPECT_TRUE(eventually([&] {
            queue.runReady();
            return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        queue.runReady();
        host->sync();
        return future.get();
    }

    [[nodiscard]] bool answered() const { return host->request() && host->request()->isDone(); }

    template <class V>
    V* view() {
        return dynamic_cast<V*>(host->view());
    }
    template <class W = QPushButton>
    W* find(const char* name) {
        return host->view()->findChild<W*>(name);
    }
};

}  // namespace ferrow::test
