#pragma once
// The check the destination sheet runs before a destination may be saved:
// a folder check, a write/read-back/delete test of an rclone remote, or the
// S3 connection test. It works on copies taken when the pilot pressed the
// button and blocks while it runs, so the sheet runs it off the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "destinations/LocalDestination.hpp"
#include "destinations/RcloneProviders.hpp"
#include "destinations/S3Transport.hpp"
#include "destinations/UploadConfig.hpp"
#include "foundation/Result.hpp"

namespace ferrow::DestinationConnectionTest {

// What a test works on, copied from the sheet when it starts.
struct Job {
    std::uint64_t generation = 0;  // the form it tested; a later edit makes it stale
    UploadMethod method = UploadMethod::unset;
    S3Config s3;
    std::string secret;
    std::string pilotID;
    std::string folder;
    std::vector<std::string> avoiding;  // the app's own staging folders
    RemoteSetup remote;                  // for Backblaze B2 already with its bucket/folder location
    std::map<std::string, std::string> remoteSecrets;
    std::vector<RemoteProvider> providers;
};

// What a test found: the sentence of a passed test, or why it failed; and,
// passed or not, the bucket's region when an Amazon S3 test was told it.
struct Tested {
    Result<std::string> verdict;
    std::optional<std::string> region;

    // The sheet's result line: the sentence or the failure's text.
    const std::string& sentence() const { return verdict ? *verdict : verdict.error().message; }
    bool operator==(const Tested&) const = default;
};

// What the test reaches out with; each has a working default.
struct Tools {
    // The rclone executable; none when it is missing.
    std::function<std::optional<std::string>()> rclone;
    // A fresh S3 transport for each test.
    std::function<std::unique_ptr<S3Transport>()> s3Transport;
    // The known-hosts file an SFTP remote is checked against; empty: $HOME/.ssh/known_hosts.
    std::string knownHostsFile;

    // rclone found as the application finds its tools, requests over libcurl.
    static Tools standard();
};

inline constexpr double folderTimeoutSec = 10;

// Runs the test; blocks (a folder at most 10 s, rclone and S3 within their
// own time limits). Never throws.
[[nodiscard]] Tested run(const Job& job, const Tools& tools);

// "Ready — <label>, <free> GB free." with the free space in whole gigabytes
// (10^9 bytes, rounded as "%.0f" rounds).
[[nodiscard]] std::string readyText(std::string_view label, std::int64_t freeBytes);

// The words for the disk a usable folder lies on. The kinds the destination
// code knows keep their own words; a Linux file system, which it counts as
// "other", is named by its type: "a Linux disk (ext4)", "a Linux disk
// (Btrfs)", "a memory disk (tmpfs)", "an SSHFS network share" …; an
// unknown type stays "this folder".
[[nodiscard]] std::string diskLabel(LocalDestination::Kind kind, std::string_view fsType);

// The file-system type of the mount a folder lies on; empty when unknown.
[[nodiscard]] std::string fileSystemType(const std::string& folder);

}  // namespace ferrow::DestinationConnectionTest
