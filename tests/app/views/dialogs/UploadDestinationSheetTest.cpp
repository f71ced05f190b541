// The upload destination sheet without a display: loading the stored
// destination, the tabs, presets and forms' rules, the form generations that
// keep a stale test from enabling saving, and saving with its secrets in the
// secret store (a private file store here, never the machine's keyring).

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "app/views/dialogs/UploadDestinationSheet.hpp"
#include "app/views/dialogs/UploadDestinationView.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/base/LaunchOptions.hpp"
#include "destinations/RemoteSecrets.hpp"
#include "destinations/S3Keychain.hpp"
#include "foundation/JSONFileStore.hpp"
#include "platform/DeferredSecretStore.hpp"
#include "platform/FileSecretStore.hpp"
#include "SheetModel.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using View = UploadDestinationView::State;
using Tested = DestinationConnectionTest::Tested;

// Takes the destination sheet through its life: load the stored destination and its secrets,
// choose a tab, edit, test, then save or cancel. beginTest hands out a job with the form's
// generation, and finishTest accepts the outcome only if the form has not changed since. A passed
// test opens the way to beginSave, storeSecrets and finishSave, in that order. The fixture holds
// the preferences, the secret store and the sheets model these steps share. A view state is a
// snapshot, taken again after a change to see its effect.
Tested passedWith(std::string sentence, std::optional<std::string> region = std::nullopt) {
    return {std::move(sentence), std::move(region)};
}
// The region travels beside the error and not in place of it, because a failed test can still have
// learnt where the bucket is.
Tested failedWith(std::string why, std::optional<std::string> region = std::nullopt) {
    return {Error{0, std::move(why)}, std::move(region)};
}

// The text must be a valid JSON object, since the parse result is unwrapped without asking whether
// it succeeded.
JSONObject prefsOf(const std::string& text) { return parseJSONObject(text).value(); }

// Gives the raw text and not parsed JSON, so a search covers the whole file, whatever key a value
// was stored under.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sheet's models over a support folder of their own, with what the sheets
// model's completions ran.
struct Fixture : test::SheetModel {
    // Gains one entry each time the completion runs, so a list with a single "closed" shows that
    // the sheet closed and that it did so once.
    std::vector<std::string> done;

    // Has to run before opened(), which loads the preferences once and hands the sheet what it
    // found then.
    void write(const std::string& text) { (void)prefs.store().save(prefsOf(text)); }
    // The sheets model is opened before the sheet is loaded, because saving and cancelling end by
    // closing what that model shows. Both loading steps run here, so the returned sheet already
    // takes edits. The completion captures this fixture, which must therefore stay in place while
    // the sheet is open.
    UploadDestinationSheet opened(std::optional<std::string> flag = std::nullopt,
                                  std::optional<std::string> demo = std::nullopt) {
        UploadDestinationSheet sheet(flag);
        sheets.open(FirstRunSheet::Destination{flag}, [this] { done.push_back("closed"); });
        test::loadDestination(sheet, prefs.store().load(), store.get(), demo);
        return sheet;
    }
    // Passes a test of the form as it is now.
    static void pass(UploadDestinationSheet& sheet, Tested outcome = passedWith("Connected.")) {
        // The job's own generation goes straight back with no edit in between, so the outcome
        // counts. If the sheet refuses the test, the assertion leaves only this helper, before the
        // job is read, and the calling test goes on.
        const auto job = sheet.beginTest("p1", {});
        ASSERT_TRUE(job);
        sheet.finishTest(job->generation, outcome);
    }
};

RemoteProvider provider(std::string name, std::vector<RemoteField> fields) {
    return {name, name + " backend", std::move(fields)};
}
// The secret flag decides where a typed value ends up: among the remote's values, which are saved
// in the preferences, or among its secrets, which go to the secret store.
RemoteField option(std::string name, bool required = false, bool secret = false) {
    RemoteField f;
    f.name = std::move(name);
    f.required = required;
    f.secret = secret;
    return f;
}

TEST(UploadDestinationLoad, EachStoredDestinationOpensOnItsTab) {
    struct Case {
        const char* prefs;
        std::optional<std::string> demo;
        std::string choice;
        DestinationLayout layout;
        std::string bucket, folder;
    };
    // Without a usable method the layout is catalog, even when receiving is stored; with a method
    // but no stored layout it is receiving. A B2 location is trimmed of outer slashes and split:
    // footage/2026 gives bucket footage and folder 2026, while /footage/ has only a bucket, so the
    // folder keeps its default, ferrow. A webdav location leaves both B2 fields at their defaults.
    // In the last case the demo choice s3 wins over the stored local folder.
    const Case cases[] = {
        {R"({})", {}, "", DestinationLayout::catalog, "", "ferrow"},
        {R"({"upload_method":"unset","dest_layout":"receiving"})", {}, "", DestinationLayout::catalog, "", "ferrow"},
        {R"({"upload_method":"local_folder","local_folder":"/srv/footage","dest_layout":"receiving"})", {}, "folder",
         DestinationLayout::receiving, "", "ferrow"},
        {R"({"upload_method":"s3_aws","dest_layout":"catalog"})", {}, "aws", DestinationLayout::catalog, "", "ferrow"},
        {R"({"upload_method":"s3_custom"})", {}, "s3", DestinationLayout::receiving, "", "ferrow"},
        {R"({"upload_method":"rclone_remote","remote":{"provider":"b2","location":"footage/2026"}})", {}, "b2",
         DestinationLayout::receiving, "footage", "2026"},
        {R"({"upload_method":"rclone_remote","remote":{"provider":"b2","location":"/footage/"}})", {}, "b2",
         DestinationLayout::receiving, "footage", "ferrow"},
        {R"({"upload_method":"rclone_remote","remote":{"provider":"webdav","location":"ferrow"}})", {}, "other",
         DestinationLayout::receiving, "", "ferrow"},
        {R"({"upload_method":"local_folder","local_folder":"/srv"})", std::string("s3"), "s3",
         DestinationLayout::receiving, "", "ferrow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefs);
        Fixture f;
        f.write(c.prefs);
        const auto sheet = f.opened(std::nullopt, c.demo);
        EXPECT_EQ(sheet.choice(), c.choice);
        EXPECT_EQ(sheet.layout(), c.layout);
        EXPECT_EQ(sheet.b2Bucket(), c.bucket);
        EXPECT_EQ(sheet.b2Folder(), c.folder);
        // Loading does not count as a passed test, so a stored destination has to be tested again
        // before it can be saved.
        EXPECT_FALSE(sheet.tested());
    }
}

TEST(UploadDestinationLoad, SecretsComeFromTheStoreAndAStoredServiceKeepsItsValues) {
    Fixture f;
    f.write(R"({"upload_method":"rclone_remote","s3":{"access_key":"AK1"},
               "remote":{"provider":"webdav","location":"ferrow","values":{"url":"http://dav","user":"pilot"}}})");
    // The S3 secret is filed under its access key, so AK1 here has to match the access_key in the
    // preferences for the sheet to find it.
    ASSERT_TRUE(S3Keychain::set(*f.store, "AK1", "s3-secret"));
    // Holds the same provider, values and location as the preferences text, because it serves
    // twice: the password is saved with it, and the loaded sheet must come up with an equal
    // remote.
    RemoteSetup stored{"webdav", {{"url", "http://dav"}, {"user", "pilot"}}, "ferrow"};
    ASSERT_TRUE(RemoteSecrets::save(*f.store, {{"pass", "horse"}}, stored));

    const auto sheet = f.opened();
    EXPECT_EQ(sheet.secret(), "s3-secret");
    EXPECT_EQ(sheet.remote(), stored);  // loading is no change of service: nothing emptied
    EXPECT_EQ(sheet.remoteSecrets(), (std::map<std::string, std::string>{{"pass", "horse"}}));
}

TEST(UploadDestinationLoad, TheDemoSwitchOfTheCommandLine) {
    EXPECT_EQ(LaunchOptions({"--demo", "--demo-choice=b2"}).demoChoice(), "b2");
    // Without the switch there is no choice at all, which is not the same as an empty one: loading
    // without a choice opens the stored destination.
    EXPECT_EQ(LaunchOptions({"--demo"}).demoChoice(), std::nullopt);
}

TEST(UploadDestinationTabs, TheCustomS3TabShowsOnlyWhileChosen) {
    Fixture f;
    f.write(R"({"upload_method":"s3_custom"})");
    auto sheet = f.opened();
    // Five base tabs and the custom one, which comes last and so does not shift the positions of
    // the others.
    ASSERT_EQ(sheet.choices().size(), 6u);
    EXPECT_EQ(sheet.choices().back(), (DestinationTab{"S3-compatible", "s3"}));
    EXPECT_EQ(sheet.method(), UploadMethod::s3Custom);
    // The extra tab follows the current choice and not the stored method, so it goes as soon as
    // another tab is chosen, although the preferences still say s3_custom.
    sheet.choose("aws");
    EXPECT_EQ(sheet.choices(), UploadDestinationSheet::baseChoices());
    EXPECT_EQ(sheet.method(), UploadMethod::s3AWS);
    // The nas and folder tabs share one method, so what is stored does not tell them apart, and a
    // stored local folder opens on the folder tab. An unknown tab name is accepted but leads to no
    // method.
    sheet.choose("nas");
    EXPECT_EQ(sheet.method(), UploadMethod::localFolder);
    sheet.choose("mystery");
    EXPECT_EQ(sheet.method(), UploadMethod::unset);
}

TEST(UploadDestinationForms, B2LocationJoinsTheTrimmedBucketAndFolder) {
    struct Case {
        std::string bucket, folder, location;
    };
    // Spaces and slashes are taken off both ends of each part, and an empty part is left out
    // together with its slash. So " footage " and "/2026/ " give footage/2026, "//" counts as no
    // folder, and a folder without a bucket stands alone with no slash before it.
    const Case cases[] = {
        {"footage", "ferrow", "footage/ferrow"}, {"footage", "", "footage"},     {"footage", "//", "footage"},
        {"", "ferrow", "ferrow"},                {" footage ", "/2026/ ", "footage/2026"}, {"", " / ", ""},
    };
    for (const Case& c : cases) {
        UploadDestinationSheet sheet;
        sheet.setB2Bucket(c.bucket);
        sheet.setB2Folder(c.folder);
        EXPECT_EQ(sheet.b2Location(), c.location) << "[" << c.bucket << "] [" << c.folder << "]";
    }
}

TEST(UploadDestinationForms, PresetsFillTheAddressAndKeepWhatWasTyped) {
    UploadDestinationSheet sheet;
    sheet.choose("s3");
    sheet.edit("s3.bucket", "footage");
    sheet.edit("s3.accessKey", "AK");
    sheet.edit("secret", "SK");
    sheet.edit("s3.prefix", "drone");
    // Both switches are turned off first to tell apart what a preset sets from what it leaves:
    // path style comes back on with the preset, while the TLS check stays off as chosen here.
    sheet.edit("s3.pathStyle", "false");
    sheet.edit("s3.verifyTLS", "false");

    sheet.edit("preset", "Cloudflare R2");
    EXPECT_EQ(sheet.s3().endpoint, "https://<account-id>.r2.cloudflarestorage.com");
    EXPECT_EQ(sheet.s3().region, "auto");
    EXPECT_TRUE(sheet.s3().pathStyle);
    EXPECT_FALSE(sheet.s3().verifyTLS);
    EXPECT_EQ(sheet.s3().bucket, "footage");
    EXPECT_EQ(sheet.s3().accessKey, "AK");
    EXPECT_EQ(sheet.s3().prefix, "drone");
    EXPECT_EQ(sheet.secret(), "SK");
    // The filled-in address still has a part the pilot must replace, and the sheet says so on the
    // result line, in red, although no test has run.
    EXPECT_EQ(sheet.result(), "Replace <account-id> with yours.");
    const View view = UploadDestinationView::state(sheet);
    EXPECT_EQ(view.result, "Replace <account-id> with yours.");
    EXPECT_EQ(view.resultColour, Theme::system::red);
    EXPECT_EQ(view.fields.front().selected, 0);  // the picker falls back to its first row

    // This address has nothing to replace, so the hint goes. The region becomes empty and does not
    // keep auto from the preset before, which would belong to another service.
    sheet.edit("preset", "Brantwell S3 (internet)");
    EXPECT_EQ(sheet.result(), "");
    EXPECT_EQ(sheet.s3().region, "");
    const S3Config before = sheet.s3();
    // An unknown name must leave the whole S3 form as it was, so the form is compared as one value
    // and not field by field.
    sheet.edit("preset", "No Such Service");
    EXPECT_EQ(sheet.s3(), before);
}

TEST(UploadDestinationForms, ServicesOfTheOtherTab) {
    const std::vector<RemoteProvider> list = {provider("b2", {option("account", true), option("key", true, true)}),
                                              provider("sftp", {option("host", true), option("pass", false, true)}),
                                              provider("webdav", {option("url", true)})};
    {  // with no backend list the service is sftp
        UploadDestinationSheet sheet;
        sheet.choose("other");
        EXPECT_EQ(sheet.remote().provider, "sftp");
    }
    UploadDestinationSheet sheet;
    sheet.choose("b2");
    sheet.setB2Account("key-id");
    sheet.setB2Key("b2-secret");
    // The list starts with b2, yet the other tab takes sftp, the second entry, because B2 has a
    // tab of its own. The key id and key typed just before give that change something to empty.
    sheet.providersArrived(list);
    sheet.choose("other");  // from B2: a fresh remote of the first other backend
    EXPECT_EQ(sheet.remote().provider, "sftp");
    EXPECT_TRUE(sheet.remote().values.empty());
    EXPECT_TRUE(sheet.remoteSecrets().empty());

    // An edit is matched with the chosen service's options by the name after "opt.": host is a
    // plain option and lands in the values, pass is marked secret and lands in the secrets, and a
    // name the service does not list is dropped.
    sheet.edit("opt.host", "nas.local");
    sheet.edit("opt.pass", "horse");
    sheet.edit("opt.unknown", "x");
    EXPECT_EQ(sheet.remote().values, (std::map<std::string, std::string>{{"host", "nas.local"}}));
    EXPECT_EQ(sheet.remoteSecrets(), (std::map<std::string, std::string>{{"pass", "horse"}}));

    sheet.choose("aws");
    sheet.choose("other");  // a service already chosen stays, with its values
    EXPECT_EQ(sheet.remote().values.at("host"), "nas.local");

    // Choosing another service empties both maps, since options are named per backend and the old
    // ones would otherwise be saved with the new service.
    sheet.edit("service", "webdav");
    EXPECT_EQ(sheet.remote().provider, "webdav");
    EXPECT_TRUE(sheet.remote().values.empty());
    EXPECT_TRUE(sheet.remoteSecrets().empty());

    // The field is handed over directly because webdav lists only url here, and an edit of
    // opt.user would be dropped. It gives the B2 tab a value that is not the key id, which has to
    // disappear.
    sheet.setOption(option("user"), "pilot");
    sheet.choose("b2");  // keeps only the key id among the values
    EXPECT_EQ(sheet.remote().provider, "b2");
    EXPECT_TRUE(sheet.remote().values.empty());
}

TEST(UploadDestinationForms, TheBackendListArrivingLate) {
    UploadDestinationSheet sheet;
    sheet.choose("other");
    EXPECT_EQ(sheet.remote().provider, "sftp");
    EXPECT_EQ(UploadDestinationView::state(sheet).failureCaption, "");  // still loading
    // An empty list that has arrived is a failure and is reported, whereas a list still on its way
    // is not, so the sheet has to tell the two apart.
    sheet.providersArrived({});
    EXPECT_EQ(UploadDestinationView::state(sheet).failureCaption,
              "Couldn't load the service list from the bundled rclone.");

    UploadDestinationSheet b2;
    b2.choose("b2");
    b2.choose("other");  // sftp for now; the list then names the first service
    // The B2 backend cannot stay the service of the other tab. When the list arrives it is
    // replaced by the first entry that is not b2, here ftp, although b2 comes first and is in the
    // list.
    b2.edit("service", "b2");
    b2.providersArrived({provider("b2", {}), provider("ftp", {}), provider("smb", {})});
    EXPECT_EQ(b2.remote().provider, "ftp");
}

TEST(UploadDestinationTest, AnyEditMakesARunningTestStale) {
    // Fields of the aws tab are mixed with fields that other tabs show, because an edit makes the
    // test stale whether or not the chosen tab uses that field.
    const std::pair<std::string, std::string> edits[] = {
        {"folder", "/srv"}, {"s3.bucket", "b"}, {"secret", "s"},       {"s3.region", "eu-west-1"},
        {"b2.bucket", "b"}, {"location", "x"},  {"preset", "Wasabi"},  {"s3.verifyTLS", "false"},
    };
    for (const auto& [key, value] : edits) {
        SCOPED_TRACE(key);
        UploadDestinationSheet sheet;
        sheet.choose("aws");
        const auto job = sheet.beginTest("p1", {});
        ASSERT_TRUE(job);
        EXPECT_TRUE(sheet.testing());
        EXPECT_FALSE(sheet.beginTest("p1", {}));  // one test at a time
        sheet.edit(key, value);
        // The late outcome is a success and brings a region, so accepting it by mistake would show
        // in both checks below. It may only end the testing state, which has to happen even for a
        // stale outcome, or no further test could start.
        sheet.finishTest(job->generation, passedWith("Connected — bucket reachable, write and delete both work.",
                                                      "eu-central-1"));
        EXPECT_FALSE(sheet.testing());
        EXPECT_FALSE(sheet.tested());
        EXPECT_NE(sheet.s3().region, "eu-central-1");
        EXPECT_FALSE(UploadDestinationView::state(sheet).saveEnabled);
    }
}

TEST(UploadDestinationTest, TheOutcomeOfTheShownFormAndTheRegionWriteBack) {
    UploadDestinationSheet sheet;
    sheet.choose("aws");
    sheet.edit("s3.region", "us-west-2");
    auto job = sheet.beginTest("p1", {"/a", "/b"});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->method, UploadMethod::s3AWS);
    EXPECT_EQ(job->avoiding, (std::vector<std::string>{"/a", "/b"}));
    // The region is taken over on the aws tab so that the next test starts with the right one. The
    // outcome itself still counts as failed, and saving needs a new test.
    sheet.finishTest(job->generation, failedWith("The bucket is in a different region.", "eu-central-1"));
    EXPECT_EQ(sheet.s3().region, "eu-central-1");  // also when the test failed
    EXPECT_FALSE(sheet.tested());
    EXPECT_EQ(sheet.result(), "The bucket is in a different region.");

    Fixture::pass(sheet);
    EXPECT_TRUE(sheet.tested());
    // Choosing the tab that is already shown changes nothing in the form, so the passed test stays
    // valid. A click on the current tab must not cost the pilot another test.
    sheet.choose("aws");  // the tab shown already
    EXPECT_TRUE(sheet.tested());
    // A new test after a success keeps saving possible until its outcome.
    job = sheet.beginTest("p1", {});
    EXPECT_TRUE(UploadDestinationView::state(sheet).saveEnabled);
    EXPECT_EQ(UploadDestinationView::state(sheet).testButton, "Testing…");
    // This outcome belongs to the form as shown, so it replaces the earlier success and takes
    // saving away again.
    sheet.finishTest(job->generation, failedWith("Timed out."));
    EXPECT_FALSE(UploadDestinationView::state(sheet).saveEnabled);

    UploadDestinationSheet custom;
    custom.choose("s3");
    custom.edit("s3.region", "auto");
    // On the custom tab the region stays as typed even when the test reports another one; the
    // write-back is for aws.
    custom.finishTest(custom.beginTest("p1", {})->generation, failedWith("x", "eu-central-1"));
    EXPECT_EQ(custom.s3().region, "auto");

    UploadDestinationSheet b2;
    b2.choose("b2");
    b2.setB2Bucket("footage");
    b2.setB2Folder("/2026/ ");
    // The job gets the location joined from the trimmed bucket and folder when the test begins, so
    // what is tested is footage/2026 and not the text as typed.
    job = b2.beginTest("p1", {});
    EXPECT_EQ(job->remote.provider, "b2");
    EXPECT_EQ(job->remote.location, "footage/2026");
}

TEST(UploadDestinationSave, EachMethodWritesItsPartAndLeavesTheOthers) {
    // Each destination part starts with an old value, and an unrelated key stands beside them, so
    // a part that is overwritten or dropped by mistake shows up after the save.
    const std::string before =
        R"({"upload_method":"s3_aws","s3":{"bucket":"old","access_key":"OLD"},"local_folder":"/old",
            "remote":{"provider":"sftp","location":"/old"},"dest_layout":"receiving","pilot_id_pin":"P7"})";
    struct Case {
        std::string choice;
        std::string method;
        std::string changedKey;  // the one destination part written
    };
    const Case cases[] = {
        {"aws", "s3_aws", "s3"},   {"s3", "s3_custom", "s3"},         {"folder", "local_folder", "local_folder"},
        {"nas", "local_folder", "local_folder"}, {"b2", "rclone_remote", "remote"}, {"other", "rclone_remote", "remote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        Fixture f;
        f.write(before);
        auto sheet = f.opened();
        sheet.choose(c.choice);
        // The forms are all filled in whatever the tab, so the sheet holds changes for every
        // method at once. Only then does the comparison below prove that a save writes the chosen
        // method's part and no other.
        sheet.edit("folder", "/srv/new");
        sheet.edit("s3.bucket", "new");
        sheet.edit("b2.bucket", "new");
        sheet.edit("location", "/new");
        EXPECT_FALSE(test::saveDestination(sheet, f));  // untested: nothing written, the sheet stays
        EXPECT_EQ(f.prefs.store().load(), prefsOf(before));
        Fixture::pass(sheet);
        ASSERT_TRUE(test::saveDestination(sheet, f));

        const JSONObject after = f.prefs.store().load();
        EXPECT_EQ(after.getString("upload_method"), c.method);
        EXPECT_EQ(after.getString("dest_layout"), "receiving");
        EXPECT_EQ(after.getString("pilot_id_pin"), "P7");
        const JSONObject old = prefsOf(before);
        for (const char* key : {"s3", "local_folder", "remote"}) {
            // The parts are compared as dumped JSON, because local_folder is a string while s3 and
            // remote are objects.
            if (key == c.changedKey) {
                EXPECT_NE(after.get(key)->dumps(), old.get(key)->dumps()) << key;
            }
            else EXPECT_EQ(after.get(key)->dumps(), old.get(key)->dumps()) << key;
        }
        EXPECT_EQ(f.done, std::vector<std::string>{"closed"});
        EXPECT_FALSE(f.sheets.shown());
    }
}

TEST(UploadDestinationSave, AFailedWriteKeepsTheSheetOpenAndSaysSo) {
    struct Case {
        const char* blocked;  // the file that cannot be written
        const char* choice;
        std::string result;
    };
    const Case cases[] = {
        {"prefs", "folder", "Not saved — the destination could not be written to the settings."},
        {"secrets", "aws", "Not saved — the secret key could not be stored in the keyring."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        Fixture f;
        auto sheet = f.opened();
        sheet.choose(c.choice);
        sheet.edit("folder", "/srv/new");
        sheet.edit("s3.bucket", "footage");
        sheet.edit("s3.accessKey", "AKIA1");
        sheet.edit("secret", "s3-very-secret");
        // The test passes before the storage is blocked, so the save is allowed to begin and its
        // failure can come only from the write.
        Fixture::pass(sheet);
        // Below a file, where no folder can be made.
        std::ofstream(f.home / "blocker") << "a file";
        // A path below a regular file cannot be created whatever rights the user has, which taking
        // away permissions would not ensure. Both stores are swapped after the sheet was loaded;
        // the save takes them from the fixture when it runs, so it meets the blocked one.
        if (c.blocked == std::string("prefs")) f.prefs.use(JSONFileStore(f.home / "blocker/prefs.json"));
        else f.store = std::make_shared<FileSecretStore>(f.home / "blocker/secrets.json");
        EXPECT_FALSE(test::saveDestination(sheet, f));
        EXPECT_EQ(sheet.result(), c.result);
        EXPECT_TRUE(f.done.empty()) << "the sheet stays open";
        EXPECT_TRUE(f.sheets.shown());
    }
}

TEST(UploadDestinationSave, SecretsGoToTheStoreAndNeverToThePreferences) {
    Fixture f;
    auto sheet = f.opened(std::string("destination_confirmed_16.11.3"));
    sheet.choose("aws");
    sheet.edit("s3.bucket", "footage");
    sheet.edit("s3.accessKey", "AKIA1");
    sheet.edit("secret", "s3-very-secret");
    Fixture::pass(sheet);
    ASSERT_TRUE(test::saveDestination(sheet, f));
    EXPECT_EQ(S3Keychain::get(*f.store, "AKIA1"), "s3-very-secret");
    // The key handed over when the sheet was opened is set to true by the same save that writes
    // the destination.
    EXPECT_EQ(f.prefs.store().load().getBool("destination_confirmed_16.11.3"), true);

    Fixture g;
    auto b2 = g.opened();
    b2.choose("b2");
    b2.setB2Account("0042");
    b2.setB2Key("b2-very-secret");
    b2.setB2Bucket("footage");
    // The folder starts as ferrow, so it is emptied here to store the bucket alone; otherwise the
    // location would be footage/ferrow.
    b2.setB2Folder("");
    Fixture::pass(b2);
    ASSERT_TRUE(test::saveDestination(b2, g));
    // Only the account may appear among the stored values. The key is left out of the setup and
    // has to come back from the secret store, looked up with this same setup.
    const RemoteSetup saved{"b2", {{"account", "0042"}}, "footage"};
    EXPECT_EQ(UploadConfig::from(g.prefs.store().load()).remote, saved);
    EXPECT_EQ(RemoteSecrets::load(*g.store, saved), (std::map<std::string, std::string>{{"key", "b2-very-secret"}}));

    // Both typed secrets contain "very-secret", so one search of the raw file finds either of
    // them, wherever in the preferences it might have been written.
    for (Fixture* fx : {&f, &g}) {
        const std::string prefsText = readText(fx->home / "prefs.json");
        EXPECT_EQ(prefsText.find("very-secret"), std::string::npos) << prefsText;
    }
}

TEST(UploadDestinationSave, AnEmptySecretLeavesTheStoreAloneAndCancelWritesOnlyTheFlag) {
    Fixture f;
    ASSERT_TRUE(S3Keychain::set(*f.store, "AK", "kept"));
    auto sheet = f.opened();
    sheet.choose("s3");
    sheet.edit("s3.accessKey", "AK");
    // An empty field means there is nothing new to store, not that the stored secret should be
    // erased, so the save succeeds and "kept" stays under its access key.
    sheet.edit("secret", "");
    Fixture::pass(sheet);
    ASSERT_TRUE(test::saveDestination(sheet, f));
    EXPECT_EQ(S3Keychain::get(*f.store, "AK"), "kept");

    Fixture g;
    g.write(R"({"upload_method":"unset"})");
    auto cancelled = g.opened(std::string("flag_key"));
    cancelled.choose("folder");
    cancelled.edit("folder", "/srv");
    // The form is passed first to show that cancelling writes no destination even when one is
    // ready to be saved: the method stays unset and only the flag is added.
    Fixture::pass(cancelled);
    cancelled.cancel(g.sheets);
    EXPECT_EQ(g.prefs.store().load(), prefsOf(R"({"upload_method":"unset","flag_key":true})"));
    EXPECT_EQ(g.done, std::vector<std::string>{"closed"});
}

// While the secret store is read or written the sheet takes no test, no
// save and no edit, and says why; a save still storing its secrets when the
// sheet is cancelled writes nothing.
TEST(UploadDestinationSave, TheSheetIsBusyWhileTheSecretStoreWorks) {
    Fixture f;
    f.write(R"({"upload_method":"s3_aws","s3":{"bucket":"footage","access_key":"AK"}})");
    ASSERT_TRUE(S3Keychain::set(*f.store, "AK", "stored"));
    // The steps of opened() are done one by one here, because that helper reads the secrets at
    // once and would skip the busy state this test looks at.
    f.sheets.open(FirstRunSheet::Destination{std::string("flag_key")}, [&f] { f.done.push_back("closed"); });
    UploadDestinationSheet sheet(std::string("flag_key"));
    const JSONObject prefs = f.prefs.store().load();
    // Given a place for secrets, load leaves the sheet busy until secretsArrived is called. A
    // caller that never delivers the secrets, not even empty ones, would leave the form disabled.
    sheet.load(prefs, f.store->where(), std::nullopt);
    View shown = UploadDestinationView::state(sheet);
    EXPECT_FALSE(shown.formEnabled);
    EXPECT_FALSE(shown.testEnabled);
    EXPECT_EQ(shown.result, "Reading the stored secrets…");
    EXPECT_FALSE(sheet.beginTest("p1", {}));
    sheet.secretsArrived(UploadDestinationSheet::readSecrets(prefs, *f.store));
    EXPECT_EQ(sheet.secret(), "stored");
    shown = UploadDestinationView::state(sheet);
    EXPECT_TRUE(shown.formEnabled);
    EXPECT_TRUE(shown.testEnabled);
    EXPECT_EQ(shown.result, "");

    sheet.edit("secret", "new");
    Fixture::pass(sheet);
    const auto job = sheet.beginSave();
    ASSERT_TRUE(job);
    // The job returned first stays the only one: a second press while the secrets are being stored
    // must not start another write.
    EXPECT_FALSE(sheet.beginSave()) << "one save at a time";
    shown = UploadDestinationView::state(sheet);
    EXPECT_FALSE(shown.formEnabled);
    EXPECT_FALSE(shown.saveEnabled);
    EXPECT_EQ(shown.result, "Saving…");
    sheet.cancel(f.sheets);
    // The cancel falls between the two halves of the save. The secrets are still stored, as that
    // work is already under way, but finishSave then reports false and does not run the completion
    // a second time.
    EXPECT_FALSE(sheet.finishSave(*job, UploadDestinationSheet::storeSecrets(*job, f.store.get()), f.prefs, f.sheets));
    EXPECT_EQ(UploadConfig::from(f.prefs.store().load()).s3.bucket, "footage");
    EXPECT_EQ(f.done, std::vector<std::string>{"closed"}) << "closed once, by the cancel";
}

TEST(UploadDestinationView, WhatEachTabShows) {
    UploadDestinationSheet sheet;
    View view = UploadDestinationView::state(sheet);
    EXPECT_EQ(view.title, "Where should your footage go?");
    ASSERT_EQ(view.tabs.size(), 5u);
    // With no tab chosen the tabs have the grey background; the chosen one turns to the sky colour
    // further down, at index 2 for aws.
    EXPECT_EQ(view.tabs[0].background, Theme::system::gray.withOpacity(0.15));
    EXPECT_FALSE(view.saveVisible);  // the bottom row holds only "Cancel"
    EXPECT_FALSE(view.testRow);
    EXPECT_EQ(view.layoutLine, "");
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // caption begins and leaves the rest of its wording free.
    EXPECT_EQ(view.caption.rfind("Choose one.", 0), 0u);

    // The field keys are compared in order, because the checks that follow reach fields by
    // position: index 3 on the aws tab is the region.
    const auto keys = [](const View& v) {
        std::vector<std::string> out;
        for (const auto& field : v.fields) out.push_back(field.key);
        return out;
    };
    sheet.choose("aws");
    view = UploadDestinationView::state(sheet);
    EXPECT_EQ(view.tabs[2].background, Theme::sky.withOpacity(0.35));
    EXPECT_EQ(keys(view), (std::vector<std::string>{"s3.bucket", "s3.accessKey", "secret", "s3.region", "s3.prefix"}));
    EXPECT_EQ(view.fields[3].rows.size(), 10u);
    EXPECT_EQ(view.fields[3].selected, std::nullopt);  // a region not in the list
    sheet.edit("s3.region", "eu-central-1");
    // A fresh state is taken for the selected row, while view still holds the one from before the
    // region was edited; the checks after this line read that older snapshot.
    EXPECT_EQ(UploadDestinationView::state(sheet).fields[3].selected, 7);
    EXPECT_EQ(view.layoutLine, "Folder Layout: Catalog — Videos and Photographs; organized by date, time and aircraft");
    EXPECT_TRUE(view.saveVisible);
    EXPECT_FALSE(view.saveEnabled);

    sheet.choose("s3");
    view = UploadDestinationView::state(sheet);
    EXPECT_EQ(keys(view), (std::vector<std::string>{"preset", "s3.endpoint", "s3.bucket", "s3.accessKey", "secret",
                                                    "s3.prefix", "s3.pathStyle", "s3.verifyTLS"}));
    // Row 0 is a prompt and not a service, so the seven rows offer six presets. This picker falls
    // back to its prompt, whereas the region picker shows no selection for an unknown value.
    ASSERT_EQ(view.fields[0].rows.size(), 7u);
    EXPECT_EQ(view.fields[0].rows[0], "Choose a service to fill in the address…");

    sheet.choose("nas");
    view = UploadDestinationView::state(sheet);
    EXPECT_EQ(keys(view), std::vector<std::string>{"folder"});
    EXPECT_EQ(view.testButton, "Check Folder");
    EXPECT_FALSE(view.testEnabled);  // an empty folder
    EXPECT_EQ(view.testCaption, "");
    sheet.edit("folder", "/srv");
    EXPECT_TRUE(UploadDestinationView::state(sheet).testEnabled);
    (void)sheet.beginTest("p1", {});
    // The folder check is left running on purpose: while it has no outcome the button shows the
    // progress text and cannot be pressed again.
    EXPECT_EQ(UploadDestinationView::state(sheet).testButton, "Checking…");
    EXPECT_FALSE(UploadDestinationView::state(sheet).testEnabled);

    sheet.choose("b2");
    view = UploadDestinationView::state(sheet);
    EXPECT_EQ(keys(view), (std::vector<std::string>{"b2.account", "b2.key", "b2.bucket", "b2.folder"}));
    EXPECT_EQ(view.fields[1].kind, UploadDestinationView::Field::Kind::secure);
    EXPECT_EQ(view.linkTitle, "Open Backblaze App Keys");
}

TEST(UploadDestinationView, OptionsOfAnRcloneService) {
    // Known names such as host and explicit_tls have labels of their own. Other names are turned
    // into words: idle_TIMEOUT loses its underscore and gets one capital per word, giving Idle
    // Timeout. A required option gets a star at the end.
    RemoteField hostField = option("host", true);
    RemoteField poolSize = option("idle_TIMEOUT");
    RemoteField tls = option("explicit_tls");
    EXPECT_EQ(UploadDestinationView::optionLabel(hostField), "Server address *");
    EXPECT_EQ(UploadDestinationView::optionLabel(poolSize), "Idle Timeout");
    EXPECT_EQ(UploadDestinationView::optionLabel(tls), "Use explicit TLS (FTPS)");

    RemoteField sharing = option("disable_utf8");
    sharing.isBool = true;
    sharing.defaultValue = "true";
    RemoteField port = option("port");
    // The port has a default and no help text, the user a help text and no default, so each shows
    // one source of the placeholder: "21" for the first and "FTP username" for the second.
    port.defaultValue = "21";
    RemoteField user = option("user");
    user.help = "FTP username";
    UploadDestinationSheet sheet;
    sheet.providersArrived({provider("ftp", {hostField, user, port, option("pass", false, true), sharing})});
    sheet.choose("other");
    View view = UploadDestinationView::state(sheet);
    ASSERT_EQ(view.fields.size(), 7u);  // service, five options, location
    EXPECT_EQ(view.fields[2].placeholder, "FTP username");
    EXPECT_EQ(view.fields[3].placeholder, "21");
    EXPECT_EQ(view.fields[4].kind, UploadDestinationView::Field::Kind::secure);
    // Nothing was chosen for this switch yet, so it shows the backend's default, true.
    EXPECT_TRUE(view.fields[5].on);
    EXPECT_EQ(view.fields[6].label, "Folder on the server");
    EXPECT_EQ(view.fields[6].placeholder, "/footage/ferrow");
    // Turning the switch off has to store "false" as a value of its own; with the entry left out,
    // the default would show it as on again.
    sheet.edit("opt.disable_utf8", "false");
    EXPECT_EQ(sheet.remote().values.at("disable_utf8"), "false");
    EXPECT_FALSE(UploadDestinationView::state(sheet).fields[5].on);

    EXPECT_EQ(UploadDestinationView::locationPlaceholder("smb"), "share/ferrow");
    EXPECT_EQ(UploadDestinationView::locationPlaceholder("webdav"), "ferrow");
    // A later list replaces the one before it, which makes azureblob known before it is chosen.
    // Its location is labelled by container and not as a folder on a server.
    sheet.providersArrived({provider("azureblob", {})});
    sheet.edit("service", "azureblob");
    EXPECT_EQ(UploadDestinationView::state(sheet).fields.back().label, "Container / folder");
}

TEST(FirstRunSheetWidth, WidthsByIdentity) {
    // The width is looked up by the dialog's id and not by its type, so the ids and the widths
    // have to be kept in step. Three sheets are wider than the common 520: 640, 720 and 700.
    const std::pair<FirstRunDialog, int> cases[] = {
        {FirstRunSheet::LaneVerify{true}, 640},        {FirstRunSheet::TimeSlate{}, 720},
        {FirstRunSheet::AvataSettings{}, 700},         {FirstRunSheet::About{}, 520},
        {FirstRunSheet::Delivery{}, 520},              {FirstRunSheet::Destination{"k"}, 520},
        {FirstRunSheet::LocalCopy{true}, 520},         {FirstRunSheet::CardPermission{"X"}, 520},
        {FirstRunSheet::MeasureClock{}, 520},          {FirstRunSheet::FolderCard{}, 520},
    };
    for (const auto& [dialog, width] : cases)
        EXPECT_EQ(firstRunSheetWidth(firstRunDialogID(dialog)), width) << firstRunDialogID(dialog);
}


// The keyring of a desktop session, which these tests never touch: a store
// that only says where it keeps secrets.
class KeyringStandIn : public SecretStore {
public:
    // Finds nothing whatever was set before, and set reports success without keeping anything, so
    // a secret read through this store comes back empty.
    std::optional<std::string> get(std::string_view, std::string_view) override { return std::nullopt; }
    bool set(std::string_view, std::string_view, std::string_view) override { return true; }
    Result<void> remove(std::string_view, std::string_view) override { return {}; }
    SecretPlace where() const override { return {SecretPlace::Kind::keyring, {}}; }
};

// Without a keyring every destination that has a secret says where the
// secret is kept instead; a folder has none, and a keyring needs no word.
TEST(UploadDestinationView, WithoutAKeyringTheSheetSaysWhereTheSecretIsKept) {
    test::TempFolder support;
    // Only the path matters here: no secret is written, and the notice is built from what where()
    // answers.
    FileSecretStore file(support / "ferrow/secrets.json");
    KeyringStandIn keyring;
    const std::string notice = "No keyring is running on this computer, so the secret is kept in a private file "
                               "that only you can read: " +
                               (support / "ferrow/secrets.json").string();
    struct Case {
        SecretStore* store;
        std::string tab;
        bool shown;
    };
    const std::vector<Case> cases = {
        {&file, "aws", true},        {&file, "s3", true},         {&file, "b2", true},
        {&file, "other", true},      {&file, "folder", false},    {&file, "", false},
        {&keyring, "aws", false},    {&keyring, "b2", false},     {&keyring, "other", false},
        {nullptr, "aws", false},
    };
    for (const Case& c : cases) {
        UploadDestinationSheet sheet;
        // The tab is passed as the demo choice, which lets empty preferences open on it. The
        // secrets are never delivered, so the notice depends only on the place given to load and
        // is there while the sheet is still reading.
        sheet.load(JSONObject{}, c.store ? std::optional<SecretPlace>(c.store->where()) : std::nullopt, c.tab);
        // The inner parentheses are needed because + binds tighter than the conditional operator;
        // without them the tab would be added to the last text only.
        SCOPED_TRACE((c.store == &file ? "file, " : c.store ? "keyring, " : "no store, ") + c.tab);
        EXPECT_EQ(UploadDestinationView::state(sheet).secretNotice, c.shown ? notice : "");
    }
    EXPECT_EQ(file.where(), (SecretPlace{SecretPlace::Kind::privateFile, support / "ferrow/secrets.json"}));
}

// Opened while the launch still looks for the keyring, the sheet is busy
// reading the stored secrets and says nothing of where they are kept; the
// read (in the background) waits for the store found, and with it the sheet
// learns where secrets are kept and says so when it is the private file.
TEST(UploadDestinationView, OpenedWhileTheKeyringIsSoughtTheSheetWaitsThenSaysWhereSecretsAreKept) {
    test::TempFolder support;
    const JSONObject prefs = prefsOf(R"({"upload_method":"s3_aws","s3":{"access_key":"AK1","bucket":"b"}})");
    const std::filesystem::path file = support / "ferrow/secrets.json";
    struct Case {
        const char* what;
        std::shared_ptr<SecretStore> found;
        bool notice;
    };
    const std::vector<Case> cases = {
        {"private file", std::make_shared<FileSecretStore>(file), true},
        {"keyring", std::make_shared<KeyringStandIn>(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)S3Keychain::set(*c.found, "AK1", "stored");
        DeferredSecretStore searching;
        UploadDestinationSheet sheet;
        // The store is asked for its place before any store has been found, so where() has to
        // answer at once and the sheet must cope with an answer that names no final place.
        sheet.load(prefs, searching.where(), std::nullopt);
        View shown = UploadDestinationView::state(sheet);
        EXPECT_FALSE(shown.formEnabled);
        EXPECT_EQ(shown.result, "Reading the stored secrets…");
        EXPECT_EQ(shown.secretNotice, "");

        // The read waits until the store is settled, so it needs a thread of its own; run on this
        // one it would never reach the settle call below. The thread uses the local store and
        // preferences by reference, and get() further down waits for it before they go away.
        auto read = std::async(std::launch::async, [&] { return UploadDestinationSheet::readSecrets(prefs, searching); });
        searching.settle(c.found);
        sheet.secretsArrived(read.get());
        shown = UploadDestinationView::state(sheet);
        EXPECT_TRUE(shown.formEnabled);
        EXPECT_EQ(sheet.secret(), c.notice ? "stored" : "");
        // The place known at load time was provisional. The finished read brings the final one
        // along with the secrets, and the sheet takes over both together.
        EXPECT_EQ(sheet.secretPlace(), c.found->where());
        EXPECT_EQ(shown.secretNotice.empty(), !c.notice) << shown.secretNotice;
        if (c.notice) {
            EXPECT_TRUE(shown.secretNotice.ends_with(file.string())) << shown.secretNotice;
        }
    }
}

// Once a test (or folder check) answers, the keyboard goes where the pilot
// goes on: Save & Continue when it may be pressed, else back to the test.
TEST(UploadDestinationView, TheKeysAfterATestGoWhereThePilotGoesOn) {
    using K = UploadDestinationView::Keys;
    struct Case {
        const char* what;
        bool saveVisible, saveEnabled, testRow, testEnabled;
        K keys;
    };
    // Saving comes first when its button is both shown and enabled, even though the test could be
    // pressed too. Next comes the test, if its row is shown and its button enabled. With neither,
    // the keyboard stays where it is and does not move to a button that cannot be pressed.
    const Case cases[] = {
        {"passed: save offered", true, true, true, true, K::save},
        {"failed: save disabled", true, false, true, true, K::test},
        {"no save shown", false, false, true, true, K::test},
        {"nothing to press", true, false, true, false, K::unchanged},
        {"no test row", true, false, false, false, K::unchanged},
    };
    for (const Case& c : cases) {
        // The state is filled in by hand and not taken from a sheet, because keysAfterTest looks
        // only at the view it is given, and each combination can then be set directly.
        View v;
        v.saveVisible = c.saveVisible;
        v.saveEnabled = c.saveEnabled;
        v.testRow = c.testRow;
        v.testEnabled = c.testEnabled;
        EXPECT_EQ(UploadDestinationView::keysAfterTest(v), c.keys) << c.what;
    }
}

}  // namespace
}  // namespace ferrow
