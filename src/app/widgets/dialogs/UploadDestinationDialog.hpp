#pragma once
// The upload destination sheet: the tab row, the form of the chosen tab,
// the test (or folder check) row, the folder layout line and the buttons,
// all as UploadDestinationView computes them from the sheet's state. The
// backend list and the connection test run on Qt's global thread pool and
// hand their results back to the main thread; a sheet closed meanwhile
// takes nothing. The secret store's reads and writes (the keyring, over
// D-Bus) run on a thread of the sheet's own; a sheet that goes does not
// wait for them.

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/views/dialogs/DestinationConnectionTest.hpp"
#include "app/models/FirstRunDialog.hpp"
#include "app/views/dialogs/UploadDestinationSheet.hpp"
#include "app/views/dialogs/UploadDestinationView.hpp"
#include "app/widgets/dialogs/FirstRunHost.hpp"
#include "app/base/BackgroundWork.hpp"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ferrow {

class AppModel;
class FolderChooser;

class UploadDestinationDialog : public QWidget {
    Q_OBJECT
public:
    struct Services {
        DestinationConnectionTest::Tools tools = DestinationConnectionTest::Tools::standard();
        // The tab "--demo-choice=" asks for.
        std::optional<std::string> demoChoice;
        std::shared_ptr<FolderChooser> chooser;            // none: Qt's folder dialog
        std::function<void(const std::string& url)> openURL;  // none: the desktop's browser
        // The test itself; none: DestinationConnectionTest::run with the tools.
        std::function<DestinationConnectionTest::Tested(const DestinationConnectionTest::Job&)> runTest;
    };

    UploadDestinationDialog(AppModel& model, const FirstRunSheet::Destination& sheet, Services services,
                            QWidget* parent = nullptr);

    // Registers the sheet with a host under "dest".
    static void install(FirstRunHost& host, AppModel& model, Services services);

    const UploadDestinationSheet& sheet() const { return sheet_; }
    const UploadDestinationView::State& shown() const { return shown_; }
    // The control of a form field by its key; none when the form has none.
    QWidget* field(const std::string& key) const;

    // An edit of a form field by its key, as typing or picking makes it.
    void edit(const std::string& key, const std::string& value) { edited(key, value); }
    // The buttons' actions.
    void test();
    void save();
    void cancel();
    void chooseFolder();

private:
    void apply();
    void buildForm(const UploadDestinationView::State& state);
    void fillForm(const UploadDestinationView::State& state);
    void edited(const std::string& key, const std::string& value);
    void loadProviders();

    AppModel& model_;
    Services services_;
    UploadDestinationSheet sheet_;
    UploadDestinationView::State shown_;
    bool built_ = false;

    QHBoxLayout* tabRow_;
    QWidget* form_ = nullptr;
    QVBoxLayout* formSlot_;
    std::map<std::string, QWidget*> fields_;
    QPushButton* testButton_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* layoutLine_;
    QPushButton* saveButton_;
    // Last: their answers stop arriving before the rest goes. The providers'
    // list and the connection test (rclone runs) go one after another; a
    // run still going when the sheet closes is left to end on its own.
    BackgroundWork keyring_;
    BackgroundWork checks_;
};

}  // namespace ferrow
