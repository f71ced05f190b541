#pragma once
// Asking the pilot for a folder, behind an interface so that tests never
// open a file dialog. The application's chooser is Qt's folder dialog.

#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace ferrow {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder's path; none when the pilot cancelled.
    virtual std::optional<std::string> chooseFolder(QWidget* parent, const QString& prompt, const QString& message) = 0;
};

// Folders only (no files), new folders may be made; the message is the title.
class QtFolderChooser : public FolderChooser {
public:
    std::optional<std::string> chooseFolder(QWidget* parent, const QString& prompt, const QString& message) override;
};

}  // namespace ferrow
