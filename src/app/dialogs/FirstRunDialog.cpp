/*
 * Looks up a dialog's text ID by its place in the variant; the table must keep that order, as only
 * the count is asserted.
 */
#include "app/dialogs/FirstRunDialog.hpp"

namespace ferrow {

std::string_view firstRunDialogID(const FirstRunDialog& dialog) {
    static constexpr std::string_view ids[] = {"dest",  "local", "lanes", "cardperm", "avata",
                                               "delivery", "about", "slate", "measure", "foldercard"};
    static_assert(std::size(ids) == std::variant_size_v<FirstRunDialog>);
    return ids[dialog.index()];
}

}  // namespace ferrow
