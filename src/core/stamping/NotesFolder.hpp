#pragma once
// A private folder (mode 0700, a unique name in the temporary folder) for
// the lists exiftool writes during one stamping ("-efile"); removed with its
// contents at the end. Without one, `file` gives nothing.

#include <optional>
#include <set>
#include <string>

namespace ferrow {

class NotesFolder {
public:
    NotesFolder();
    ~NotesFolder();
    NotesFolder(const NotesFolder&) = delete;
    NotesFolder& operator=(const NotesFolder&) = delete;

    // A fresh, empty list of that name; none without the folder or when
    // the path would not reach exiftool as given.
    std::optional<std::string> file(const std::string& name) const;

    // The names a list holds, one a line as exiftool wrote them; the list
    // is removed. None for no list.
    static std::set<std::string> take(const std::optional<std::string>& list);

private:
    std::string folder_;
};

}  // namespace ferrow
