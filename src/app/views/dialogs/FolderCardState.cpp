/*
 * Keeps a folder card sheet's state and works out its texts and whether a run may start. Choosing
 * a folder begins a wait for a look at it, and applyScan stores the look that ends the wait; the
 * mounted drives' names arrive separately through drivesRead. The cloud texts, the button title
 * and ready all go through cloud(), so a refused or unreadable folder counts for none of them. A
 * start is marked by startAsked and released by startRefused.
 */
#include "app/views/dialogs/FolderCardState.hpp"

#include <algorithm>

#include "cards/FolderCards.hpp"
#include "foundation/ASCII.hpp"

namespace ferrow {

namespace {

// Counts UTF-16 units by stepping from one UTF-8 lead byte to the next, and expects well-formed
// text. Four-byte characters need a surrogate pair and count as 2; all others count as 1, so "Zoë"
// has 4 bytes but a length of 3.
std::size_t utf16Length(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        n += len == 4 ? 2 : 1;
        i += static_cast<std::size_t>(len);
    }
    return n;
}

std::string lower(const std::string& s) { return ASCII::lowercased(s); }

}  // namespace

FolderCardState FolderCardState::opened(const Context& context, bool readingDrives) {
    FolderCardState state;
    state.suggested = FolderCards::suggestName(context.knownNames, context.mountedNames);
    state.name = state.suggested;
    state.readingDrives = readingDrives;
    return state;
}

bool FolderCardState::drivesRead(Context& context, std::vector<std::string> mountedNames) {
    if (!readingDrives) return false;
    readingDrives = false;
    context.mountedNames = std::move(mountedNames);
    // Must be compared before suggested is replaced, or an unchanged name could no longer be told
    // from a typed one. A name typed exactly like the suggestion counts as untouched and changes
    // with it.
    const bool untouched = name == suggested;
    suggested = FolderCards::suggestName(context.knownNames, context.mountedNames);
    if (untouched) name = suggested;
    return true;
}

void FolderCardState::chose(const std::filesystem::path& chosen) {
    folder = chosen;
    // The old look must go with the old folder; otherwise its note and cloud figures would be
    // shown for the new one until the scan ends.
    look.reset();
    scanning = true;
    startRefusal.reset();
}

void FolderCardState::startAsked() {
    starting = true;
    startRefusal.reset();
}

void FolderCardState::startRefused(const std::string& reason) {
    starting = false;
    startRefusal = reason;
}

bool FolderCardState::applyScan(const std::filesystem::path& scanned, FolderCardLook result) {
    // If folder A is chosen and then B, a late look at A is dropped while B is still awaited. When
    // the same folder is chosen twice, the first look to arrive is taken and the second finds
    // scanning already false.
    if (!folder || *folder != scanned || !scanning) return false;
    look = std::move(result);
    scanning = false;
    return true;
}

std::optional<FolderCardState::FolderLine> FolderCardState::folderLine() const {
    if (!folder) return std::nullopt;
    // A start's refusal comes before the look because the look is still there after a refused
    // start, and its DCIM note would otherwise hide the reason.
    if (startRefusal) return FolderLine{*startRefusal, true};
    if (!look) return std::nullopt;
    if (look->refusal) return FolderLine{*look->refusal, true};
    if (look->error) return FolderLine{"This folder cannot be read: " + *look->error + ".", true};
    if (look->hasDCIM) return FolderLine{"\u2713 A DCIM folder was found inside.", false};
    return FolderLine{"No DCIM folder inside \u2014 its contents will be moved into a new DCIM folder within it before "
                      "the offload starts.",
                      false};
}

// The pointer leads into look, so it holds only until look is replaced or reset. Null means no
// look yet, a refusal or a read error.
const CloudFiles::Report* FolderCardState::cloud() const {
    return look && !look->refusal && !look->error ? &look->cloud : nullptr;
}

std::optional<std::string> FolderCardState::refusal() const {
    return look ? look->refusal : std::nullopt;
}

std::vector<std::string> FolderCardState::nameProblems(const Context& context) const {
    std::vector<std::string> out;
    for (const auto& p : FolderCards::nameProblems(name, context.mountedNames)) out.push_back(CardNaming::message(p));
    return out;
}

// Compares without ASCII case, so "card a" matches "Card A". A known name does not stop ready().
bool FolderCardState::known(const Context& context) const {
    const std::string mine = lower(name);
    return std::any_of(context.knownNames.begin(), context.knownNames.end(),
                       [&](const std::string& k) { return lower(k) == mine; });
}

// Needs a folder, no start under way, the drives' names, a name without problems, a finished look
// at a readable folder and enough space. An earlier refusal does not block, so the same folder can
// be tried again.
bool FolderCardState::ready(const Context& context) const {
    if (!folder || starting || readingDrives) return false;
    if (!nameProblems(context).empty()) return false;
    if (scanning || !cloud()) return false;  // walked, and readable
    return cloud()->shortfall() == 0;
}

std::string FolderCardState::folderText() const { return folder ? folder->string() : "No folder chosen"; }

std::string FolderCardState::counterText() const {
    return std::to_string(utf16Length(name)) + "/" + std::to_string(nameLimit);
}

std::string FolderCardState::primaryTitle() const {
    return cloud() && cloud()->hasStubs() ? "Download & Offload" : "Offload";
}

std::optional<FolderCardState::CloudBox> FolderCardState::cloudBox() const {
    const CloudFiles::Report* cloud = this->cloud();
    // Without cloud-only files there is no box; iCloudLine asks for the opposite, so the two never
    // appear together.
    if (!cloud || !cloud->hasStubs()) return std::nullopt;
    const std::string size = CloudFiles::gb(cloud->stubBytes());
    CloudBox box;
    box.headline = std::to_string(cloud->stubs.size()) + " of " + std::to_string(cloud->files) + " files (" + size +
                   ") are stored only in the cloud.";
    box.download =
        "Ferrow will download them first, with progress shown in the main window. This can take a long time on a "
        "slow connection, and it needs about " +
        size + " of free space on this computer (" + CloudFiles::gb(cloud->freeBytes) + " free).";
    if (cloud->isICloudManaged)
        box.iCloud =
            "When the upload is verified the folder is deleted, which also removes it from the cloud drive and your "
            "other devices (the cloud drive may keep deleted files for a while in its trash).";
    // A shortfall fills this line and also keeps ready() false. Free space is known only from the
    // look, hence the request to choose the folder again, which starts a new one.
    if (cloud->shortfall() > 0)
        box.shortfall = "Not enough free space: free at least " + CloudFiles::gb(cloud->shortfall()) +
                        " more on this computer, then choose the folder again.";
    return box;
}

std::string FolderCardState::iCloudLine() const {
    const CloudFiles::Report* cloud = this->cloud();
    if (!cloud || cloud->hasStubs() || !cloud->isICloudManaged) return {};
    return "This folder is in a cloud drive. When the upload is verified it is deleted, which also removes it from "
           "the cloud drive and your other devices (its trash may keep them for a while).";
}

}  // namespace ferrow
