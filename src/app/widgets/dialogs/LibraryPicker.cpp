#include "app/widgets/dialogs/LibraryPicker.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

#include <memory>

namespace ferrow {

namespace {

// Files and folders alike: "Open" takes what is selected, a folder too,
// where the plain dialog would go into the folder and choose nothing. A
// double click still opens a folder to look inside.
class FilesAndFoldersDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.isEmpty()) return;
        for (const QString& path : chosen) {
            // A name typed that is not there: the dialog's own answer.
            if (!QFileInfo::exists(path)) {
                QFileDialog::accept();
                return;
            }
        }
        QDialog::accept();
    }
};

}  // namespace

QFileDialog* makeLibraryDialog(QWidget* parent, const LibraryPick::Plan& plan) {
    QFileDialog* dialog = plan.filesToo ? new FilesAndFoldersDialog(parent) : new QFileDialog(parent);
    dialog->setWindowTitle(QString::fromStdString(plan.title));
    // The dialog drawn by Qt on every desktop: the desktop's own cannot take
    // folders and files together, nor show the message.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (plan.filesToo) {
        dialog->setFileMode(QFileDialog::ExistingFiles);
    } else {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    }
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(plan.title));
    if (!plan.startIn.empty()) dialog->setDirectory(QString::fromStdString(plan.startIn));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* message = new QLabel(QString::fromStdString(plan.message), dialog);
        message->setObjectName("libraryMessage");
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

std::vector<std::string> pickFromLibrary(QWidget* parent, const LibraryPick::Plan& plan) {
    const std::unique_ptr<QFileDialog> dialog(makeLibraryDialog(parent, plan));
    std::vector<std::string> chosen;
    if (dialog->exec() != QDialog::Accepted) return chosen;
    for (const QString& path : dialog->selectedFiles()) chosen.push_back(path.toStdString());
    return chosen;
}

}  // namespace ferrow
