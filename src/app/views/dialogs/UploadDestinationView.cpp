/*
 * Turns the sheet's working copy into a plain State value that a widget can lay out, without ever
 * changing the sheet. state() picks the tabs, then the form for the chosen tab, then the test row,
 * notices and save button, and ends with a busy step that overrides some of those. The forms are
 * lists of Field values made by small builders; each key is the string that
 * UploadDestinationSheet::edit takes back, so a key renamed here must be renamed there too.
 * keysAfterTest works on a finished State alone.
 */
#include "app/views/dialogs/UploadDestinationView.hpp"

#include <cctype>
#include <map>

#include "destinations/S3Preset.hpp"

namespace ferrow::UploadDestinationView {

namespace {

using Kind = Field::Kind;

Field text(std::string key, std::string label, std::string value, std::string placeholder = {}) {
    Field f;
    f.key = std::move(key);
    f.label = std::move(label);
    f.value = std::move(value);
    f.placeholder = std::move(placeholder);
    return f;
}

Field secure(std::string key, std::string label, std::string value) {
    Field f = text(std::move(key), std::move(label), std::move(value));
    f.kind = Kind::secure;
    return f;
}

Field toggle(std::string key, std::string label, bool on) {
    Field f;
    f.kind = Kind::toggle;
    f.key = std::move(key);
    f.label = std::move(label);
    f.on = on;
    return f;
}

// The rows and values run in parallel and must have equal length, because the index found among
// the values also marks the row shown. A current value that matches nothing leaves the selection
// empty, and with duplicate values the last match wins.
Field picker(std::string key, std::string label, std::vector<std::string> rows, std::vector<std::string> values,
             const std::string& current) {
    Field f;
    f.kind = Kind::picker;
    f.key = std::move(key);
    f.label = std::move(label);
    f.rows = std::move(rows);
    f.rowValues = std::move(values);
    for (std::size_t i = 0; i < f.rowValues.size(); ++i)
        if (f.rowValues[i] == current) f.selected = static_cast<int>(i);
    return f;
}

std::string valueOf(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

// The custom form is used for every S3 choice but "aws". It has no region field, as a preset fills
// the region in, while the "aws" form offers a region list but no endpoint or switches. A stored
// region outside that list shows no selected row.
std::vector<Field> s3Fields(const UploadDestinationSheet& sheet, bool custom) {
    const S3Config& s3 = sheet.s3();
    std::vector<Field> fields;
    if (custom) {
        std::vector<std::string> rows = {"Choose a service to fill in the address…"};
        std::vector<std::string> values = {""};
        for (const S3Preset& preset : S3Preset::all()) {
            rows.push_back(preset.name);
            values.push_back(preset.name);
        }
        // The current value is always empty, which matches the first entry, so the picker shows
        // its prompt in row 0 again each time the state is built. The preset applied earlier is
        // visible only through the fields it filled.
        fields.push_back(picker("preset", "Preset", rows, values, ""));
        fields.push_back(text("s3.endpoint", "Endpoint URL", s3.endpoint));
    }
    fields.push_back(text("s3.bucket", "Bucket", s3.bucket));
    fields.push_back(text("s3.accessKey", "Access key", s3.accessKey));
    fields.push_back(secure("secret", "Secret key", sheet.secret()));
    if (!custom) {
        const auto& regions = UploadDestinationSheet::awsRegions();
        fields.push_back(picker("s3.region", "Region", regions, regions, s3.region));
    }
    fields.push_back(text("s3.prefix", "Prefix", s3.prefix));
    if (custom) {
        fields.push_back(toggle("s3.pathStyle", "Path-style addressing", s3.pathStyle));
        fields.push_back(toggle("s3.verifyTLS", "Verify TLS certificate", s3.verifyTLS));
    }
    return fields;
}

// The account is an ordinary remote value and the key is read from the secrets. Bucket and folder
// stay two fields here, and the sheet joins them into one location in b2Location.
std::vector<Field> b2Fields(const UploadDestinationSheet& sheet) {
    return {
        text("b2.account", "Application Key ID", valueOf(sheet.remote().values, "account")),
        secure("b2.key", "Application Key", valueOf(sheet.remoteSecrets(), "key")),
        text("b2.bucket", "Bucket name", sheet.b2Bucket()),
        text("b2.folder", "Folder in the bucket", sheet.b2Folder()),
    };
}

std::vector<Field> otherFields(const UploadDestinationSheet& sheet) {
    std::vector<Field> fields;
    std::vector<std::string> rows, values;
    for (const RemoteProvider& p : sheet.otherProviders()) {
        rows.push_back(p.title);
        values.push_back(p.name);
    }
    fields.push_back(picker("service", "Service", rows, values, sheet.remote().provider));
    // The provider is null until rclone's list has arrived, or when the list lacks the stored
    // name. The form then has just the service picker and the location, so the pointer must be
    // checked before its options are read.
    if (const RemoteProvider* p = sheet.provider()) {
        for (const RemoteField& option : p->fields) fields.push_back(optionField(option, sheet));
    }
    const std::string& provider = sheet.remote().provider;
    fields.push_back(text("location", provider == "azureblob" ? "Container / folder" : "Folder on the server",
                          sheet.remote().location, locationPlaceholder(provider)));
    return fields;
}

}  // namespace

// A known name gets its fixed words, so "host" becomes "Server address", or "Server address *"
// when required. Other names are split at underscores, so "idle_timeout" becomes "Idle Timeout".
std::string optionLabel(const RemoteField& field) {
    static const std::map<std::string, std::string> kLabels = {
        {"host", "Server address"},
        {"user", "User name"},
        {"pass", "Password"},
        {"port", "Port"},
        {"key_file", "Private key file"},
        {"key_file_pass", "Key passphrase"},
        {"url", "Web address (URL)"},
        {"vendor", "Service"},
        {"bearer_token", "Access token"},
        {"domain", "Domain"},
        {"account", "Account name"},
        {"key", "Account key"},
        {"sas_url", "SAS URL"},
        {"connection_string", "Connection string"},
        {"tls", "Use implicit TLS (FTPS)"},
        {"explicit_tls", "Use explicit TLS (FTPS)"},
    };
    std::string label;
    if (const auto known = kLabels.find(field.name); known != kLabels.end()) {
        label = known->second;
    } else {
        bool start = true;
        for (char c : field.name) {
            if (c == '_') {
                label.push_back(' ');
                start = true;
            } else {
                // The cast to unsigned char is needed because toupper and tolower are undefined
                // for negative values other than EOF, which a plain char can hold for non-ASCII
                // bytes.
                label.push_back(start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                      : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
                start = false;
            }
        }
    }
    if (field.required) label += " *";
    return label;
}

Field optionField(const RemoteField& option, const UploadDestinationSheet& sheet) {
    const std::string key = "opt." + option.name;
    const auto& values = sheet.remote().values;
    if (option.isBool) {
        const auto stored = values.find(option.name);
        // Both branches are const strings that outlive this block, so the reference binds without
        // a copy. An option never set falls back to rclone's default, and just the exact text
        // "true" switches the toggle on.
        const std::string& value = stored != values.end() ? stored->second : option.defaultValue;
        return toggle(key, optionLabel(option), value == "true");
    }
    // Secrets live in a map of their own, so the lookup must go there; looking in the ordinary
    // values would show an empty field.
    if (option.secret) return secure(key, optionLabel(option), valueOf(sheet.remoteSecrets(), option.name));
    // A default is offered as the placeholder and not as the value, so the field stays empty until
    // the pilot types. The help text stands in when there is no default.
    return text(key, optionLabel(option), valueOf(values, option.name),
                option.defaultValue.empty() ? option.help : option.defaultValue);
}

// SFTP and FTP get an example with an absolute path, and SMB one that starts with the share name.
// Any other backend, an empty name included, gets a relative folder.
std::string locationPlaceholder(const std::string& provider) {
    if (provider == "sftp" || provider == "ftp") return "/footage/ferrow";
    if (provider == "smb") return "share/ferrow";
    return "ferrow";
}

State state(const UploadDestinationSheet& sheet) {
    State s;
    s.title = "Where should your footage go?";
    const std::string& choice = sheet.choice();
    for (const DestinationTab& tab : sheet.choices()) {
        const bool selected = tab.id == choice;
        s.tabs.push_back({tab.title, tab.id, selected,
                          selected ? Theme::sky.withOpacity(0.35) : Theme::system::gray.withOpacity(0.15)});
    }
    // This is set before the early return below, so the tabs are locked while the sheet is busy
    // even when nothing is chosen yet.
    s.formEnabled = !sheet.loading() && !sheet.saving();
    if (choice.empty()) {
        s.caption =
            "Choose one. Ferrow copies and verifies every card on this computer first, uploads it, and only then "
            "clears the card.";
        // Returning here keeps the defaults of State: no content, no test row, no layout line and
        // no save button.
        return s;
    }
    // "nas" shares the folder form, and both are left out of the secret notice further down
    // because that tests the content and not the choice.
    if (choice == "folder" || choice == "nas") {
        s.content = Content::folder;
        s.folderChooser = true;
        s.fields.push_back(text("folder", "Folder", sheet.folder()));
    } else if (choice == "b2") {
        s.content = Content::b2;
        s.caption =
            "Backblaze B2: create a bucket and an Application Key in your Backblaze account (App Keys ▸ Add a New "
            "Application Key, limited to that bucket, with read and write access). A key that is limited to one "
            "bucket is the safest.";
        s.linkTitle = "Open Backblaze App Keys";
        s.linkURL = std::string(UploadDestinationSheet::b2KeysPage);
        s.fields = b2Fields(sheet);
    } else if (choice == "other") {
        s.content = Content::other;
        s.caption =
            "Any server that logs in with a name and password or a key: SFTP, FTP, WebDAV (Nextcloud and others), "
            "SMB / Windows shares, Azure Blob. Ferrow copies, verifies, then clears the card.";
        s.fields = otherFields(sheet);
        // An empty list counts as a failure only once the list has arrived; before that the form
        // simply has no services to offer.
        if (sheet.providersLoaded() && sheet.providers().empty())
            s.failureCaption = "Couldn't load the service list from the bundled rclone.";
    } else {
        s.content = Content::s3;
        // Every id not handled above lands here, so a new kind of tab needs its own branch before
        // this one or it will show the S3 form.
        s.fields = s3Fields(sheet, choice != "aws");
    }

    s.testRow = true;
    s.result = sheet.result();
    // The colour follows the passed test alone, so a result line without a passed test is red,
    // whatever it says.
    s.resultColour = sheet.tested() ? Theme::system::green : Theme::system::red;
    if (s.content == Content::folder) {
        s.testButton = sheet.testing() ? "Checking…" : "Check Folder";
        // A folder check needs a path to look at, so an empty one disables the button. The other
        // forms do not hold the button back for empty fields.
        s.testEnabled = !sheet.testing() && !sheet.folder().empty();
    } else {
        s.testButton = sheet.testing() ? "Testing…" : "Test connection";
        s.testEnabled = !sheet.testing();
        s.testCaption =
            "Footage uploads through the built-in rclone, is verified against the destination, and the card is only "
            "wiped once that check passes.";
    }
    // The place is optional, so its presence is tested before its kind is read. The notice depends
    // on where secrets are kept, not on whether one has been typed.
    if (s.content != Content::folder && sheet.secretPlace() &&
        sheet.secretPlace()->kind == SecretPlace::Kind::privateFile) {
        s.secretNotice = "No keyring is running on this computer, so the secret is kept in a private file that only "
                         "you can read: " +
                         sheet.secretPlace()->file.string();
    }
    s.layoutLine = sheet.layout() == DestinationLayout::catalog
                       ? "Folder Layout: Catalog — Videos and Photographs; organized by date, time and aircraft"
                       : "Folder Layout: Receiving — pilot / card / date folders (unchanged)";
    s.saveVisible = true;
    s.saveEnabled = sheet.tested();
    // This must stay after the assignments above, because it withdraws the test and save buttons
    // they may have enabled and replaces the result line. Loading takes precedence over saving in
    // the wording.
    if (sheet.loading() || sheet.saving()) {
        s.formEnabled = false;
        s.testEnabled = false;
        s.saveEnabled = false;
        s.result = sheet.loading() ? "Reading the stored secrets…" : "Saving…";
        s.resultColour = Theme::system::secondaryText;
    }
    return s;
}

// Saving is checked first, so a passed test leads to the save button although the test button is
// enabled as well. After a failed test the test button gets the keyboard. When neither can be
// pressed, as while the sheet is busy, the keyboard stays where it is.
Keys keysAfterTest(const State& state) {
    if (state.saveVisible && state.saveEnabled) return Keys::save;
    if (state.testRow && state.testEnabled) return Keys::test;
    return Keys::unchanged;
}

}  // namespace ferrow::UploadDestinationView
