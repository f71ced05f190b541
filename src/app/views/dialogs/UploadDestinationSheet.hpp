#pragma once
// The upload destination sheet without its widgets: the working copy of the
// one destination the pilot edits (a folder, Amazon S3, an S3-compatible
// service, Backblaze B2 or another rclone service), its tabs, presets and
// forms' rules, the connection test's hand-over and saving.
//
// Every edit of the form clears a passed test and starts a new form
// generation: a test's outcome is applied only to the generation it tested,
// so "Save & Continue ▶" can never save a destination other than the one
// that passed. Secrets go to the secret store, never to "prefs.json".
//
// The secret store may block (the keyring answers over D-Bus and may ask
// to be unlocked), so its reads and writes are steps of their own that the
// widget runs in the background: the stored secrets arrive after the sheet
// opened (readSecrets, secretsArrived) and a save stores its secrets before
// the settings are written (beginSave, storeSecrets, finishSave). While
// either runs the sheet is busy: no test, no save, no edits.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/views/dialogs/DestinationConnectionTest.hpp"
#include "destinations/RcloneProviders.hpp"
#include "destinations/UploadConfig.hpp"
#include "foundation/JSONValue.hpp"
#include "platform/SecretPlace.hpp"

namespace ferrow {

class PrefsModel;
class SecretStore;
class SheetsModel;

struct DestinationTab {
    std::string title;
    std::string id;
    bool operator==(const DestinationTab&) const = default;
};

class UploadDestinationSheet {
public:
    // The fixed tabs, in order; "S3-compatible" is appended only while chosen.
    static const std::vector<DestinationTab>& baseChoices();
    static constexpr std::string_view demoSwitch = "--demo-choice=";
    // The Amazon S3 regions offered, in order.
    static const std::vector<std::string>& awsRegions();
    static constexpr std::string_view b2KeysPage = "https://secure.backblaze.com/app_keys.htm";

    explicit UploadDestinationSheet(std::optional<std::string> flag = std::nullopt) : flag_(std::move(flag)) {}

    // The stored secrets of a destination, as the store had them.
    struct StoredSecrets {
        std::optional<std::string> s3Secret;                        // by the S3 access key
        std::optional<std::map<std::string, std::string>> remote;  // of an rclone remote
        // Where the store keeps them, once it knows (it may still have been
        // looking for the keyring when the sheet opened); none: as loaded.
        std::optional<SecretPlace> place;
    };
    // What a save writes: the tested form.
    struct SaveJob {
        UploadMethod method = UploadMethod::unset;
        S3Config s3;
        std::string secret;
        std::optional<std::string> folder;
        RemoteSetup remote;
        std::map<std::string, std::string> remoteSecrets;
        DestinationLayout layout = DestinationLayout::catalog;
    };

    // Fills the state from the stored destination; a demo choice (the value
    // of "--demo-choice=") selects a tab last. With a secret store (where it
    // keeps secrets) the sheet is busy until its secrets arrive.
    void load(const JSONObject& prefs, const std::optional<SecretPlace>& secretPlace,
              const std::optional<std::string>& demoChoice);
    // Reads the stored destination's secrets. Blocks: for a background thread.
    [[nodiscard]] static StoredSecrets readSecrets(const JSONObject& prefs, SecretStore& store);
    // The secrets read, with where the store keeps them; ends the busy state
    // of the load.
    void secretsArrived(const StoredSecrets& stored);

    // ---- reading -------------------------------------------------------------------
    const std::optional<std::string>& flag() const { return flag_; }
    const std::string& choice() const { return choice_; }
    std::vector<DestinationTab> choices() const;
    UploadMethod method() const;
    const S3Config& s3() const { return s3_; }
    const std::string& secret() const { return secret_; }
    // Where the store the sheet was loaded with keeps secrets; none without one.
    const std::optional<SecretPlace>& secretPlace() const { return secretPlace_; }
    const std::string& folder() const { return folder_; }
    const RemoteSetup& remote() const { return remote_; }
    const std::map<std::string, std::string>& remoteSecrets() const { return remoteSecrets_; }
    const std::string& b2Bucket() const { return b2Bucket_; }
    const std::string& b2Folder() const { return b2Folder_; }
    const std::vector<RemoteProvider>& providers() const { return providers_; }
    bool providersLoaded() const { return providersLoaded_; }
    DestinationLayout layout() const { return layout_; }
    const std::string& result() const { return result_; }
    bool tested() const { return tested_; }
    bool testing() const { return testing_; }
    // The stored secrets are being read, or a save stores its secrets.
    bool loading() const { return loading_; }
    bool saving() const { return saving_; }
    std::uint64_t generation() const { return generation_; }

    // The B2 remote's location: the bucket and the folder, trimmed of blanks
    // (and the folder of "/"), the non-empty ones joined by "/".
    std::string b2Location() const;
    // The backends other than "b2", in order.
    std::vector<RemoteProvider> otherProviders() const;
    // The backend of the remote's provider, when rclone offers it.
    const RemoteProvider* provider() const;

    // ---- editing (each clears a passed test and starts a new form generation) ------
    // Another tab; the tab already chosen changes nothing.
    void choose(const std::string& id);
    void setFolder(const std::string& path);
    // Amazon S3 and S3-compatible fields.
    void setS3(const S3Config& s3);
    void setSecret(const std::string& secret);
    // Backblaze B2.
    void setB2Account(const std::string& value);
    void setB2Key(const std::string& value);
    void setB2Bucket(const std::string& value);
    void setB2Folder(const std::string& value);
    // Another service: its backend (values and secrets start empty), one of
    // its options (a secret option to the secrets, never to the values), the
    // folder on the server.
    void setProvider(const std::string& name);
    void setOption(const RemoteField& field, const std::string& value);
    void setLocation(const std::string& location);
    // Fills endpoint, region and path style from a preset; its note becomes
    // the result line.
    void applyPreset(const std::string& name);
    // The edit of one form field by its key, as the view names them
    // (UploadDestinationView): "folder", "s3.endpoint", "secret", "b2.bucket",
    // "service", "opt.<name>", "location", "preset" …; a switch takes "true"
    // or "false". Unknown keys change nothing.
    void edit(std::string_view key, const std::string& value);

    // The backend list read from rclone in the background.
    void providersArrived(std::vector<RemoteProvider> providers);

    // ---- the connection test ------------------------------------------------------
    // Starts a test: none while one runs or nothing is chosen.
    std::optional<DestinationConnectionTest::Job> beginTest(const std::string& pilotID,
                                                            std::vector<std::string> avoiding);
    // The outcome of a test. Applied only when the form is still the one
    // tested; a stale outcome only ends the "testing" state.
    void finishTest(std::uint64_t generation, const DestinationConnectionTest::Tested& tested);

    // ---- ending -----------------------------------------------------------------------
    // Starts a save of the tested destination: none while no test has
    // passed, or while the sheet is busy. The sheet is busy until finishSave.
    [[nodiscard]] std::optional<SaveJob> beginSave();
    // Stores the job's secrets. Blocks: for a background thread. None when
    // stored (or nothing to store), else the result line saying what failed.
    [[nodiscard]] static std::optional<std::string> storeSecrets(const SaveJob& job, SecretStore* store);
    // With the outcome of storeSecrets: writes the destination to the
    // preferences, sets the flag and closes the sheet in the sheets model.
    // False, with the result line saying so, when a write failed; the sheet
    // stays open.
    [[nodiscard]] bool finishSave(const SaveJob& job, const std::optional<std::string>& secretFailure,
                                  PrefsModel& prefs, SheetsModel& sheets);
    // Sets the flag and closes the sheet; nothing of the edits is written,
    // nor by a save still storing its secrets.
    void cancel(SheetsModel& sheets);

private:
    void touched();
    void selectProvider();
    RemoteSetup remoteForTest() const;

    std::optional<std::string> flag_;
    std::string choice_;
    S3Config s3_;
    std::string secret_;
    std::optional<SecretPlace> secretPlace_;
    std::string folder_;
    RemoteSetup remote_;
    std::map<std::string, std::string> remoteSecrets_;
    std::string b2Bucket_;
    std::string b2Folder_ = "ferrow";
    std::vector<RemoteProvider> providers_;
    bool providersLoaded_ = false;
    DestinationLayout layout_ = DestinationLayout::catalog;
    std::string result_;
    bool tested_ = false;
    bool testing_ = false;
    bool loading_ = false;
    bool saving_ = false;
    bool closed_ = false;  // saved or cancelled: a late save writes nothing
    std::uint64_t generation_ = 0;
};

}  // namespace ferrow
