#pragma once
// Before a ready DCIM folder goes up, its destination folder is looked at
// with rclone: a file there under the same name as one of the folder's but
// with other content is other footage (the same card formatted and filmed
// again on the same day, another card of the same name), and it must never
// be replaced. The folder then goes to the next date folder ("<date>-2",
// "-3", …) where no such file is, and the log says why. What is already
// there with the same content is not sent again, so only the rest counts
// as still to upload.

#include <filesystem>

namespace ferrow {

class CardSession;

namespace DestinationSurvey {

// Chooses the date folder of one ready folder (`src` on the card, its
// staged copy `localDCIM`) and notes it, with the bytes still to upload
// there, in session.state().folderDestinations. A destination that cannot be listed
// keeps the run's date folder and counts every byte; rclone's "--immutable"
// still keeps its files from being replaced.
void survey(CardSession& session, const std::filesystem::path& src, const std::filesystem::path& localDCIM);

}  // namespace DestinationSurvey

}  // namespace ferrow
