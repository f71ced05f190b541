/*
 * Checks the folder, readies it and gathers the outcome for the main thread. A refusal, an error
 * result and a caught exception all end up as text in refusal.
 */
#include "app/models/FolderCardStart.hpp"

#include <exception>

#include "cards/FolderCards.hpp"
#include "engine/discovery/CardDiscovery.hpp"
#include "engine/discovery/CloudFiles.hpp"

namespace ferrow {

FolderCardStart FolderCardStart::prepare(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& protectedFolders) {
    FolderCardStart start;
    start.folder = folder;
    if ((start.refusal = FolderCards::problem(folder, protectedFolders))) return start;
    // A placeholder error, replaced either by the outcome of prepare or by the text of the caught
    // exception.
    Result<bool> prepared = Error{0, "not prepared"};
    try {
        prepared = FolderCards::prepare(folder, CardDiscovery::findDCIM(folder.string()));
    } catch (const std::exception& e) {
        prepared = Error{0, e.what()};
    }
    if (!prepared) {
        start.refusal = "could not prepare " + start.shownName() + "/: " + prepared.error().message;
        return start;
    }
    start.madeDCIM = *prepared;
    start.cloudManaged = CloudFiles::isICloudManaged(folder.string());
    return start;
}

std::string FolderCardStart::shownName() const {
    // A path with a trailing slash has an empty filename: "/Media/Footage/" falls back to its
    // parent path "/Media/Footage", giving "Footage".
    return folder.filename().empty() ? folder.parent_path().filename().string() : folder.filename().string();
}

}  // namespace ferrow
