/*
 * Runs Qt's folder dialog and waits for it, returning the first selected path, or nothing when the
 * dialog is cancelled or ends without a selection.
 */
#include "app/widgets/dialogs/FolderChooser.hpp"

#include <QFileDialog>

namespace ferrow {

std::optional<std::string> QtFolderChooser::chooseFolder(QWidget* parent, const QString& prompt, const QString& message) {
    QFileDialog dialog(parent, message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace ferrow
