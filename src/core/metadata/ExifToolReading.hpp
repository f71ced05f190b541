#pragma once
// Every read of device facts from a media file's embedded metadata goes
// through this interface. ExifToolCLI runs exiftool; NoExifTool stands for a
// machine without it and answers every read with an empty result. A read
// never says why it came back empty.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/JSONValue.hpp"

namespace ferrow {

// Tag name (as exiftool wrote it) to value text.
using TagMap = std::map<std::string, std::string>;

// One still from a batched read; a tag the file lacks is the empty text.
struct StillRecord {
    std::string sourceFile;
    std::string serial;
    std::string internalSerial;
    std::string model;
    std::string make;

    bool operator==(const StillRecord&) const = default;
};

class ExifToolReading {
public:
    virtual ~ExifToolReading() = default;

    // Says that these files are about to be read: a reader that keeps its
    // answers reads them together now. The answers are those of the reads.
    virtual void prefetch(const std::vector<std::string>& paths) const { (void)paths; }
    // Says that no step will ask again about the files below `folder`: a
    // reader that keeps its answers lets them go. A later question is read
    // anew.
    virtual void forgetBelow(const std::string& folder) const { (void)folder; }

    // Says that the embedded-stream serials of these files are about to be
    // asked for (djmdSerial): a reader that keeps its answers reads them now,
    // side by side, each file's read as djmdSerial makes it.
    virtual void prefetchEmbeddedSerials(const std::vector<std::string>& paths) const { (void)paths; }

    // prefetch of `paths`, and prefetchEmbeddedSerials of those `embedded`
    // picks; `done(from, to)` is told when the files [from, to) of `paths`
    // are read so. `embedded` may ask this reader about a file (record()
    // says whether it is read yet): a reader that reads a file and its
    // embedded serial in one command asks it before the file's read. A
    // reader that reads side by side does it a few files at a time, without
    // waiting for the whole list: `embedded` and `done` are then called from
    // its reading threads, and `done` may be told of a later range before an
    // earlier one.
    virtual void readAhead(const std::vector<std::string>& paths,
                           const std::function<bool(const std::string&)>& embedded,
                           const std::function<void(std::size_t, std::size_t)>& done) const {
        prefetch(paths);
        std::vector<std::string> deep;
        for (const std::string& path : paths)
            if (embedded(path)) deep.push_back(path);
        prefetchEmbeddedSerials(deep);
        done(0, paths.size());
    }

    // The ten identity tags of one file (plus "SourceFile").
    virtual TagMap identityTags(const std::string& path) const = 0;
    // The serial from the embedded metadata stream.
    virtual std::string djmdSerial(const std::string& path) const = 0;
    // The first non-empty of Encoder, CameraModelName, Model, Make.
    virtual std::string modelFallback(const std::string& path) const = 0;
    virtual std::string make(const std::string& path) const = 0;
    virtual std::string stillSerial(const std::string& path) const = 0;
    // ProductName, UniqueCameraModel, Model, Make: one line per tag present.
    virtual std::string stillModelBlob(const std::string& path) const = 0;
    // Serial, internal serial, model and make of many stills in one run.
    virtual std::vector<StillRecord> stillsBatch(const std::vector<std::string>& paths) const = 0;

    // Whether the file carries a copyright (XMP-dc:Rights), judged as
    // exiftool's condition `$XMP-dc:Rights` judges it: absent, empty and
    // "0" are none. Nothing when this reader cannot tell without a read of
    // its own; the writer then leaves the decision to exiftool's condition.
    virtual std::optional<bool> carriesRights(const std::string& path) const {
        (void)path;
        return std::nullopt;
    }

    // Says that the run rewrote the file, assigning these tags
    // ("Group:Tag", value) and no others: a reader that keeps its answers
    // keeps them for the file as it is now, with the values assigned, rather
    // than reading the file again.
    virtual void noteWritten(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& assigned) const {
        (void)path;
        (void)assigned;
    }

    // The run's one read of the file as it is now ("-json", with
    // "SourceFile"), when this reader keeps one (prefetch makes it keep
    // one); nothing when a caller must read the file itself. Never reads.
    // See ExifToolCache::readArguments for its tags.
    virtual std::optional<JSONObject> record(const std::string& path) const {
        (void)path;
        return std::nullopt;
    }
};

// The reader used when no exiftool was found: runs nothing.
class NoExifTool final : public ExifToolReading {
public:
    TagMap identityTags(const std::string&) const override { return {}; }
    std::string djmdSerial(const std::string&) const override { return {}; }
    std::string modelFallback(const std::string&) const override { return {}; }
    std::string make(const std::string&) const override { return {}; }
    std::string stillSerial(const std::string&) const override { return {}; }
    std::string stillModelBlob(const std::string&) const override { return {}; }
    std::vector<StillRecord> stillsBatch(const std::vector<std::string>&) const override { return {}; }
};

}  // namespace ferrow
