#pragma once
// How a file name travels through rclone. rclone names every file in its own
// form: a control character stands as its symbol (a tab as "␉" U+2409, DEL as
// "␡" U+2421), and a symbol of that kind already in a name is marked with "‛"
// (U+201B). A "--files-from-raw" list is read in that form and "--combined"
// reports are written in it, so a name listed as it stands on the disk is
// silently not found: neither copied nor checked.
//
// `listed` gives the form rclone reads, or says why a name cannot be carried
// to the destination unchanged; `unlisted` turns rclone's form back into the
// name on the disk.

#include <optional>
#include <string>
#include <string_view>

namespace ferrow::RcloneNames {

// Where the names go: a folder on this computer's file systems keeps any
// bytes; a remote (an object store) names its objects in UTF-8 only and lists
// them in XML, which holds no control characters.
enum class Destination { localFolder, remote };

// The path (relative, "/"-separated) as rclone reads it in a files-from list
// and prints it in its reports; none when rclone cannot carry it unchanged,
// with `why` saying what the name holds ("holds a line break", …).
std::optional<std::string> listed(std::string_view path, Destination destination, std::string* why = nullptr);

// The path on the disk of a path rclone printed (the reverse of `listed`).
std::string unlisted(std::string_view path);

}  // namespace ferrow::RcloneNames
