#pragma once
// What the upload destination sheet shows for its state: the title, the tab
// row, the form of the chosen tab as a list of fields, the test or folder
// check row, the folder layout line and the buttons. The widget only lays
// this out and hands every edit back by the field's key.

#include <optional>
#include <string>
#include <vector>

#include "app/views/dialogs/UploadDestinationSheet.hpp"
#include "app/models/Theme.hpp"

namespace ferrow::UploadDestinationView {

struct Tab {
    std::string title;
    std::string id;
    bool selected = false;
    ThemeColor background;
    bool operator==(const Tab&) const = default;
};

enum class Content { none, folder, b2, other, s3 };

struct Field {
    enum class Kind { text, secure, toggle, picker };
    Kind kind = Kind::text;
    std::string key;    // handed back with every edit (UploadDestinationSheet::edit)
    std::string label;
    std::string value;  // text and secure fields
    std::string placeholder;
    bool on = false;    // toggles
    // Pickers: the rows shown, the value each row selects, and the row
    // selected (none: no row).
    std::vector<std::string> rows;
    std::vector<std::string> rowValues;
    std::optional<int> selected;
    bool operator==(const Field&) const = default;
};

struct State {
    std::string title;
    std::vector<Tab> tabs;
    Content content = Content::none;
    std::string caption;             // over the form (secondary colour); the hint when nothing is chosen
    std::optional<std::string> linkTitle;  // the B2 keys page link
    std::string linkURL;
    bool folderChooser = false;      // "Choose Folder…" beside the folder field
    std::vector<Field> fields;
    std::string failureCaption;      // red, under the form ("Couldn't load the service list …")
    // The test row (or folder check row).
    bool testRow = false;
    std::string testButton;
    bool testEnabled = false;
    std::string result;
    ThemeColor resultColour;
    std::string testCaption;         // under the test row; empty for the folder check
    // Under the form of a destination with secrets, when no keyring runs:
    // where the secret is kept instead. Empty otherwise.
    std::string secretNotice;
    std::string layoutLine;          // empty while nothing is chosen
    bool saveVisible = false;
    bool saveEnabled = false;
    // False while the stored secrets are read or a save stores them: the
    // tabs and the form take no edits then, and the result line says why.
    bool formEnabled = true;
    bool operator==(const State&) const = default;
};

[[nodiscard]] State state(const UploadDestinationSheet& sheet);

// Where the keyboard goes once a test (or folder check) has answered: to
// "Save & Continue ▶" when it may be pressed, else back to the test's button.
enum class Keys { save, test, unchanged };
[[nodiscard]] Keys keysAfterTest(const State& state);

// The label of an rclone option: a known name's words, else its name with
// each word capitalised; " *" when it is required.
[[nodiscard]] std::string optionLabel(const RemoteField& field);
// The control of an rclone option, with its value from the sheet.
[[nodiscard]] Field optionField(const RemoteField& field, const UploadDestinationSheet& sheet);
// The placeholder of the folder on the server for a backend.
[[nodiscard]] std::string locationPlaceholder(const std::string& provider);

}  // namespace ferrow::UploadDestinationView
