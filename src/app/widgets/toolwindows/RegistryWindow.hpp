#pragma once
// The Fleet Registry window: the units of this machine's registry in a table
// (filter and search above it), the selected unit's lane and registration
// details on the right, and sharing, import, export and the last action's
// outcome at the bottom. Every action is a call on the RegistryModel.

// A core header declares a function named emit, which Qt's keyword macro
// would rewrite when Qt was included first.
#pragma push_macro("emit")
#undef emit
#include "app/models/RegistryModel.hpp"
#pragma pop_macro("emit")

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;

namespace ferrow {

// The sheet that adds a key to the selected unit.
class AddKeySheet : public QDialog {
    Q_OBJECT
public:
    AddKeySheet(RegistryModel& model, QWidget* parent = nullptr);
    QLineEdit* keyField() const { return key_; }
    QLineEdit* descField() const { return desc_; }
    QPushButton* addButton() const { return add_; }
    const std::string& lane() const { return lane_; }

private:
    RegistryModel& model_;
    QLineEdit* key_;
    QLineEdit* desc_;
    QPushButton* add_;
    std::string lane_;
};

class RegistryWindow : public QWidget {
    Q_OBJECT
public:
    explicit RegistryWindow(RegistryModel& model, QWidget* parent = nullptr);

    // The open and save panels of the file dialogs, for the model's services
    // (`parent` owns the panels while they show).
    static RegistryModel::FileChooser fileDialogs(QWidget* parent);

    void setNowSource(std::function<std::chrono::system_clock::time_point()> now);
    // Redraws from the model.
    void render();

    // For tests and pictures.
    QTableWidget* table() const { return table_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* problemLabel() const { return problem_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* revertButton() const { return revert_; }
    QLineEdit* faaField() const { return faa_; }
    QLineEdit* searchField() const { return search_; }
    QButtonGroup* filterGroup() const { return filters_; }
    AddKeySheet* openAddKey(bool modal = true);

protected:
    void showEvent(QShowEvent* event) override;
    // Return that no control took: the focused button, else Save (the
    // window's default button).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildDetail();
    void renderTable();
    void renderDetail();
    // Hands an edit of the draft to the model.
    void typeDraft(const std::function<void(RegistryModel::Draft&)>& edit);

    RegistryModel& model_;
    std::function<std::chrono::system_clock::time_point()> now_;
    bool rendering_ = false;
    // While the window hands the model a draft edit.
    bool drafting_ = false;
    QButtonGroup* filters_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTableWidget* table_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QLabel* status_ = nullptr;
    QCheckBox* share_ = nullptr;
    QLabel* message_ = nullptr;
    // The detail pane.
    QLabel* name_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QPushButton* retire_ = nullptr;
    QButtonGroup* lanes_ = nullptr;
    QWidget* proposalRow_ = nullptr;
    QLabel* proposal_ = nullptr;
    QLineEdit* faa_ = nullptr;
    QLineEdit* expires_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* expiry_ = nullptr;
    QComboBox* registrant_ = nullptr;
    QLineEdit* remoteID_ = nullptr;
    QLineEdit* weight_ = nullptr;
    QLineEdit* approval_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* revert_ = nullptr;
    QLabel* keysTitle_ = nullptr;
    QWidget* keys_ = nullptr;
    QPointer<AddKeySheet> addKey_;
    // Last: the model's notices stop before any widget goes.
    Changed::Listening listening_;
};

}  // namespace ferrow
