// The whole road of one question in a sandboxed application: an injected
// card's run asks the mission question, the pilot answers it through the
// question host, and the run's own log records the answer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/widgets/dialogs/MissionDialog.hpp"
#include "app/root/AppDelegate.hpp"
#include "app/widgets/shell/QtMainQueue.hpp"
#include "QuestionHarness.hpp"
#include "app/owner/SandboxPrefs.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"
#include "app/models/LanesModel.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the same variable. A variable that was not set is kept as
    // nullopt.
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // A variable that did not exist before is removed again, not set to an empty string, since
    // getenv tells the two apart.
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Joins the text of the .log files directly inside the folder, in whatever order the directory
// lists them. With the error code, a folder that does not exist yet gives an empty string and no
// exception, so a poll may start before the run has made its logs.
std::string runLogs(const fs::path& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".log") text += test::readFile(entry.path());
    }
    return text;
}

TEST(SandboxedRun, TheMissionQuestionIsAnsweredThroughTheHostAndTheRunLogShowsTheAnswer) {
    test::application();
    test::S3TestServer server({"footage"});
    test::TempFolder t;
    t.file("cards/CARD_A/DCIM/100MEDIA/DJI_0001.JPG", "picture of CARD_A");
    t.file("cards/CARD_A/DCIM/100MEDIA/DJI_0002.MP4", "clip of CARD_A");
    test::writeSandboxPrefs(t, server);
    // Declared before the queue, delegate and host, so they are built with these values in place
    // and are gone before the old ones return.
    const ScopedEnvironment env({{"FERROW_HOME", t.path().string()}, {"HOME", (t / "h").string()}});

    QObject context;
    QtMainQueue queue(&context);
    AppDelegate delegate(queue, LaunchOptions({"--inject-card=" + (t / "cards/CARD_A").string()}));
    RunDialogHost host(delegate.model());
    host.show();
    delegate.start(false);

    // The run waits out its start countdown, then asks.
    ASSERT_TRUE(test::eventually(
        [&] {
            // The test body occupies the main thread, so Qt events get their turn here, inside the
            // polled condition.
            QApplication::processEvents();
            // A cast from null gives null, so "no view yet" and "some other view" both keep the
            // poll going.
            return dynamic_cast<MissionDialog*>(host.view()) != nullptr;
        },
        120));
    auto* mission = dynamic_cast<MissionDialog*>(host.view());
    EXPECT_EQ(host.width(), 800);
    // A title is typed and then the abort button is pressed: a filled-in form must not turn the
    // refusal into a copy.
    QTest::keyClicks(mission->titleField, "Harbour survey");
    QTest::mouseClick(mission->abortButton, Qt::LeftButton);

    const fs::path logs = t / "Logs/ferrow";
    const std::string line = "Pilot chose \"No \u2014 eject now\" \u2014 nothing will be copied from CARD_A.";
    EXPECT_TRUE(test::eventually(
        [&] {
            QApplication::processEvents();
            // The line is searched for as a substring, so whatever the log writes around it does
            // not matter.
            return runLogs(logs).find(line) != std::string::npos;
        },
        60))
        << runLogs(logs);
    EXPECT_TRUE(test::eventually(
        [&] {
            QApplication::processEvents();
            return delegate.model().lanes().questions().empty() && host.view() == nullptr;
        },
        30))
        << "the model drops the answered question and the card leaves the screen";
    // The bucket folder is checked after the shutdown, when the run has had its chance to copy.
    // The callback keeps events flowing while shutdown waits.
    delegate.shutdown(30, [] { QApplication::processEvents(); });
    EXPECT_TRUE(test::filesBelow(t / "Application Support/ferrow/fake-bucket").empty()) << "nothing was copied";
}

}  // namespace
}  // namespace ferrow
