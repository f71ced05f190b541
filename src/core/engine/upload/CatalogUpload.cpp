#include "engine/upload/CatalogUpload.hpp"

#include <algorithm>

#include "cards/FolderCards.hpp"
#include "destinations/CatalogPreview.hpp"
#include "engine/records/CardSession.hpp"
#include "destinations/UploadDestination.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ListText.hpp"
#include "identity/IdentityRules.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "metadata/ExifToolReading.hpp"
#include "postprocess/PanoVolo.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/EngineEvent.hpp"
#include "foundation/TimeZone.hpp"

namespace ferrow::CatalogUpload {

namespace {

namespace fs = std::filesystem;

std::string today(const TimeZone& zone) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return CatalogLayout::stamp(seconds, zone, "yyyyMMdd");
}

void removeTree(const fs::path& tree) {
    std::error_code ec;
    fs::remove_all(tree, ec);
}

// What the catalog reads of an identity.
CatalogLayout::Device deviceOf(const Identity& id) { return {id.serial, id.make, id.model}; }

}  // namespace

CatalogLayout::Registry registry(const FleetRegistryMap& fleet) {
    CatalogLayout::Registry out;
    for (const auto& [key, entry] : fleet) out.emplace(key, CatalogLayout::Unit{entry.shortcode, entry.fleetID});
    return out;
}

CatalogLayout::Devices devices(const std::map<std::string, Identity>& identities) {
    CatalogLayout::Devices out;
    for (const auto& [path, id] : identities) out.emplace(path, deviceOf(id));
    return out;
}

std::vector<CatalogLayout::FileFacts> catalogFacts(CardSession& session, const fs::path& localDCIM,
                                                   const std::map<std::string, Identity>& identities) {
    // The run's identities are read where they are: a copy of them all would
    // be large on a card of many files.
    const CatalogLayout::DeviceOf found = [&identities](const std::string& path) -> std::optional<CatalogLayout::Device> {
        const auto it = identities.find(path);
        if (it == identities.end()) return std::nullopt;
        return deviceOf(it->second);
    };
    const FleetRegistryMap fleet = session.settings().fleetEntries ? session.settings().fleetEntries() : FleetRegistryMap{};
    // The run's one read of each file serves, with what the run wrote into
    // it: the stamped files are not read again.
    const std::shared_ptr<const ExifToolReading> exif = session.exif().reader();
    const CatalogLayout::RecordOf readOf = [exif](const std::string& path) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        return exif->record(ec ? path : absolute.lexically_normal().string());
    };
    return CatalogLayout::facts(localDCIM, found, registry(fleet), session.exif().command(),
                                [&session](const std::string& note) { session.log("  " + note, "info"); }, readOf);
}

fs::path arrangedTree(const fs::path& localDCIM) {
    return localDCIM.parent_path() / (".catalog-arranged-" + localDCIM.filename().string());
}

bool catalogUpload(CardSession& session, const fs::path& localDCIM, const FolderFindings& found,
                   const std::string& name, std::set<std::string>* proven, CatalogFiling* filing,
                   std::map<std::string, std::string>* placed) {
    const auto& target = session.settings().rclone;
    if (!target) return false;
    session.post(EngineEvent::Status{"Arranging the files for the Catalog…"});
    // Whatever else the staged copy holds (a file of a copy cut short) is
    // not the card's and is not filed.
    // The files this run made for them (identity sidecars) are filed too.
    std::set<std::string> own, card;
    for (const auto& path : LaneUpload::cardList(found, localDCIM)) card.insert(path.substr(name.size() + 1));
    own = card;
    for (const auto& path : LaneUpload::madeForCard(found, localDCIM)) own.insert(path.substr(name.size() + 1));
    auto facts = catalogFacts(session, localDCIM, found.fileIdentities);
    // No later step asks about the folder's files: their reads are let go.
    session.exif().reader()->forgetBelow(localDCIM.string());
    std::erase_if(facts, [&](const CatalogLayout::FileFacts& f) { return !own.count(f.relativePath); });
    // Only a folder's present names can be read; a remote's are not asked.
    const std::optional<std::string> localFolder = UploadDestination::of(*target)->localFolder();
    const CatalogLayout::Existing existing = [&](const std::string& folder) {
        std::set<std::string> names;
        if (!localFolder) return names;
        for (const auto& entry : FileWalk::children((fs::path(*localFolder) / folder).string()))
            names.insert(entry.name);
        return names;
    };
    const auto filed = CatalogLayout::arrange(facts, TimeZone::current(), session.date(), existing, session.card());
    // The operating systems' clutter the card holds (".DS_Store", "._*") is
    // no footage to file, but it is the card's: it goes up and is checked
    // with the rest, as in the receiving layout, so that the card's files
    // are all proven at the destination.
    std::vector<std::string> clutter;
    {
        std::set<std::string> placed;
        for (const auto& e : filed) placed.insert(e.relativePath);
        for (const auto& path : own)
            if (!placed.count(path) && FolderCards::isClutter(path.substr(path.rfind('/') + 1))) clutter.push_back(path);
    }
    std::vector<CatalogLayout::Entry> entries = filed;
    for (auto& e : CatalogLayout::clutterEntries(clutter, filed, session.date(), session.card()))
        entries.push_back(std::move(e));

    const fs::path tree = arrangedTree(localDCIM);
    removeTree(tree);
    if (entries.empty()) {
        // Every file was left out of the copy (clips uploaded before from
        // another card): nothing goes up, and nothing is proven by this
        // upload. What stays on the card is the verdict's to say.
        session.log("PASS 3 ▶ Upload to " + DestinationCheck::label(session.settings()) +
                        "  (Catalog layout: nothing left to upload)",
                    "");
        session.jlog("catalog_upload", {{"dcim", name}, {"files", std::int64_t{0}}, {"outcome", "ok"}});
        return true;
    }
    for (const auto& e : entries) {
        const fs::path from = localDCIM / e.relativePath;
        const fs::path to = tree / e.destination;
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        if (!ec) {
            std::error_code linkError;
            fs::create_hard_link(from, to, linkError);
            if (linkError) fs::copy_file(from, to, fs::copy_options::none, ec);
        }
        if (ec) {
            session.log("PASS 3 ✗ — could not arrange " + e.relativePath + " for the Catalog: " + ec.message(),
                        "fail");
            removeTree(tree);
            return false;
        }
    }

    std::set<std::string> folders;
    for (const auto& e : entries) folders.insert(e.destination.substr(0, e.destination.rfind('/')));
    for (const auto& folder : folders) {
        const std::string remote = target->path(folder);
        if (filing && std::find(filing->folders.begin(), filing->folders.end(), remote) == filing->folders.end())
            filing->folders.push_back(remote);
    }
    const std::string root = target->path("");
    session.log("PASS 3 ▶ Upload to " + DestinationCheck::label(session.settings()) + "  (Catalog layout: " +
                    std::to_string(entries.size()) + " file(s) in " + std::to_string(folders.size()) + " folder(s))",
                "");
    session.log("         src  : " + tree.string(), "");
    session.log("         dest : " + root + "/", "");
    session.post(EngineEvent::Pass3Start{tree.string(), root + "/"});
    std::set<std::string> matched;
    bool ok = LaneUpload::rcloneCopyAndCheck(session, tree.string(), root, std::nullopt, "Catalog", &matched);
    if (ok) {
        // Only what the check itself reported as matching is at the destination.
        std::vector<std::string> unmatched;
        for (const auto& e : entries)
            if (!matched.count(e.destination)) unmatched.push_back(e.destination);
        if (!unmatched.empty()) {
            session.log("  Catalog: " + std::to_string(unmatched.size()) +
                            " file(s) were not reported as matching at the destination: " +
                            ListText::firstItems(unmatched, 5) + (unmatched.size() > 5 ? ", \u2026" : ""),
                        "fail");
            ok = false;
        }
    }
    session.jlog("catalog_upload", {{"dcim", name},
                                    {"files", static_cast<std::int64_t>(entries.size())},
                                    {"outcome", ok ? "ok" : "fail"}});
    if (ok && localFolder && filing) {
        const fs::path base = *localFolder;
        for (const auto& folder : folders)
            if (PanoVolo::isPanFolderName(folder.substr(folder.rfind('/') + 1)))
                filing->panoramaFolders.push_back((base / folder).string());
        for (const auto& e : filed) filing->files.push_back((base / e.destination).string());
    }
    if (ok && proven)
        for (const auto& e : entries)
            if (card.count(e.relativePath)) {
                proven->insert(e.relativePath);
                if (placed) (*placed)[e.relativePath] = e.destination;
            }
    removeTree(tree);
    return ok;
}

void recordShadow(CardSession& session, const fs::path& localDCIM, const std::map<std::string, Identity>& identities,
                  const std::string& name) {
    if (!session.settings().shadowDir) return;
    std::vector<CatalogLayout::FileFacts> facts = catalogFacts(session, localDCIM, identities);
    // The facts were the last the run asks of the folder's files: their
    // reads are let go before the names are arranged and written.
    session.exif().reader()->forgetBelow(localDCIM.string());
    auto entries = CatalogLayout::arrange(facts, TimeZone::current(), session.date(),
                                          [](const std::string&) { return std::set<std::string>{}; }, session.card());
    std::vector<CatalogLayout::FileFacts>().swap(facts);
    if (entries.empty()) return;
    const std::size_t arranged = entries.size();
    const auto file =
        CatalogShadow::record(name, session.date(), localDCIM, std::move(entries), *session.settings().shadowDir);
    if (!file) {
        session.log("  Catalog shadow: nothing recorded for comparison — " + file.error().message, "info");
        return;
    }
    session.log("  Catalog shadow: " + std::to_string(arranged) + " file(s) recorded for comparison (" +
                    file->filename().string() + ")",
                "info");
}

std::string previewReport(const fs::path& dcim, const std::optional<fs::path>& library, const FleetRegistryMap& fleet,
                          const std::optional<std::string>& exiftool, const TimeZone& zone) {
    CatalogLayout::Devices found;
    if (exiftool) {
        const ExifToolCLI reader(*exiftool);
        found = devices(IdentityRules::resolveTree(dcim.string(), reader).identities);
    }
    return CatalogPreview::report(dcim, library, found, registry(fleet), exiftool, zone, today(TimeZone::current()));
}

std::string shadowCheckReport(const fs::path& shadowDir, const CatalogShadow::Roots& roots, int bar) {
    return CatalogShadow::report(CatalogShadow::load(shadowDir), roots, bar);
}

CatalogShadow::Roots defaultShadowRoots(const fs::path& volumes) {
    return {{"Videos", volumes / "Videos" / "Catalog"}, {"Photographs", volumes / "Photographs" / "Catalog"}};
}

}  // namespace ferrow::CatalogUpload
