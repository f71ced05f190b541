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

#include "cards/CardSidecarInfo.hpp"
#include "foundation/JSONValue.hpp"
#include "metadata/ExifToolReading.hpp"

namespace ferrow {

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
};

}  // namespace ferrow
