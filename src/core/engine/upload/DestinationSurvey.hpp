#pragma once
// Before a ready DCIM folder goes up, its destination folder is looked at
// with rclone: a file there under the same name as one of the folder's but
// with other content is other footage (the same card formatted and filmed
// again on the same day, another card of the same name), and it must never
// be replaced. The folder then goes to the next date folder ("<date>-2",
// "-3", …) where no such file is, and the log says why. What is already
// there with the same content is not sent again, so only the rest counts
// as still to upload.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ferrow {

class CardSession;
struct FolderFindings;

namespace DestinationSurvey {

// Where one folder's upload goes.
struct Chosen {
    std::string dateFolder;                       // "" (the run's date), or "<date>-2", "-3", …
    std::optional<std::uint64_t> bytesToUpload;   // none when the destination could not be listed
};

// Chooses the date folder of one ready folder (`src` on the card, its
// staged copy `localDCIM`) and what is still to upload there. A destination
// that cannot be listed keeps the run's date folder and counts every byte;
// rclone's "--immutable" still keeps its files from being replaced. Outside
// the receiving layout, or without a destination: the run's date, unlisted.
Chosen survey(CardSession& session, const std::filesystem::path& src, const std::filesystem::path& localDCIM,
              const FolderFindings& found);

// True when the file at `there` holds fewer bytes than `ours` and every one
// of them is the start of `ours`: a copy of ours that an upload cut short
// left behind (a folder writes in place), not other footage.
bool unfinishedCopy(const std::filesystem::path& there, const std::filesystem::path& ours);

}  // namespace DestinationSurvey

}  // namespace ferrow
