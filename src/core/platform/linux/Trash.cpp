/*
 * Moves an item to the desktop's trash through GIO; nullopt means success, text is the failure.
 */
#include "platform/Trash.hpp"

#include <gio/gio.h>

namespace ferrow::Trash {

std::optional<std::string> moveToTrash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    // The error is a separate object, so its message outlives the file handle.
    g_object_unref(file);
    if (ok) return std::nullopt;
    std::string message = error && error->message ? error->message : "the item could not be moved to the trash";
    if (error) g_error_free(error);
    return message;
}

}  // namespace ferrow::Trash
