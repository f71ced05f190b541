/*
 * Builds the text that shows where the files of one DCIM folder would be filed. CatalogLayout
 * gathers facts about the files and arranges them into destinations, calling back into this code
 * for the names a library folder already holds. That callback also counts occupied folders, so the
 * totals can be written only after the arranging has finished.
 */
#include "destinations/CatalogPreview.hpp"

#include <set>

#include "foundation/FileWalk.hpp"

namespace ferrow::CatalogPreview {

std::string report(const std::filesystem::path& dcim, const std::optional<std::filesystem::path>& library,
                   const CatalogLayout::Devices& devices, const CatalogLayout::Registry& registry,
                   const std::optional<std::string>& exiftool, const TimeZone& zone, const std::string& fallbackDay) {
    std::string text = "Catalog preview — " + dcim.string() + "\n";
    text += library ? "Library: " + library->string() + " (read-only)\n"
                    : std::string("Library: none given (collisions inside this card only)\n");
    if (!exiftool) text += "exiftool: MISSING — names will fall back to file names / unknown-u\n";

    int occupied = 0;
    const auto lister = [&](const std::string& folder) {
        std::set<std::string> names;
        if (!library) return names;
        for (const auto& entry : FileWalk::children((*library / folder).string())) names.insert(entry.name);
        // Counts calls that found names, so the total equals the number of occupied folders as
        // long as each folder is asked for once.
        if (!names.empty()) ++occupied;
        return names;
    };
    const ToolCommand command = exiftool ? oneOffCommand(*exiftool) : ToolCommand{};
    const auto entries =
        CatalogLayout::arrange(CatalogLayout::facts(dcim, CatalogLayout::devicesIn(devices), registry, command), zone, fallbackDay, lister);
    std::set<std::string> folders;
    int unsorted = 0;
    for (const auto& e : entries) {
        text += "  " + e.relativePath + "  →  " + e.destination + "\n";
        // Cutting at the last slash leaves the folder, and the set counts each once: "a/b/x.jpg"
        // and "a/b/y.jpg" make one.
        folders.insert(e.destination.substr(0, e.destination.rfind('/')));
        if (e.destination.find("/_unsorted/") != std::string::npos) ++unsorted;
    }
    text += std::to_string(entries.size()) + " file(s) → " + std::to_string(folders.size()) + " folder(s); " +
            std::to_string(unsorted) + " unsorted; " + std::to_string(occupied) +
            " library folder(s) already hold files.\n";
    return text;
}

}  // namespace ferrow::CatalogPreview
