/*
 * Keeps the form in which an upload destination is chosen, tested and saved. load fills it from
 * the settings, and secretsArrived and providersArrived add what is fetched separately. Edits go
 * through touched, which withdraws the last test's pass, so a save needs a test of the form as it
 * stands. Testing and saving both run in steps: a begin method copies the form into a job, the
 * work is done on that copy, and a finish method brings the outcome back. The flags loading_,
 * testing_ and saving_ keep these steps from overlapping.
 */
#include "app/views/dialogs/UploadDestinationSheet.hpp"

#include <algorithm>

#include "app/models/PrefsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "destinations/RemoteSecrets.hpp"
#include "destinations/S3Keychain.hpp"
#include "destinations/S3Preset.hpp"
#include "platform/SecretStore.hpp"

namespace ferrow {

namespace {

// Returns a view into the given text, so the text must outlive it; callers here copy the result
// into a string. Text made up of nothing but the given characters comes back empty.
std::string_view trimmed(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

// Blanks as the sheet trims them: spaces, tabs and line breaks.
constexpr std::string_view kBlanks = " \t\r\n";

}  // namespace

const std::vector<DestinationTab>& UploadDestinationSheet::baseChoices() {
    // The second value is the id that choose stores and method translates. Folder and NAS are both
    // saved as a local folder, so a saved NAS destination opens on the folder tab.
    static const std::vector<DestinationTab> kTabs = {
        {"Local Folder", "folder"}, {"NAS Folder", "nas"},        {"Amazon S3", "aws"},
        {"Backblaze B2", "b2"},     {"Other Service", "other"},
    };
    return kTabs;
}

const std::vector<std::string>& UploadDestinationSheet::awsRegions() {
    static const std::vector<std::string> kRegions = {"us-west-2",    "us-west-1",    "us-east-1", "us-east-2",
                                                      "ca-central-1", "eu-west-1",    "eu-west-2", "eu-central-1",
                                                      "ap-southeast-2", "ap-northeast-1"};
    return kRegions;
}

// The stored setup has to be in place before the final choose, because selectProvider reads and
// may trim remote_. A given secretPlace means the secrets are still to come: tests and saves are
// then refused until secretsArrived is called.
void UploadDestinationSheet::load(const JSONObject& prefs, const std::optional<SecretPlace>& secretPlace,
                                  const std::optional<std::string>& demoChoice) {
    const UploadConfig config = UploadConfig::from(prefs);
    s3_ = config.s3;
    folder_ = config.localPath;
    remote_ = config.remote;
    // With no destination saved yet, the layout starts as the catalog instead of the one in the
    // config.
    layout_ = config.method == UploadMethod::unset ? DestinationLayout::catalog : config.layout;
    std::string choice;
    switch (config.method) {
        case UploadMethod::s3AWS: choice = "aws"; break;
        case UploadMethod::s3Custom: choice = "s3"; break;
        case UploadMethod::localFolder: choice = "folder"; break;
        case UploadMethod::rclone: choice = remote_.provider == "b2" ? "b2" : "other"; break;
        case UploadMethod::unset: break;
    }
    secretPlace_ = secretPlace;
    loading_ = secretPlace.has_value();
    if (remote_.provider == "b2") {
        // At the first "/" after any leading ones; empty parts dropped.
        std::string_view location = remote_.location;
        while (!location.empty() && location.front() == '/') location.remove_prefix(1);
        // For "/clips/photos/2026" the bucket becomes "clips" and the folder "photos/2026";
        // without a second slash the whole text is the bucket and the folder field gets "ferrow".
        const auto slash = location.find('/');
        b2Bucket_ = std::string(location.substr(0, slash));
        const std::string_view rest = slash == std::string_view::npos ? std::string_view() : location.substr(slash + 1);
        b2Folder_ = rest.empty() ? "ferrow" : std::string(rest);
    }
    // A demo choice overrides the saved tab, but the fields loaded above stay.
    if (demoChoice) choice = *demoChoice;
    choose(choice);
}

// Works from its arguments and leaves the form alone; the result is meant for secretsArrived. An
// S3 secret is looked up whenever an access key is stored, whatever the method, so the S3 tab is
// filled in even if another destination is in use.
UploadDestinationSheet::StoredSecrets UploadDestinationSheet::readSecrets(const JSONObject& prefs,
                                                                         SecretStore& store) {
    const UploadConfig config = UploadConfig::from(prefs);
    StoredSecrets stored;
    if (!config.s3.accessKey.empty()) stored.s3Secret = S3Keychain::get(store, config.s3.accessKey);
    if (config.method == UploadMethod::rclone) stored.remote = RemoteSecrets::load(store, config.remote);
    stored.place = store.settledPlace();
    return stored;
}

// Values that were not found leave the form's own in place. The secrets are set without touched:
// while loading_ was on no test could start, so no pass can rest on the earlier ones.
void UploadDestinationSheet::secretsArrived(const StoredSecrets& stored) {
    loading_ = false;
    if (stored.place) secretPlace_ = stored.place;
    if (stored.s3Secret) secret_ = *stored.s3Secret;
    if (stored.remote) remoteSecrets_ = *stored.remote;
}

std::vector<DestinationTab> UploadDestinationSheet::choices() const {
    std::vector<DestinationTab> tabs = baseChoices();
    // This tab appears just while it is the current choice, so a saved S3-compatible destination
    // can be shown; after a switch to another tab it is gone from the list.
    if (choice_ == "s3") tabs.push_back({"S3-compatible", "s3"});
    return tabs;
}

UploadMethod UploadDestinationSheet::method() const {
    if (choice_ == "folder" || choice_ == "nas") return UploadMethod::localFolder;
    if (choice_ == "aws") return UploadMethod::s3AWS;
    if (choice_ == "b2" || choice_ == "other") return UploadMethod::rclone;
    if (choice_ == "s3") return UploadMethod::s3Custom;
    return UploadMethod::unset;
}

std::string UploadDestinationSheet::b2Location() const {
    const std::string bucket(trimmed(b2Bucket_, kBlanks));
    // Slashes are trimmed at the ends but kept inside: " /photos/2026/ " becomes "photos/2026",
    // and with the bucket "clips" the location is "clips/photos/2026".
    const std::string folder(trimmed(b2Folder_, std::string(kBlanks) + "/"));
    if (bucket.empty()) return folder;
    if (folder.empty()) return bucket;
    return bucket + "/" + folder;
}

// Leaves out b2, which has a tab of its own.
std::vector<RemoteProvider> UploadDestinationSheet::otherProviders() const {
    std::vector<RemoteProvider> out;
    for (const RemoteProvider& p : providers_)
        if (p.name != "b2") out.push_back(p);
    return out;
}

// The pointer leads into providers_ and is valid until providersArrived replaces the list. It is
// null before the list has come or when the service is not in it.
const RemoteProvider* UploadDestinationSheet::provider() const {
    for (const RemoteProvider& p : providers_)
        if (p.name == remote_.provider) return &p;
    return nullptr;
}

void UploadDestinationSheet::touched() {
    tested_ = false;
    result_.clear();
    // Marks a running test as out of date: a job begun at generation 4 is ignored by finishTest
    // once an edit has made it 5.
    ++generation_;
}

void UploadDestinationSheet::choose(const std::string& id) {
    if (id == choice_) return;  // the tab shown already: nothing changes
    choice_ = id;
    touched();
    // Comes after choice_ is set, since the new tab decides which service and options remain.
    selectProvider();
}

void UploadDestinationSheet::selectProvider() {
    if (choice_ == "b2") {
        remote_.provider = "b2";
        // Of the options just the account is carried over, so those of another service do not end
        // up in the b2 setup, while a loaded b2 account survives opening the sheet.
        std::map<std::string, std::string> kept;
        if (auto account = remote_.values.find("account"); account != remote_.values.end()) kept.insert(*account);
        remote_.values = std::move(kept);
    } else if (choice_ == "other") {
        // A service already picked keeps its options and secrets when the user leaves this tab for
        // a folder or S3 and returns.
        if (remote_.provider == "b2" || remote_.provider.empty()) {
            const auto others = otherProviders();
            // The provider list may not have arrived yet; sftp then stands in for its first entry.
            remote_.provider = others.empty() ? "sftp" : others.front().name;
            remote_.values.clear();
            remoteSecrets_.clear();
        }
    }
}

void UploadDestinationSheet::setFolder(const std::string& path) {
    folder_ = path;
    touched();
}

void UploadDestinationSheet::setS3(const S3Config& s3) {
    s3_ = s3;
    touched();
}

void UploadDestinationSheet::setSecret(const std::string& secret) {
    secret_ = secret;
    touched();
}

void UploadDestinationSheet::setB2Account(const std::string& value) {
    remote_.values["account"] = value;
    touched();
}

void UploadDestinationSheet::setB2Key(const std::string& value) {
    remoteSecrets_["key"] = value;
    touched();
}

void UploadDestinationSheet::setB2Bucket(const std::string& value) {
    b2Bucket_ = value;
    touched();
}

void UploadDestinationSheet::setB2Folder(const std::string& value) {
    b2Folder_ = value;
    touched();
}

void UploadDestinationSheet::setProvider(const std::string& name) {
    if (name == remote_.provider) return;
    remote_.provider = name;
    // Options and secrets are stored by field name, and another service may use the same names, so
    // both are emptied.
    remote_.values.clear();
    remoteSecrets_.clear();
    touched();
}

void UploadDestinationSheet::setOption(const RemoteField& field, const std::string& value) {
    if (field.secret) {
        remoteSecrets_[field.name] = value;
        // A secret must not remain among the plain values, because those go with the setup to
        // UploadConfig::save, while secrets go to the secret store.
        remote_.values.erase(field.name);
    } else {
        remote_.values[field.name] = value;
    }
    touched();
}

void UploadDestinationSheet::setLocation(const std::string& location) {
    remote_.location = location;
    touched();
}

void UploadDestinationSheet::applyPreset(const std::string& name) {
    const auto& presets = S3Preset::all();
    const auto preset = std::find_if(presets.begin(), presets.end(), [&](const S3Preset& p) { return p.name == name; });
    // An unknown name changes nothing and leaves a passed test standing.
    if (preset == presets.end()) return;
    s3_.endpoint = preset->endpoint;
    s3_.region = preset->region;
    s3_.pathStyle = preset->pathStyle;
    touched();
    // Set after touched, which would otherwise clear the note from the result line.
    if (!preset->note.empty()) result_ = preset->note;
}

// Routes a form field's key to its setter, so that an edit by key resets the test just as a direct
// call does. Unknown keys are ignored. For the switches, any value but "true" counts as off.
void UploadDestinationSheet::edit(std::string_view key, const std::string& value) {
    const bool on = value == "true";
    S3Config s3 = s3_;
    if (key == "folder") return setFolder(value);
    if (key == "secret") return setSecret(value);
    if (key == "preset") return applyPreset(value);
    if (key == "b2.account") return setB2Account(value);
    if (key == "b2.key") return setB2Key(value);
    if (key == "b2.bucket") return setB2Bucket(value);
    if (key == "b2.folder") return setB2Folder(value);
    if (key == "service") return setProvider(value);
    if (key == "location") return setLocation(value);
    if (key.substr(0, 4) == "opt.") {
        // For "opt.host" the field "host" of the current service is looked up, as its description
        // tells whether the value is a secret. Without a known service or field the edit is
        // dropped.
        if (const RemoteProvider* p = provider()) {
            for (const RemoteField& field : p->fields)
                if (field.name == key.substr(4)) return setOption(field, value);
        }
        return;
    }
    if (key == "s3.endpoint") s3.endpoint = value;
    else if (key == "s3.bucket") s3.bucket = value;
    else if (key == "s3.accessKey") s3.accessKey = value;
    else if (key == "s3.region") s3.region = value;
    else if (key == "s3.prefix") s3.prefix = value;
    else if (key == "s3.pathStyle") s3.pathStyle = on;
    else if (key == "s3.verifyTLS") s3.verifyTLS = on;
    else return;
    // The S3 fields are changed on a copy and stored together, so setS3 remains the one place that
    // resets the test for them.
    setS3(s3);
}

void UploadDestinationSheet::providersArrived(std::vector<RemoteProvider> providers) {
    providers_ = std::move(providers);
    providersLoaded_ = true;
    if (choice_ == "other" && (remote_.provider.empty() || remote_.provider == "b2")) selectProvider();
}

// The B2 tab edits bucket and folder apart, so its location is joined here. beginSave uses this
// too, which makes the saved setup the same as the tested one.
RemoteSetup UploadDestinationSheet::remoteForTest() const {
    RemoteSetup remote = remote_;
    if (choice_ == "b2") {
        remote.provider = "b2";
        remote.location = b2Location();
    }
    return remote;
}

// Hands out a copy of the form, so it can be edited while the test runs. A job must be answered
// with finishTest even if the test fails, because testing_ stays set until then and blocks further
// tests and saves.
std::optional<DestinationConnectionTest::Job> UploadDestinationSheet::beginTest(const std::string& pilotID,
                                                                                std::vector<std::string> avoiding) {
    if (testing_ || loading_ || saving_ || method() == UploadMethod::unset) return std::nullopt;
    testing_ = true;
    result_.clear();
    DestinationConnectionTest::Job job;
    job.generation = generation_;
    job.method = method();
    job.s3 = s3_;
    job.secret = secret_;
    job.pilotID = pilotID;
    job.folder = folder_;
    job.avoiding = std::move(avoiding);
    job.remote = remoteForTest();
    job.remoteSecrets = remoteSecrets_;
    job.providers = providers_;
    return job;
}

void UploadDestinationSheet::finishTest(std::uint64_t generation, const DestinationConnectionTest::Tested& tested) {
    // Cleared before the generation check, or an outdated result would leave the sheet testing for
    // good.
    testing_ = false;
    if (generation != generation_) return;  // the form changed while it ran
    tested_ = tested.verdict.ok();
    result_ = tested.sentence();
    // The bucket's own region, found by the test, is what the form tested.
    if (tested.region && method() == UploadMethod::s3AWS) s3_.region = *tested.region;
}

// Requires a passed test of the unchanged form. The job goes to storeSecrets and its outcome to
// finishSave, which is what clears saving_ again.
std::optional<UploadDestinationSheet::SaveJob> UploadDestinationSheet::beginSave() {
    if (!tested_ || loading_ || saving_ || testing_ || closed_) return std::nullopt;
    SaveJob job;
    job.method = method();
    job.s3 = s3_;
    job.secret = secret_;
    if (job.method == UploadMethod::localFolder) job.folder = folder_;
    job.remote = remoteForTest();
    job.remoteSecrets = remoteSecrets_;
    job.layout = layout_;
    saving_ = true;
    result_.clear();
    return job;
}

// Returns the sentence to show on failure, or nothing on success. Without a store nothing is
// written and that counts as success. It works on the job, so edits made meanwhile have no effect
// on what is stored.
std::optional<std::string> UploadDestinationSheet::storeSecrets(const SaveJob& job, SecretStore* store) {
    if (!store) return std::nullopt;
    // A write that fails keeps the sheet open and says so on the result
    // line: a destination half stored would fail at the first upload.
    const bool s3Kind = job.method == UploadMethod::s3AWS || job.method == UploadMethod::s3Custom;
    // An empty access key or secret skips the write, so neither counts as a failure.
    if (s3Kind && !job.s3.accessKey.empty() && !job.secret.empty() &&
        !S3Keychain::set(*store, job.s3.accessKey, job.secret))
        return "Not saved — the secret key could not be stored in the keyring.";
    if (job.method == UploadMethod::rclone && !RemoteSecrets::save(*store, job.remoteSecrets, job.remote))
        return "Not saved — the service's secrets could not be stored in the keyring.";
    return std::nullopt;
}

// Runs after storeSecrets, so the settings do not name a destination whose secrets were refused.
// True means saved and closed. After a failure tested_ still stands, so saving can be tried again
// without another test.
bool UploadDestinationSheet::finishSave(const SaveJob& job, const std::optional<std::string>& secretFailure,
                                        PrefsModel& prefs, SheetsModel& sheets) {
    saving_ = false;
    if (closed_) return false;  // cancelled while the secrets were stored
    if (secretFailure) {
        result_ = *secretFailure;
        return false;
    }
    const UploadMethod m = job.method;
    const bool s3Kind = m == UploadMethod::s3AWS || m == UploadMethod::s3Custom;
    // The S3 and remote parts are passed just for the methods that use them, whatever the other
    // tabs still hold.
    if (!UploadConfig::save(rawValue(m), s3Kind ? std::optional<S3Config>(job.s3) : std::nullopt, job.folder,
                            m == UploadMethod::rclone ? std::optional<RemoteSetup>(job.remote) : std::nullopt,
                            job.layout, prefs.store())) {
        result_ = "Not saved — the destination could not be written to the settings.";
        return false;
    }
    closed_ = true;
    sheets.finishDestination(flag_);
    return true;
}

void UploadDestinationSheet::cancel(SheetsModel& sheets) {
    // A save under way sees this in finishSave and stops before it writes the settings; no new
    // save can begin.
    closed_ = true;
    sheets.finishDestination(flag_);
}

}  // namespace ferrow
