#pragma once
// The camera-settings report of a card: its Avata 2 clips grouped by their
// recording settings.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "foundation/ToolCommand.hpp"

namespace ferrow::AvataSettings {

// Image stabilisation: unknown (the text as written), off, RockSteady or
// HorizonSteady.
struct EIS {
    enum class Kind { unknown, off, rockSteady, horizonSteady };
    Kind kind = Kind::unknown;
    std::string text;  // for unknown only

    friend bool operator==(const EIS&, const EIS&) = default;
};

// Field of view: unknown (the text as written), normal, max or linear.
struct FOV {
    enum class Kind { unknown, normal, max, linear };
    Kind kind = Kind::unknown;
    std::string text;  // for unknown only

    friend bool operator==(const FOV&, const FOV&) = default;
};

struct Combo {
    EIS eis;
    FOV fov;
    int width = 0;
    int height = 0;
    std::string fps;
    bool subtitles = false;

    // "3840×2160", or "unknown size" when the width is below 1.
    std::string resolutionText() const {
        if (width < 1) return "unknown size";
        return std::to_string(width) + "\u00d7" + std::to_string(height);
    }

    friend bool operator==(const Combo&, const Combo&) = default;
};

struct Row {
    Combo combo;
    int clips = 0;
    std::string example;  // file name of the first such clip

    friend bool operator==(const Row&, const Row&) = default;
};

struct Report {
    std::string card;
    std::string model;
    std::vector<Row> rows;

    int total() const {
        int n = 0;
        for (const auto& r : rows) n += r.clips;
        return n;
    }
    // Clips recorded with in-camera stabilisation off.
    int ready() const {
        int n = 0;
        for (const auto& r : rows)
            if (r.combo.eis.kind == EIS::Kind::off) n += r.clips;
        return n;
    }

    // Every clip is ready (and there is at least one).
    bool allReady() const { return !rows.empty() && ready() == total(); }
    bool isAvata2() const;

    friend bool operator==(const Report&, const Report&) = default;
};

// "OFF", "RS", "HS" or the unknown text; "Normal", "MAX", "Linear" or the
// unknown text.
std::string raw(const EIS& eis);
std::string raw(const FOV& fov);

// The setting as the drone writes it, compared in upper case; empty gives
// the unknown "—".
EIS eisFrom(std::string_view text);
FOV fovFrom(std::string_view text);

enum class Light { green, orange, red, blue, gray };

struct Lamp {
    std::string label;
    std::string value;
    Light light = Light::gray;
    std::string tip;  // empty: no tip

    friend bool operator==(const Lamp&, const Lamp&) = default;
};

// The camera-settings report of a staged DCIM folder, from one exiftool
// command within `timeoutSeconds`; none when the folder holds no Avata 2 or
// Neo 2 clip with usable settings, or exiftool fails.
std::optional<Report> read(const std::string& card, const std::string& dcim, const ToolCommand& exiftool,
                           double timeoutSeconds);

// The report of exiftool's records of a card's clips; `subtitles` tells
// whether a clip (by its path) has a subtitle file. None when no record is
// of an Avata 2 or Neo 2 with usable settings.
std::optional<Report> group(const std::string& card, const std::vector<JSONObject>& records,
                            const std::function<bool(const std::string& clip)>& subtitles);

// The report of records of a card's clips, with the subtitle files beside
// the clips on disk; as `read` gives it when the records are those of its
// command ("Comment", "Encoder", "ImageWidth", "ImageHeight",
// "VideoFrameRate" of every clip, other tags ignored).
std::optional<Report> fromRecords(const std::string& card, const std::vector<JSONObject>& records);
// The part of a clip's record the report reads (its file and the tags
// above), none for a clip of no drone reported on: what a caller gathering
// many records for fromRecords needs to keep of each.
std::optional<JSONObject> reportedPart(const JSONObject& record);

// The stabilisation and view of one "Comment" text; none when it names
// neither.
std::optional<std::pair<EIS, FOV>> parse(std::string_view comment);

// The stabilisation of one clip, asked of exiftool (30 s at most); none
// when exiftool fails or the clip's comment names no setting.
std::optional<EIS> eis(const std::filesystem::path& clip, const ToolCommand& exiftool);

// The four lamps of a combination, in display order.
std::vector<Lamp> lamps(const Combo& combo);

// One log line per row of the report, in row order.
std::vector<std::string> logLines(const Report& report);

// The frame rate text of exiftool's "VideoFrameRate" value: to the nearest
// hundredth, whole numbers without decimals; empty when no number.
std::string fpsText(const JSONValue* value);

// The fixed sample report of the demo mode.
Report demoReport();

}  // namespace ferrow::AvataSettings
