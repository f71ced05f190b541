#pragma once
// PASS 3 of one DCIM folder that passes 1 and 2 left verified in its staging
// folder: upload it to the run's destination and prove it there, then finish
// the folder on this machine — keep the verified copy when local copies are
// on, record the folder in both ledgers and remove the staged copy.
//
// One Pass3 serves one card run. Besides running the pass it remembers,
// per card folder, which files were proven at the destination in this run,
// so that nothing is deleted from the card that did not arrive.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ferrow {

class CardSession;

class Pass3 {
public:
    explicit Pass3(std::shared_ptr<CardSession> session);

    // src: the DCIM folder on the card (its name keys both ledgers); dest:
    // its destination path for the session's role (ends in "/"); staging:
    // its staging folder; localDCIM: the staged copy; fingerprint: the
    // folder's DCIM fingerprint. True when the folder was uploaded and the
    // upload verified.
    bool transferPass3(const std::filesystem::path& src, const std::string& dest, const std::filesystem::path& staging,
                       const std::filesystem::path& localDCIM, const std::string& fingerprint);

    // The local-copy repository as the preferences say now, so that
    // switching local copies off during a run is honoured.
    std::optional<std::filesystem::path> liveLocalRepo();

    // Whether the mission is already written into this staged folder.
    static bool missionAlreadyEmbedded(const CardSession& session, const std::filesystem::path& localDCIM);

    // Paths below the card folder `src` (as given to transferPass3) of the
    // regular files uploaded and checked in this run; empty when none.
    std::set<std::string> provenFiles(const std::filesystem::path& src) const;

    // The first `count` user-perceived characters of a text.
    static std::string firstCharacters(std::string_view text, std::size_t count);

private:
    // The kept copy; false when keeping it failed.
    bool keepCopy(const std::filesystem::path& localDCIM);

    std::shared_ptr<CardSession> session_;
    std::map<std::string, std::set<std::string>> proven_;
};

}  // namespace ferrow
