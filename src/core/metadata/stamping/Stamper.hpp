#pragma once
// Every write of metadata into the staged copy goes through the stamper. A
// card run builds one with its tools and reporting callbacks; the stamping
// operations report only through those callbacks.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metadata/CardSidecarInfo.hpp"
#include "foundation/JSONValue.hpp"
#include "identity/IdentityRules.hpp"
#include "metadata/ExifToolReading.hpp"

namespace ferrow {

// What lens stamping found in a folder.
struct LensReport {
    std::vector<std::string> focalTexts;  // the lenses seen, as texts
    bool adapterSeen = false;
    int stills = 0;
    int videosInferred = 0;
    int videosNoAdapter = 0;

    friend bool operator==(const LensReport&, const LensReport&) = default;
};

class Stamper {
public:
    // The pilot's mission answer.
    struct Mission {
        std::string title;
        std::string caption;
        std::string description;
        std::string keywords;  // several keywords in one text

        friend bool operator==(const Mission&, const Mission&) = default;
    };

    using Fields = std::vector<std::pair<std::string, JSONValue>>;

    std::string exiftool;                   // absolute path of exiftool
    std::optional<std::string> ffprobe;     // absolute path of ffprobe, when present
    std::shared_ptr<const ExifToolReading> exif;
    std::function<void(const std::string& text, const std::string& tag)> log;
    std::function<void(const std::string& event, const Fields& fields)> event;
    std::optional<CardSidecarInfo> sidecars;
    std::function<void(const std::string& text)> phase;

    // The stamping steps on a verified copy, in the order a pass calls them.
    // So far they resolve and report only; the metadata writes come with the
    // stamping work:
    // - the recording device of every media file (nothing written yet);
    IdentityRules::TreeResult injectIdentity(const std::string& localDCIM) const;
    // - technical tags of the videos (nothing written yet);
    void injectTechnicalMeta(const std::string& localDCIM) const;
    // - lens tags (nothing found or written yet: an empty report);
    LensReport stampLens(const std::string& localDCIM) const;
    // - copyright, creator and mission tags; true once they are written, so
    //   false until the writes exist (the mission is then written again
    //   before the upload).
    bool embedStamps(const std::string& localDCIM, const std::string& creatorTag, int year,
                     const std::optional<Mission>& mission) const;
    // - the mission alone, written before the upload into a copy that did
    //   not get it with the stamps (nothing written yet).
    void embedMissionMeta(const std::string& localDCIM, const Mission& mission) const;
};

}  // namespace ferrow
