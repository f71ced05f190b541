#pragma once
// Picking footage from the library by hand: the clips or folders to
// stabilise, the folder to scan for panorama sets. The dialog starts in the
// library's own folder of that footage when the destination is a folder.

#include <functional>
#include <string>

#include "foundation/JSONValue.hpp"

namespace ferrow::LibraryPick {

struct Plan {
    std::string title;    // the dialog's title and its confirm button
    std::string message;  // shown in the dialog
    bool filesToo = false;  // files and folders alike, several at once; else one folder
    std::string startIn;  // empty: the dialog's own choice
    bool operator==(const Plan&) const = default;
};

using IsFolder = std::function<bool(const std::string& path)>;

// "Stabilize": clips or folders, starting in "<library>/Videos/Catalog".
[[nodiscard]] Plan stabilize(const JSONObject& prefs, const IsFolder& isFolder);
// "Scan for Panoramas": one folder, starting in "<library>/Photographs/Catalog".
[[nodiscard]] Plan panoramas(const JSONObject& prefs, const IsFolder& isFolder);

// The folder below the library to start in, or the nearest of its parents
// that exists, no higher than the library; empty without a library folder
// or when the library itself is missing.
[[nodiscard]] std::string startFolder(const std::string& library, const std::string& below, const IsFolder& isFolder);

}  // namespace ferrow::LibraryPick
