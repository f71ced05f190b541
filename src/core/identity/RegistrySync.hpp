#pragma once
// Fleet sharing without a server: every machine offloading to the same
// local-folder destination writes its whole registry database as a state
// file into the share folder ".ferrow-registry" of that destination, and
// reads the state files of the other machines back, row by row, keeping for
// every key and unit the row with the newest stamp. Beside the state files
// the folder holds a readable export of the last publisher's registry.
//
// Rows from other machines are outside input: a row is written only when its
// stamp has the UTC form and is no later than a day ahead, its unit id has
// the "code.number" form and its fields pass the registry editor's checks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "identity/FleetRegistry.hpp"
#include "identity/RegistryDB.hpp"

namespace ferrow {

struct UploadConfig;

class RegistrySync {
public:
    static constexpr std::string_view folderName = ".ferrow-registry";
    // A state file larger than this is not read.
    static constexpr std::uintmax_t maxStateBytes = 4 * 1024 * 1024;

    // The content of one state file.
    struct State {
        std::int64_t version = 1;
        std::string host;
        std::string pilot;
        std::string written;
        std::vector<RegistryDB::KeyRow> keys;
        std::vector<RegistryDB::MetaRow> meta;

        std::string render() const;
        // All six members are required, every row whole; any fault gives none.
        static std::optional<State> decode(std::string_view bytes);
        bool operator==(const State&) const = default;
    };

    RegistrySync(std::filesystem::path dir, std::string host, FleetRegistry::LogSink log = {});

    // The share folder of a local-folder destination with a path; none for
    // every other destination.
    static std::optional<std::filesystem::path> dir(const UploadConfig& config);
    // The host name with every character that is not a letter, a number, "-"
    // or "." made "_".
    static std::string safeHost(std::string_view host);
    // "yyyy-MM-ddTHH:mm:ssZ" with digits where the pattern has them.
    static bool isStamp(std::string_view text);

    // Writes this machine's state file and the three export files; true only
    // when all four were written. `now` is the clock's UTC reading.
    [[nodiscard]] bool publish(const RegistryDB& db, const std::string& pilotID, const std::string& now) const;
    // Merges the other machines' state files into `db`, newer rows only; the
    // number of rows written. `now` bounds the stamps accepted. A stop ends
    // the merge between two rows: every row is written whole or not at all,
    // and what was not reached waits for the next merge.
    int merge(RegistryDB& db, const std::string& now, std::stop_token stop = {}) const;

    const std::filesystem::path& folder() const { return dir_; }
    const std::string& host() const { return host_; }
    // This machine's state file name.
    std::string stateFileName() const { return safeHost(host_) + ".json"; }

private:
    std::filesystem::path dir_;
    std::string host_;
    FleetRegistry::LogSink log_;
};

}  // namespace ferrow
