/*
 * Makes a function that opens a file dialog for each choice it is given, set up for either one
 * executable or one folder, and returns the picked path or nothing on cancel.
 */
#include "app/widgets/dialogs/FolderPick.hpp"

#include <QFileDialog>
#include <QPointer>

namespace ferrow {

FolderPick systemFolderPick(QWidget* parent) {
    // The returned function may outlive the parent widget; the guarded pointer then turns null and
    // the dialog opens without a parent.
    QPointer<QWidget> owner(parent);
    return [owner](const FolderChoice& choice) -> std::optional<std::string> {
        QFileDialog dialog(owner.data(), QString::fromStdString(choice.message));
        if (choice.application) {
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setFilter(QDir::Files | QDir::Executable | QDir::AllDirs | QDir::NoDotAndDotDot);
        } else {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
        }
        if (!choice.startIn.empty()) dialog.setDirectory(QString::fromStdString(choice.startIn));
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(choice.confirm));
        dialog.setWindowModality(Qt::ApplicationModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    };
}

}  // namespace ferrow
