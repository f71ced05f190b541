#pragma once
// The content of staged files that were written since the copy was proven
// and that no other read tells (a stamp whose own read, StampedFile, did not
// read the file whole), hashed on threads of their own while the upload
// reads the same files: once the upload is checked, what went up is known
// without a second pass over the folder. The same read takes each file's
// media digest (see MediaPayload); what proves a stamped upload is the
// stamp's own read, so a file that read took whole is not read here. A hash
// is given only for a file that has not changed since it was read; any
// other file is read again when asked for.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/ContentHash.hpp"
#include "foundation/FileIdentity.hpp"
#include "metadata/MediaDigest.hpp"

namespace ferrow {

class StagedHashes {
public:
    // What one read of a staged file took: both digests, the media digest
    // (MediaPayload for a file the stamping may rewrite, else of the whole
    // file), and which file was read.
    struct Read {
        ContentHash hash;
        MediaDigest media;
        FileIdentity file;
    };

    // Starts hashing the files `rels` (relative to `folder`) on `workers`
    // threads, in list order. `stop` ends the work early.
    StagedHashes(std::filesystem::path folder, std::vector<std::string> rels, unsigned workers,
                 std::stop_token stop = {});
    // Stops what is still to be read and waits for the threads.
    ~StagedHashes();
    StagedHashes(const StagedHashes&) = delete;
    StagedHashes& operator=(const StagedHashes&) = delete;

    // Both digests of the file below the folder as it is now: the ones taken
    // beside the upload when the file was listed and has the identity it had
    // while it was read, else those of a read now; none when it cannot be
    // read. Waits for a listed file's hash under way.
    std::optional<ContentHash> of(const std::string& rel);
    // The same, with the media digest and the file read.
    std::optional<Read> read(const std::string& rel);

    // One read of the regular file `rel` below `folder` (links not
    // followed), or none; `stop` is asked between blocks.
    static std::optional<Read> readFile(const std::filesystem::path& folder, const std::string& rel,
                                        const std::function<bool()>& stop = {});

private:
    struct Entry {
        std::string rel;
        bool done = false;
        std::optional<FileIdentity> before;
        std::optional<FileIdentity> after;
        std::optional<Read> read;
    };
    void work(const std::stop_token& own);

    const std::filesystem::path folder_;
    const std::stop_token stop_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> byRel_;  // an entry's place in the list
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t next_ = 0;  // the first entry no thread has taken
    std::vector<std::jthread> threads_;
};

}  // namespace ferrow
