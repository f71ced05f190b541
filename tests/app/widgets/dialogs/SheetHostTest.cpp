// The sheet host and the destination sheet as widgets, offscreen: which view
// shows at which width, that a sheet's completion runs once, and the
// destination sheet's buttons with a real folder check on the thread pool.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/widgets/dialogs/FirstRunHost.hpp"
#include "app/widgets/dialogs/FolderChooser.hpp"
#include "app/widgets/dialogs/UploadDestinationDialog.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/base/VirtualQueue.hpp"
#include "destinations/S3Keychain.hpp"
#include "destinations/UploadConfig.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"
#include "QuestionHarness.hpp"

namespace ferrow {
namespace {

// The one QApplication of this test program comes from QuestionHarness.hpp.
[[maybe_unused]] const bool kQt = test::qtEnvironmentRegistered;

// Deletes the views a change of sheet or tab left for deletion.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Polls like test::eventually but handles pending Qt events before each look, so timers, signals
// and posted calls can make the condition come true.
bool eventually(const std::function<bool()>& condition) {
    return test::eventually([&] {
        QApplication::processEvents();
        return condition();
    });
}

// An app model with its own support folder on a virtual-time main queue and
// a private file secret store (never the machine's keyring), with what its
// sheets completed.
struct Fixture {
    // Members are destroyed in reverse order, so the folder and the queue outlive the model that
    // uses them.
    test::TempFolder home;
    test::VirtualQueue queue;
    AppModel model{queue, false};
    std::shared_ptr<FileSecretStore> store = std::make_shared<FileSecretStore>(home / "secrets.json");
    std::vector<std::string> done;

    Fixture() {
        // The support folder is set before a test touches the preferences, so what a test saves
        // lands in the temporary folder.
        model.usePaths({.support = home.path()});
        model.useSecrets(store);
    }
};

// Finds a named widget below root, or null. Pending deletions run first: a view that was replaced
// but not yet deleted could otherwise be found under the same name. That also means pointers into
// a replaced view may dangle after this call.
template <class W>
W* child(QWidget& root, const char* name) {
    settle();
    return root.findChild<W*>(name);
}

TEST(FirstRunHost, EachSheetAtItsWidthAndAPlainSheetForOneWithoutAView) {
    Fixture f;
    FirstRunHost host(f.model);
    // Counts how often the host asks for the view, which tells a kept view from a rebuilt one.
    int built = 0;
    host.setView("lanes", [&](const FirstRunDialog&) {
        ++built;
        auto* view = new QLabel("lanes view");
        view->setObjectName("lanesView");
        return view;
    });
    EXPECT_EQ(host.view(), nullptr);

    f.model.sheets().open(FirstRunSheet::LaneVerify{true}, nullptr);
    host.refresh();
    EXPECT_EQ(host.width(), 640);
    EXPECT_NE(child<QLabel>(host, "lanesView"), nullptr);
    host.refresh();
    EXPECT_EQ(built, 1);  // the same presentation keeps its view
    // The sheet value is the same as before, so the count can rise to 2 only if the host goes by
    // the presentation and not by comparing sheets.
    f.model.sheets().open(FirstRunSheet::LaneVerify{true}, nullptr);
    host.refresh();
    EXPECT_EQ(built, 2);  // presented again: a fresh view

    // No view was registered for this sheet, so the host falls back to a plain one with a label
    // and a "close" button.
    f.model.sheets().open(FirstRunSheet::TimeSlate{}, [&] { f.done.push_back("slate"); });
    host.refresh();
    EXPECT_EQ(host.width(), 720);
    auto* close = child<QPushButton>(host, "close");
    ASSERT_NE(close, nullptr);
    EXPECT_NE(host.findChild<QLabel*>(), nullptr);
    close->click();
    // The pointer is still usable here because the closed view is deleted later, not during the
    // click. A child() call between the two clicks would run that deletion first.
    close->click();  // a second click runs nothing
    EXPECT_EQ(f.done, std::vector<std::string>{"slate"});
    EXPECT_FALSE(f.model.sheets().shown());
    EXPECT_EQ(host.view(), nullptr);
}

// The completion of the first sheet opens the second from inside the close. The host has to end up
// showing the new sheet, not clear it as part of closing the old one.
TEST(FirstRunHost, AContinuationThatPresentsTheNextSheet) {
    Fixture f;
    FirstRunHost host(f.model);
    std::vector<bool> shown;
    QObject::connect(&host, &FirstRunHost::shownChanged, [&](bool on) { shown.push_back(on); });
    f.model.sheets().open(FirstRunSheet::About{}, [&] {
        f.done.push_back("about");
        f.model.sheets().open(FirstRunSheet::Delivery{}, [&] { f.done.push_back("delivery"); });
    });
    ASSERT_TRUE(eventually([&] { return host.view() != nullptr; }));  // the host follows the model itself
    child<QPushButton>(host, "close")->click();
    // The first close has run the first completion alone; the second sheet's completion waits for
    // its own close.
    EXPECT_EQ(f.done, std::vector<std::string>{"about"});
    EXPECT_TRUE(std::holds_alternative<FirstRunSheet::Delivery>(*f.model.sheets().shown()));
    ASSERT_NE(host.view(), nullptr);
    child<QPushButton>(host, "close")->click();
    EXPECT_EQ(f.done, (std::vector<std::string>{"about", "delivery"}));
    // One signal for each sheet that opens and one when none is left: About gives true, Delivery
    // gives true, the last close gives false. There is no false between the two sheets.
    EXPECT_EQ(shown, (std::vector<bool>{true, true, false}));
}

// Stands in for the system folder dialog: it returns the preset answer at once, and nullopt plays
// a cancelled dialog.
class PickedFolder : public FolderChooser {
public:
    std::optional<std::string> answer;
    std::optional<std::string> chooseFolder(QWidget*, const QString&, const QString&) override { return answer; }
};

// Follows one dialog from an empty choice through a cancelled chooser, a dropped check, a passed
// check and an edit to the final save, so each step relies on the state the one before left
// behind.
TEST(UploadDestinationDialog, ChooseCheckAndSaveAFolder) {
    Fixture f;
    FirstRunHost host(f.model);
    auto chooser = std::make_shared<PickedFolder>();
    UploadDestinationDialog::Services services;
    services.tools.rclone = [] { return std::optional<std::string>(); };
    services.chooser = chooser;
    // Installed before the host is refreshed, so the host can build this dialog for the
    // destination sheet.
    UploadDestinationDialog::install(host, f.model, services);
    f.model.sheets().open(FirstRunSheet::Destination{"dest_flag"}, [&] { f.done.push_back("closed"); });
    host.refresh();
    auto* dialog = host.findChild<UploadDestinationDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The comma expression first runs what is ready on the virtual queue and then gives the
    // condition. Without runReady a result handed to that queue would stay there and the poll
    // would time out.
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), !dialog->sheet().loading(); }));
    // The sheet's width: 520, the tabs sharing it (a title short of room
    // shrinks, then is cut): the tabs never widen the sheet.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(host.width(), 520);
    EXPECT_GE(host.width(), dialog->minimumSizeHint().width() + 44);
    int tabs = 0;
    for (const auto* tab : dialog->findChildren<QAbstractButton*>()) {
        if (!tab->objectName().startsWith("tab-")) continue;
        ++tabs;
        // A minimum below the preferred width is what lets a tab shrink when the row is short of
        // room.
        EXPECT_LT(tab->minimumSizeHint().width(), tab->sizeHint().width()) << tab->objectName().toStdString();
    }
    // Without this, the loop above would pass even if no tab had been found.
    EXPECT_GT(tabs, 0);
    auto* save = child<QPushButton>(*dialog, "save");
    // isVisibleTo asks whether the button would show if the dialog did, so the answer does not
    // depend on the host being on screen.
    EXPECT_FALSE(save->isVisibleTo(dialog));  // nothing chosen: only "Cancel"

    // The check button is looked up after the tab change, because the form and its widgets belong
    // to the chosen tab.
    child<QAbstractButton>(*dialog, "tab-nas")->click();
    auto* check = child<QPushButton>(*dialog, "test");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), "Check Folder");
    EXPECT_FALSE(check->isEnabled());
    chooser->answer.reset();
    child<QPushButton>(*dialog, "chooseFolder")->click();  // cancelled: nothing changes
    EXPECT_EQ(child<QLineEdit>(*dialog, "folder")->text(), "");
    chooser->answer = f.home.folder("footage").string();
    child<QPushButton>(*dialog, "chooseFolder")->click();
    EXPECT_EQ(child<QLineEdit>(*dialog, "folder")->text().toStdString(), *chooser->answer);

    // A check whose folder is edited before its outcome arrives counts for nothing.
    check->click();
    EXPECT_EQ(check->text(), "Checking…");
    // The text ends as it began, for example "/x", "/x/", "/x". The running check is dropped all
    // the same, so it is the act of editing that counts and not a comparison of the text. Waiting
    // for testing() to end and then finding tested() false shows this.
    dialog->edit("folder", *chooser->answer + "/");
    dialog->edit("folder", *chooser->answer);
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), !dialog->sheet().testing(); }));
    EXPECT_FALSE(dialog->sheet().tested());
    EXPECT_EQ(child<QLabel>(*dialog, "result")->text(), "");

    // The same folder without an edit in between now passes, so the result dropped above was not a
    // failure of the folder.
    check->click();
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), dialog->sheet().tested(); }));
    EXPECT_TRUE(child<QLabel>(*dialog, "result")->text().startsWith("Ready — "));
    EXPECT_TRUE(save->isEnabled());
    // Moves the cursor to the end without selecting, so the typed slash is appended and replaces
    // nothing.
    child<QLineEdit>(*dialog, "folder")->end(false);
    QTest::keyClicks(child<QLineEdit>(*dialog, "folder"), "/");  // typing after the check disables saving
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(child<QLabel>(*dialog, "result")->text(), "");
    check->click();
    // Saving was disabled by the edit, so its return means that the check has passed for the new
    // text.
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), save->isEnabled(); }));
    save->click();
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), !f.done.empty(); }));

    EXPECT_EQ(f.done, std::vector<std::string>{"closed"});
    // Read back from the store: the folder keeps the typed slash, and the name handed over with
    // the sheet, "dest_flag", has become a true entry.
    const JSONObject prefs = f.model.prefs().store().load();
    EXPECT_EQ(prefs.getString("upload_method"), "local_folder");
    EXPECT_EQ(prefs.getString("local_folder"), *chooser->answer + "/");
    EXPECT_EQ(prefs.getBool("dest_flag"), true);
    // The dialog is deleted some time after the completion has run, so its absence is polled for.
    ASSERT_TRUE(eventually([&] { return host.findChild<UploadDestinationDialog*>() == nullptr; }));
}

// The stored form is checked in one dialog and the demo choice in a second, both over the same
// model.
TEST(UploadDestinationDialog, TheDemoChoiceAndAStoredDestinationWithItsSecret) {
    Fixture f;
    EXPECT_TRUE(f.model.prefs().store().save(parseJSONObject(R"({"upload_method":"s3_custom","s3":{"endpoint":"http://127.0.0.1:9",
        "bucket":"footage","access_key":"AK"}})").value()));
    // The secret is filed under the access key "AK", the same value the saved preferences carry,
    // which is how the dialog finds it.
    ASSERT_TRUE(S3Keychain::set(*f.model.secrets(), "AK", "stored-secret"));
    UploadDestinationDialog::Services services;
    services.tools.rclone = [] { return std::optional<std::string>(); };
    {
        // The inner block destroys this dialog before the next one is built.
        UploadDestinationDialog dialog(f.model, {}, services);
        ASSERT_TRUE(eventually([&] { return f.queue.runReady(), !dialog.sheet().loading(); }));
        // text() returns the real content even in password mode; the echo mode changes just what
        // is drawn.
        EXPECT_EQ(child<QLineEdit>(dialog, "secret")->text(), "stored-secret");
        EXPECT_EQ(child<QLineEdit>(dialog, "secret")->echoMode(), QLineEdit::Password);
        // The model's store is a private file: the form says so, with its path.
        auto* notice = child<QLabel>(dialog, "secretNotice");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->text().endsWith(QString::fromStdString((f.home / "secrets.json").string())))
            << notice->text().toStdString();
        EXPECT_NE(child<QAbstractButton>(dialog, "tab-s3"), nullptr);
        auto* preset = child<QComboBox>(dialog, "preset");
        preset->setCurrentIndex(5);
        // Qt emits activated for a user's choice and not for setCurrentIndex, so the test sends
        // the signal itself. The list works like a menu: it fills in the endpoint and the hint,
        // then goes back to entry 0.
        emit preset->activated(5);  // "Cloudflare R2"
        EXPECT_EQ(child<QLineEdit>(dialog, "s3.endpoint")->text(), "https://<account-id>.r2.cloudflarestorage.com");
        EXPECT_EQ(child<QLabel>(dialog, "result")->text(), "Replace <account-id> with yours.");
        EXPECT_EQ(preset->currentIndex(), 0);
        child<QAbstractButton>(dialog, "tab-aws")->click();
        // Null here means the widgets of the earlier tab are really gone, since child() runs
        // pending deletions before it searches.
        EXPECT_EQ(child<QAbstractButton>(dialog, "tab-s3"), nullptr);
        EXPECT_EQ(child<QComboBox>(dialog, "preset"), nullptr);
        EXPECT_NE(child<QComboBox>(dialog, "s3.region"), nullptr);
    }
    // The demo choice is in place as soon as the dialog is built, so nothing is waited for. With
    // no rclone to ask, the form shows the caption searched for below.
    services.demoChoice = "other";
    UploadDestinationDialog dialog(f.model, {}, services);
    EXPECT_EQ(dialog.sheet().choice(), "other");
    EXPECT_EQ(dialog.sheet().remote().provider, "sftp");
    EXPECT_NE(dialog.findChild<QLabel*>(), nullptr);
    bool redCaption = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        redCaption |= label->text() == "Couldn't load the service list from the bundled rclone.";
    EXPECT_TRUE(redCaption);
}


// A keyring that answers only when the test lets it: every read and write
// waits at the gate; writes fail when told to.
class GatedKeyring : public SecretStore {
public:
    // The gate comes before the guard because wait() takes the same mutex, which is not recursive.
    // An unknown account gives nullopt, but only after the call has been let through.
    std::optional<std::string> get(std::string_view service, std::string_view account) override {
        wait();
        std::lock_guard guard(lock_);
        const auto found = items_.find(key(service, account));
        return found == items_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    bool set(std::string_view service, std::string_view account, std::string_view secret) override {
        wait();
        std::lock_guard guard(lock_);
        // Looked at after the gate, so refuseWrites() also reaches a write that is already
        // waiting. A refused write leaves the old secret in place.
        if (refuse_) return false;
        items_[key(service, account)] = std::string(secret);
        return true;
    }
    // Removal skips the gate and is not counted in calls_.
    Result<void> remove(std::string_view service, std::string_view account) override {
        std::lock_guard guard(lock_);
        items_.erase(key(service, account));
        return {};
    }
    SecretPlace where() const override { return {SecretPlace::Kind::keyring, {}}; }

    // Lets `count` more calls through.
    void allow(int count) {
        std::lock_guard guard(lock_);
        // Passes add up and are kept: one granted before a call arrives lets that call straight
        // through.
        allowed_ += count;
        changed_.notify_all();
    }
    // Waits until `count` calls in all have reached the gate.
    bool reached(int count) {
        std::unique_lock guard(lock_);
        // The count covers the keyring's whole life, so a test's second call is reached(2), not
        // reached(1) again. After 30 seconds it gives false, so a missing call fails the test and
        // does not hang it.
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return calls_ >= count; });
    }
    int calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    void refuseWrites() {
        std::lock_guard guard(lock_);
        refuse_ = true;
    }
    // Fills the keyring from the test's own thread without the gate; going through set() would
    // block that thread with nobody left to call allow(). The service name is the one S3Keychain
    // uses, so the dialog's lookup matches.
    void put(const std::string& account, const std::string& secret) {
        std::lock_guard guard(lock_);
        items_[key(S3Keychain::service, account)] = secret;
    }

private:
    static std::string key(std::string_view service, std::string_view account) {
        return std::string(service) + "/" + std::string(account);
    }
    // Counts the call before blocking, so reached() can see one that is stuck here. Each call uses
    // up one pass: with two calls waiting, allow(1) takes allowed_ from 0 to 1, one call takes it
    // back to 0 and the other waits on. Callers must not hold lock_.
    void wait() {
        std::unique_lock guard(lock_);
        ++calls_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return allowed_ > 0; });
        --allowed_;
    }
    // Guards the fields below, which the test and the background calls both touch.
    std::mutex lock_;
    // Shared by reached() and wait(), which wait for different things, so it has to be notify_all:
    // waking a single waiter could pick the wrong one.
    std::condition_variable changed_;
    std::map<std::string, std::string> items_;
    int calls_ = 0;
    int allowed_ = 0;
    bool refuse_ = false;
};

// The keyring is read and written off the main thread: the sheet stays
// responsive and shows it is busy meanwhile, takes one save at a time, and
// a write the keyring refuses keeps the sheet open with the reason.
TEST(UploadDestinationDialog, TheKeyringIsReadAndWrittenInTheBackground) {
    Fixture f;
    auto keyring = std::make_shared<GatedKeyring>();
    // Replaces the fixture's file store before the dialog is built, so its first read goes to the
    // gate.
    f.model.useSecrets(keyring);
    keyring->put("AK", "stored-secret");
    EXPECT_TRUE(f.model.prefs().store().save(parseJSONObject(R"({"upload_method":"s3_custom","s3":{"endpoint":"http://127.0.0.1:9",
        "bucket":"footage","access_key":"AK"}})").value()));
    f.model.sheets().open(FirstRunSheet::Destination{"dest_flag"}, [&] { f.done.push_back("closed"); });
    UploadDestinationDialog::Services services;
    services.tools.rclone = [] { return std::optional<std::string>(); };
    // Answers the connection test at once without a network, so the test can get as far as saving.
    services.runTest = [](const DestinationConnectionTest::Job&) {
        return DestinationConnectionTest::Tested{std::string("Connected."), std::nullopt};
    };
    UploadDestinationDialog dialog(f.model, FirstRunSheet::Destination{"dest_flag"}, services);
    // Call 1 is the read the dialog starts while it is being built. It stays at the gate until
    // allow(1) below, which holds the loading state still for the checks that follow.
    ASSERT_TRUE(keyring->reached(1));
    EXPECT_TRUE(dialog.sheet().loading());
    EXPECT_EQ(child<QLabel>(dialog, "result")->text(), "Reading the stored secrets…");
    EXPECT_FALSE(child<QLineEdit>(dialog, "secret")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog, "test")->isEnabled());
    bool ticked = false;
    // A zero timer fires on the next turn of the event loop. If the read blocked the main thread,
    // it could not fire while the gate is closed.
    QTimer::singleShot(0, &dialog, [&ticked] { ticked = true; });
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), ticked; })) << "the main thread runs on";
    // Still loading after the loop has turned, so the sheet was responsive during the read and not
    // after it.
    EXPECT_TRUE(dialog.sheet().loading());

    keyring->allow(1);
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), !dialog.sheet().loading(); }));
    EXPECT_EQ(child<QLineEdit>(dialog, "secret")->text(), "stored-secret");
    EXPECT_TRUE(child<QLineEdit>(dialog, "secret")->isEnabled());

    // A save waits for the keyring; a second one is not taken meanwhile.
    dialog.edit("secret", "new-secret");
    dialog.test();
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), dialog.sheet().tested(); }));
    auto* save = child<QPushButton>(dialog, "save");
    // Set before the click, so the write finds the refusal whenever it gets through.
    keyring->refuseWrites();
    save->click();
    // Call 2 is the save's write, now held at the gate while the busy state is checked.
    ASSERT_TRUE(keyring->reached(2));
    EXPECT_TRUE(dialog.sheet().saving());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(child<QLabel>(dialog, "result")->text(), "Saving…");
    // Called directly because a click on the disabled button would do nothing and prove nothing
    // about save() itself. The timer then gives the loop a turn in which a second write could
    // start; the count staying at 2 shows that none did.
    dialog.save();
    ticked = false;
    QTimer::singleShot(0, &dialog, [&ticked] { ticked = true; });
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), ticked; }));
    EXPECT_EQ(keyring->calls(), 2) << "one save at a time";

    // The keyring refuses: not saved, and the sheet says so and stays open.
    keyring->allow(1);
    ASSERT_TRUE(eventually([&] { return f.queue.runReady(), !dialog.sheet().saving(); }));
    EXPECT_EQ(child<QLabel>(dialog, "result")->text(), "Not saved — the secret key could not be stored in the keyring.");
    EXPECT_TRUE(f.done.empty());
    // The completion has not run and the model still shows the sheet, so the user can try again.
    EXPECT_TRUE(f.model.sheets().shown());
    EXPECT_EQ(UploadConfig::from(f.model.prefs().store().load()).s3.bucket, "footage");
    // The entry may be missing altogether, which counts as false here: a failed save must not mark
    // the destination as chosen.
    EXPECT_FALSE(f.model.prefs().store().load().getBool("dest_flag").value_or(false));
}

// A sheet that goes while the keyring has not answered neither waits for it
// nor takes its late answer.
TEST(UploadDestinationDialog, ASheetThatGoesDoesNotWaitForTheKeyring) {
    Fixture f;
    auto keyring = std::make_shared<GatedKeyring>();
    f.model.useSecrets(keyring);
    EXPECT_TRUE(f.model.prefs().store().save(parseJSONObject(R"({"upload_method":"s3_aws","s3":{"bucket":"footage",
        "access_key":"AK"}})").value()));
    f.model.sheets().open(FirstRunSheet::Destination{}, [&] { f.done.push_back("closed"); });
    UploadDestinationDialog::Services services;
    services.tools.rclone = [] { return std::optional<std::string>(); };
    auto dialog = std::make_unique<UploadDestinationDialog>(f.model, FirstRunSheet::Destination{}, services);
    // Makes sure the read is under way before the dialog goes; otherwise the test could miss the
    // case it is about.
    ASSERT_TRUE(keyring->reached(1));
    // If the destructor waited for the read, the test would hang here, because the pass is granted
    // further down.
    dialog.reset();  // returns while the keyring still has not answered
    const std::weak_ptr<GatedKeyring> held = keyring;
    // The model and the test both give up the keyring, so whatever still keeps it alive must be
    // the pending read.
    f.model.useSecrets(nullptr);
    keyring.reset();
    EXPECT_FALSE(held.expired()) << "the read still holds the store";
    // The temporary shared pointer from lock() keeps the keyring alive for the length of this
    // call, even if the read finishes meanwhile.
    held.lock()->allow(1);
    // The keyring expires once the read has returned and released it, so the background work has
    // ended by then.
    ASSERT_TRUE(eventually([&] { return held.expired(); }));
    // Runs whatever the late read may have left on the queue, now that the dialog no longer
    // exists. The sheet's completion must still not have run.
    f.queue.runReady();
    EXPECT_TRUE(f.done.empty());
}

}  // namespace
}  // namespace ferrow
