#pragma once
// The exiftool reader of one card run that reads each file once. One read
// asks exiftool for every tag any step of the run wants from a file (the
// identity tags, the still's tags and the model fall-backs); the answers of
// ExifToolReading are then made from that read, exactly as the separate
// reads gave them. The read also takes the copyright (XMP-dc:Rights), so the
// copyright stamps need no condition read of their own. Files a step names
// ahead (prefetch) are read many to a command; a file read on its own is read
// alone. The embedded-stream serial ("-ee -s3") is kept too. readAhead reads
// a list a few files at a time on every worker, so that no worker waits for
// the others; a file whose embedded serial may be wanted is read once for
// both: "-ee" with every tag's document, group and copy named, from which
// the two reads' answers are told apart exactly (see combinedArguments).
// Where that record cannot tell an answer as its own read gives it, that
// read is made as before. The files a step names ahead for their serial
// alone are read many to a command as well ("-ee -json"), each file's
// answer the one its own "-ee -s3" read gives: an answer the JSON cannot
// tell apart (a value that is not plain printable text) is read alone.
//
// An answer is kept for the file's path, size and modification time: a file
// changed since (a stamp was written into it) is read again. A step that is
// done with a folder's files lets their answers go (forgetBelow). A batch that
// overruns its time-out, or whose output is unreadable, is read again one
// file at a time, each with the single read's time-out, so a file that hangs
// exiftool costs what it cost before and gets the time-out result.
//
// Writes do not go through here: the writers take the exiftool this cache
// reads through (the run's long-lived one) from the card session, and tell
// the cache what they wrote (noteWritten), so that a file the run stamped is
// not read again: its kept answer takes the written values and the file's
// new size and time. The read also takes what the camera-settings report,
// the technical stamping's check and the catalog want of a file, so that no
// step reads the run's files a second time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "metadata/ExifToolCLI.hpp"

namespace ferrow {

class ExifToolCache final : public ExifToolReading {
public:
    // Files per batched command.
    static constexpr std::size_t kBatchFiles = 64;
    // Files per batch of readAhead on several workers: few enough that what
    // is read is told soon and no worker is left alone with a long tail,
    // enough that a card of small files is not read one command for every
    // few files (a command costs exiftool a few milliseconds of its own,
    // as much as reading a small file).
    static constexpr std::size_t kAheadFiles = 48;

    explicit ExifToolCache(std::shared_ptr<const ExifToolCLI> tool);

    // The arguments of the one read, without the file names.
    static const std::vector<std::string>& readArguments();

    // Reads together the files of `paths` not read yet (or changed since).
    void prefetch(const std::vector<std::string>& paths) const override;
    void forgetBelow(const std::string& folder) const override;
    // The arguments of the batched "-ee" read, without the file names.
    static const std::vector<std::string>& embeddedArguments();
    // The arguments of the read that gives both, the one read's tags and
    // the "-ee" serial, without the file names.
    static const std::vector<std::string>& combinedArguments();

    // The "-ee" reads of the files not read so yet (or changed since), many
    // to a command, the commands side by side on the tool's workers.
    void prefetchEmbeddedSerials(const std::vector<std::string>& paths) const override;
    void readAhead(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& embedded,
                   const std::function<void(std::size_t, std::size_t)>& done) const override;

    TagMap identityTags(const std::string& path) const override;
    std::string djmdSerial(const std::string& path) const override;
    std::string modelFallback(const std::string& path) const override;
    std::string make(const std::string& path) const override;
    std::string stillSerial(const std::string& path) const override;
    std::string stillModelBlob(const std::string& path) const override;
    std::vector<StillRecord> stillsBatch(const std::vector<std::string>& paths) const override;
    std::optional<bool> carriesRights(const std::string& path) const override;
    void noteWritten(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& assigned) const override;
    std::optional<JSONObject> record(const std::string& path) const override;

    // How many files have answers kept.
    std::size_t keptFiles() const;

private:
    // A file as found: size and modification time, nanoseconds.
    struct Stamp {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        bool operator==(const Stamp&) const = default;
    };
    // What the one read of a file gave.
    struct Read {
        bool listed = false;  // exiftool printed a record for it
        bool failed = true;   // no answer: not listed, an error, a time-out
        JSONObject record;    // without the "Error" tag asked for
    };
    // A file's answers as kept: the read's record as one line of JSON (see
    // packed), which takes a fraction of the memory of its parsed form (a
    // card has many thousands of files), and the embedded serial, each when
    // known.
    struct Entry {
        Stamp stamp;
        bool hasRead = false;
        bool listed = false;
        bool failed = true;
        bool hasEmbedded = false;
        std::string record;
        std::string embedded;
    };
    // The entries of one folder by file name. A card's thousands of files
    // share a few folders: each folder's path is kept once, and a file's
    // name mostly fits in its string without a block of its own.
    using Folder = std::map<std::string, Entry, std::less<>>;

    // The entry kept for `path`, if any (the lock held).
    Entry* entryOf(const std::string& path) const;
    // The entry for `path` as the file is now (`stamp`), made anew when the
    // one kept was for the file as it was (the lock held).
    Entry& entryFor(const std::string& path, const Stamp& stamp) const;
    void erase(const std::string& path) const;

    // The tags of the one read as its record names them.
    static const std::vector<std::string>& readTagNames();
    // A record as kept, and back: its JSON line, each tag of the one read
    // named by a number (most of a record's text is its tags' names).
    static std::string packed(const JSONObject& record);
    static JSONObject unpacked(const std::string& text);
    static std::optional<Stamp> stampOf(const std::string& path);
    // The read of one file, from the cache or read now.
    Read readOf(const std::string& path) const;
    // Reads `paths` in one command and keeps the answers under `stamps`.
    std::vector<Read> readTogether(const std::vector<std::string>& paths, const std::vector<std::optional<Stamp>>& stamps) const;
    void keep(const std::string& path, const std::optional<Stamp>& stamp, const Read& read) const;
    // The "-ee" reads of `paths` in one command (a file the batch cannot
    // answer for, or every file after a time-out or unreadable output, is
    // read alone), kept under `stamps`.
    void embeddedTogether(const std::vector<std::string>& paths, const std::vector<std::optional<Stamp>>& stamps) const;
    // The one read and the "-ee" read of `paths` in one command, each file's
    // answers kept as the two reads give them; what its record cannot tell
    // so is read as before (the one read alone, the "-ee" read when asked).
    void combinedTogether(const std::vector<std::string>& paths, const std::vector<std::optional<Stamp>>& stamps) const;
    // Splits `wanted` into batches of at most kBatchFiles, a share for every
    // worker of a small card, and hands them to `read` side by side.
    void eachBatch(const std::vector<std::string>& wanted, const std::vector<std::optional<Stamp>>& stamps,
                   const std::function<void(const std::vector<std::string>&, const std::vector<std::optional<Stamp>>&)>&
                       read) const;
    void keepEmbedded(const std::string& path, const std::optional<Stamp>& stamp, const std::string& serial) const;
    // Whether the file's answer is kept for it as it is now.
    bool hasRead(const std::string& path, const std::optional<Stamp>& stamp) const;
    bool hasEmbedded(const std::string& path, const std::optional<Stamp>& stamp) const;
    // The value of `tag` as "-s3" printed it, trimmed; "" when absent.
    static std::string printed(const Read& read, const char* tag);

    std::shared_ptr<const ExifToolCLI> tool_;
    mutable std::mutex lock_;
    // Folder path, with its closing '/', to its entries.
    mutable std::map<std::string, Folder, std::less<>> folders_;
};

}  // namespace ferrow
