#pragma once
// The camera-settings report of a card: its Avata 2 clips grouped by their
// recording settings.

#include <optional>
#include <string>
#include <variant>
#include <vector>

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

    friend bool operator==(const Report&, const Report&) = default;
};

// The camera-settings report of a staged DCIM folder, from one exiftool run
// within `timeoutSeconds`; none when the folder holds no Avata 2 clips. The
// reading comes with the camera-settings work: until then there is none.
std::optional<Report> read(const std::string& card, const std::string& dcim, const std::string& exiftool,
                           double timeoutSeconds);

// One log line per row of the report, in row order.
std::vector<std::string> logLines(const Report& report);

}  // namespace ferrow::AvataSettings
