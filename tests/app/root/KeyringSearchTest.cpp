// The launch outside a sandbox looks for the keyring in the background: a
// Secret Service that is slow to answer holds neither the launch nor the
// window, the secrets asked for meanwhile wait for the store it settles on,
// and the log says where secrets are kept only once that is known.

#include <gtest/gtest.h>

#include <QApplication>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/root/AppDelegate.hpp"
#include "app/widgets/shell/QtMainQueue.hpp"
#include "destinations/S3Keychain.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/Environment.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

QApplication& keyringSearchApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 0;
    static QApplication instance(argc, nullptr);
    return instance;
}

// A keyring search that answers only when the test lets it: it then finds
// the private file `file`.
struct HeldSearch {
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false;
    bool answer = false;

    // Holds the search by a shared pointer: its thread may outlive the test.
    static AppDelegate::SecretProbe probe(std::shared_ptr<HeldSearch> held, fs::path file) {
        return [held, file](const fs::path&) -> std::unique_ptr<SecretStore> {
            std::unique_lock guard(held->lock);
            held->asked = true;
            held->changed.notify_all();
            // Bounded, so a launch that waits for the search fails the test
            // rather than hanging it.
            held->changed.wait_for(guard, std::chrono::seconds(20), [&] { return held->answer; });
            return std::make_unique<FileSecretStore>(file);
        };
    }
    bool wasAsked() {
        std::lock_guard guard(lock);
        return asked;
    }
    void release() {
        {
            std::lock_guard guard(lock);
            answer = true;
        }
        changed.notify_all();
    }
};

std::optional<std::size_t> lineIndex(const AppModel& model, const std::string& part) {
    const auto& lines = model.log().lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.find(part) != std::string::npos) return i;
    }
    return std::nullopt;
}

TEST(KeyringSearch, TheLaunchGoesOnWhileTheKeyringIsSoughtAndSecretsWaitForTheStoreFound) {
    keyringSearchApp();
    test::TempFolder t;
    const test::ScopedVariables env({{"FERROW_HOME", std::nullopt},
                                     {"HOME", (t / "h").string()},
                                     {"XDG_DATA_HOME", (t / "h/data").string()},
                                     {"XDG_CONFIG_HOME", (t / "h/config").string()},
                                     {"XDG_STATE_HOME", (t / "h/state").string()}});
    const fs::path found = t / "found/secrets.json";
    {
        FileSecretStore store(found);
        ASSERT_TRUE(S3Keychain::set(store, "AK1", "stored"));
    }
    auto search = std::make_shared<HeldSearch>();
    // However the test ends, the search returns, so its thread can end.
    struct Release {
        std::shared_ptr<HeldSearch> search;
        ~Release() { search->release(); }
    } release{search};

    QObject context;
    QtMainQueue queue(&context);
    // Demo mode: the databases stay in memory, and nothing is installed.
    AppDelegate delegate(queue, LaunchOptions({"--demo"}), HeldSearch::probe(search, found));
    // Built, its window up and start-up done while the search has not answered.
    delegate.buildWindow();
    delegate.start(true);
    delegate.model().window().showWindow();
    ASSERT_TRUE(test::eventually([&] { return search->wasAsked(); }));
    EXPECT_TRUE(delegate.window()->isVisible());
    QCoreApplication::processEvents();
    const AppModel& model = delegate.model();
    ASSERT_TRUE(lineIndex(model, "Tools — rsync: "));
    EXPECT_FALSE(lineIndex(model, "No keyring is running")) << "said before the search answered";

    // The sheet's reads and the runs' lookups are made off the main thread:
    // asked now, they wait for the store found and never use another.
    const std::shared_ptr<SecretStore> secrets = model.secrets();
    ASSERT_TRUE(secrets);
    EXPECT_EQ(secrets->where().kind, SecretPlace::Kind::checking);
    auto read = std::async(std::launch::async, [secrets] { return S3Keychain::get(*secrets, "AK1"); });
    auto stored = std::async(std::launch::async, [secrets] { return S3Keychain::set(*secrets, "AK2", "new"); });
    search->release();
    EXPECT_EQ(read.get(), std::optional<std::string>("stored"));
    EXPECT_TRUE(stored.get());
    FileSecretStore foundStore(found);
    EXPECT_EQ(S3Keychain::get(foundStore, "AK2"), std::optional<std::string>("new"));
    EXPECT_FALSE(fs::exists(model.paths().support / "secrets.json")) << "nothing went to the fallback file";
    EXPECT_EQ(secrets->where(), (SecretPlace{SecretPlace::Kind::privateFile, found}));

    // The line comes with the search's answer, after the start-up lines.
    ASSERT_TRUE(test::eventually([&] {
        QCoreApplication::processEvents();
        return lineIndex(model, "No keyring is running").has_value();
    }));
    const std::string& said = model.log().lines()[*lineIndex(model, "No keyring is running")].text;
    EXPECT_TRUE(said.ends_with("] No keyring is running: destination secrets are kept in the private file " +
                               found.string() + " (readable only by you)."))
        << said;
    EXPECT_GT(*lineIndex(model, "No keyring is running"), *lineIndex(model, "Tools — rsync: "));
}

}  // namespace
}  // namespace ferrow
