/*
 * Turns a sheet variant into its fixed identity text, and an identity text into a sheet width.
 */
#include "app/models/FirstRunDialog.hpp"

namespace ferrow {

std::string_view firstRunDialogID(const FirstRunDialog& dialog) {
    static constexpr std::string_view ids[] = {"dest",  "local", "lanes", "cardperm", "avata",
                                               "delivery", "about", "slate", "measure", "foldercard"};
    // Catches a differing count only; the texts must also follow the variant's order, as its index
    // picks them.
    static_assert(std::size(ids) == std::variant_size_v<FirstRunDialog>);
    return ids[dialog.index()];
}

int firstRunSheetWidth(std::string_view id) {
    if (id == "lanes") return 640;
    if (id == "slate") return 720;
    if (id == "avata") return 700;
    return 520;
}

}  // namespace ferrow
