/*
 * Reports which camera settings the clips on a card were filmed with, for use with Gyroflow.
 * exiftool's JSON records are cut down to the reported drones, the Comment tag of each is parsed
 * into stabilization and view, and group counts clips with equal settings as one row. The rows
 * then become lamps for display or lines for the log. Values that are not recognised keep their
 * own text all the way through, so they can be shown and logged.
 */
#include "postprocess/AvataSettings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/ASCII.hpp"

namespace ferrow::AvataSettings {

namespace fs = std::filesystem;

namespace {

// Shown when a clip's comment gives only one of the two settings and the other has no text of its
// own.
constexpr const char* kUnknownSetting = "\u2014";

const char* kStabilisedTip =
    "The drone already stabilized this footage, so Gyroflow cannot improve it. In the goggles, set Camera \u25b8 "
    "Image Stabilization to Off before you fly.";
const char* kViewTip =
    "Not yet confirmed for Gyroflow. Normal (shown as Wide in the goggles) is the view the Gyroflow presets were "
    "made with.";

// A record's value as text: a string as it is, a number in its decimal
// form, anything else (or nothing) empty.
std::string textOf(const JSONValue* value) {
    if (!value) return {};
    if (const auto* s = value->stringValue()) return *s;
    if (value->isInt() || value->isRawNumber()) return value->dumps();
    if (const auto d = value->doubleValue()) {
        // A whole number loses its fraction, so 100.0 reads "100"; below 1e15 the conversion is
        // exact and in range.
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 1e15)
            return std::to_string(static_cast<long long>(*d));
        return value->dumps();
    }
    return {};
}

// The whole text must be one integer that fits: "3840" gives 3840, while "3840 px" or empty text
// gives 0.
int intOf(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

std::string fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The clip's path without its extension, then ".SRT" or ".srt".
bool hasSubtitles(const std::string& clip) {
    fs::path base(clip);
    base.replace_extension();
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    return fs::exists(base.string() + ".SRT", ec) || fs::exists(base.string() + ".srt", ec);
}

}  // namespace

bool Report::isAvata2() const { return ASCII::lowercased(model).find("avata2") != std::string::npos; }

// The inverse of eisFrom: a known kind gives its code, an unknown one the text it was read from.
std::string raw(const EIS& eis) {
    switch (eis.kind) {
        case EIS::Kind::off: return "OFF";
        case EIS::Kind::rockSteady: return "RS";
        case EIS::Kind::horizonSteady: return "HS";
        case EIS::Kind::unknown: break;
    }
    return eis.text;
}

std::string raw(const FOV& fov) {
    switch (fov.kind) {
        case FOV::Kind::normal: return "Normal";
        case FOV::Kind::max: return "MAX";
        case FOV::Kind::linear: return "Linear";
        case FOV::Kind::unknown: break;
    }
    return fov.text;
}

EIS eisFrom(std::string_view text) {
    // A setting that is absent still gets visible text, so its lamp is not blank.
    if (text.empty()) return {EIS::Kind::unknown, kUnknownSetting};
    const std::string upper = ASCII::uppercased(text);
    if (upper == "OFF") return {EIS::Kind::off, ""};
    if (upper == "RS") return {EIS::Kind::rockSteady, ""};
    if (upper == "HS") return {EIS::Kind::horizonSteady, ""};
    // The original spelling is kept rather than the uppercased one, since it is what the lamp and
    // the log show.
    return {EIS::Kind::unknown, std::string(text)};
}

FOV fovFrom(std::string_view text) {
    if (text.empty()) return {FOV::Kind::unknown, kUnknownSetting};
    const std::string upper = ASCII::uppercased(text);
    if (upper == "NORMAL") return {FOV::Kind::normal, ""};
    if (upper == "MAX") return {FOV::Kind::max, ""};
    if (upper == "LINEAR") return {FOV::Kind::linear, ""};
    return {FOV::Kind::unknown, std::string(text)};
}

// Reads "key:value" pieces parted by semicolons, ignoring case in the keys. "EIS:RS;FOV:Normal"
// gives RockSteady and the normal view. One of the two settings is enough, and the other becomes
// unknown; with neither the result is none.
std::optional<std::pair<EIS, FOV>> parse(std::string_view comment) {
    std::optional<std::string> eisText;
    std::optional<std::string> fovText;
    std::size_t start = 0;
    // A piece that ends at the end of the text sets start to size + 1, which ends the loop.
    while (start <= comment.size()) {
        auto end = comment.find(';', start);
        if (end == std::string_view::npos) end = comment.size();
        const std::string_view piece = comment.substr(start, end - start);
        start = end + 1;
        const auto colon = piece.find(':');
        // Pieces without a colon, a key or a value are skipped, so "EIS:" alone counts as no
        // setting.
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == piece.size()) continue;
        const std::string key = ASCII::uppercased(ASCII::trimmedBlanks(piece.substr(0, colon)));
        const std::string value = ASCII::trimmedBlanks(piece.substr(colon + 1));
        // When a key is repeated, the last value holds.
        if (key == "EIS") eisText = value;
        if (key == "FOV") fovText = value;
    }
    if (!eisText && !fovText) return std::nullopt;
    return std::make_pair(eisFrom(eisText.value_or("")), fovFrom(fovText.value_or("")));
}

std::string fpsText(const JSONValue* value) {
    const std::string text = textOf(value);
    if (text.empty()) return {};
    char* end = nullptr;
    const double rate = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(rate)) return {};
    const double hundredths = std::round(rate * 100);
    // Whole rates leave here, so the trimming of zeros below sees only real fractions: "59.50"
    // becomes "59.5", while 100 keeps its zeros.
    if (std::fmod(hundredths, 100) == 0) return std::to_string(static_cast<long long>(hundredths / 100));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", hundredths / 100);
    std::string out = buffer;
    while (out.back() == '0') out.pop_back();
    return out;
}

namespace {

// Whether a clip's record is one of the drones the report is about.
bool ofReportedDrone(const JSONObject& record) {
    const std::string lower = ASCII::lowercased(ASCII::trimmedBlanks(textOf(record.get("Encoder"))));
    return lower.find("avata2") != std::string::npos || lower.find("neo2") != std::string::npos;
}

}  // namespace

// Makes one row for each distinct combination of settings, counting its clips. None means that no
// clip of a reported drone had readable settings.
std::optional<Report> group(const std::string& card, const std::vector<JSONObject>& records,
                            const std::function<bool(const std::string& clip)>& subtitles) {
    std::string model;
    std::vector<Row> rows;
    for (const JSONObject& record : records) {
        if (!ofReportedDrone(record)) continue;
        const std::string encoder = ASCII::trimmedBlanks(textOf(record.get("Encoder")));
        const std::string lower = ASCII::lowercased(encoder);
        const auto settings = parse(textOf(record.get("Comment")));
        // Skipped before the model is chosen, so a clip without settings cannot name the report's
        // drone.
        if (!settings) continue;
        // On a card with both drones the Avata 2 wins.
        if (model.empty() || lower.find("avata2") != std::string::npos) model = encoder;
        const std::string source = textOf(record.get("SourceFile"));
        Combo combo{settings->first,
                    settings->second,
                    intOf(textOf(record.get("ImageWidth"))),
                    intOf(textOf(record.get("ImageHeight"))),
                    fpsText(record.get("VideoFrameRate")),
                    subtitles ? subtitles(source) : false};
        // Size, rate and subtitles are part of the comparison too, so clips with the same
        // stabilization and view can still land in separate rows.
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.combo == combo; });
        if (found != rows.end()) {
            ++found->clips;
        } else {
            // The first clip of a combination stays its example; later ones only raise the count.
            rows.push_back({std::move(combo), 1, fileName(source)});
        }
    }
    if (rows.empty()) return std::nullopt;
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // The most frequent settings come first; between equal counts the greater file name leads,
        // so "DJI_0009.MP4" stands before "DJI_0003.MP4".
        if (a.clips != b.clips) return a.clips > b.clips;
        return a.example > b.example;
    });
    return Report{card, model, std::move(rows)};
}

std::optional<Report> fromRecords(const std::string& card, const std::vector<JSONObject>& records) {
    return group(card, records, hasSubtitles);
}

// Copies only the tags that group reads, so a tag newly used there must be added to this list as
// well as to the exiftool options in read.
std::optional<JSONObject> reportedPart(const JSONObject& record) {
    if (!ofReportedDrone(record)) return std::nullopt;
    JSONObject part;
    for (const char* tag : {"SourceFile", "Comment", "Encoder", "ImageWidth", "ImageHeight", "VideoFrameRate"})
        if (const JSONValue* value = record.get(tag)) part.set(tag, *value);
    return part;
}

// Any failure gives none rather than a partial report: no tool, a timeout, a nonzero exit status,
// or an answer that is not a complete list of objects.
std::optional<Report> read(const std::string& card, const std::string& dcim, const ToolCommand& exiftool,
                           double timeoutSeconds) {
    if (!exiftool) return std::nullopt;
    const ProcessResult r = exiftool({"-q", "-m", "-json", "-r", "-ext", "mp4", "-ext", "mov", "-Comment", "-Encoder",
                                      "-ImageWidth", "-ImageHeight", "-VideoFrameRate"},
                                     {dcim}, timeoutSeconds);
    if (r.timedOut || r.status != 0) return std::nullopt;
    // The answer is read a record at a time, and only the records of the
    // drones reported on are kept: a card of many clips gives a large one.
    std::vector<JSONObject> records;
    // The callback cannot return a verdict, so an item that is not an object is noted here and
    // rejects the answer afterwards.
    bool onlyRecords = true;
    const bool whole = JSONValue::parseItems(r.stdoutText, [&](JSONValue&& item) {
        JSONObject* object = item.objectValue();
        if (!object) onlyRecords = false;
        else if (std::optional<JSONObject> part = reportedPart(*object)) records.push_back(std::move(*part));
    });
    if (!whole || !onlyRecords) return std::nullopt;
    return group(card, records, hasSubtitles);
}

// Asks for the stabilization of a single clip. A comment that holds only a view still gives a
// value, of unknown kind; none means the tool failed or the comment had neither setting.
std::optional<EIS> eis(const fs::path& clip, const ToolCommand& exiftool) {
    if (!exiftool) return std::nullopt;
    // The -s3 option prints the bare value without a tag name, which is the form parse expects.
    const ProcessResult r = exiftool({"-q", "-m", "-s3", "-Comment"}, {clip.string()}, 30);
    if (r.timedOut || r.status != 0) return std::nullopt;
    // exiftool ends its answer with a line end, which is no part of the
    // setting: "EIS:RS\n" is RockSteady.
    std::string_view text = r.stdoutText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const auto settings = parse(text);
    if (!settings) return std::nullopt;
    return settings->first;
}

// Gives four lamps in a fixed order: stabilization, view, size and speed, subtitles. Green marks a
// setting that suits Gyroflow, red one that rules it out, blue one that is unconfirmed or only
// informs, and gray an optional extra that is missing.
std::vector<Lamp> lamps(const Combo& combo) {
    std::vector<Lamp> out;
    switch (combo.eis.kind) {
        case EIS::Kind::off: out.push_back({"Stabilization", "Off", Light::green, ""}); break;
        case EIS::Kind::rockSteady: out.push_back({"Stabilization", "RockSteady on", Light::red, kStabilisedTip}); break;
        case EIS::Kind::horizonSteady:
            out.push_back({"Stabilization", "HorizonSteady on", Light::red, kStabilisedTip});
            break;
        case EIS::Kind::unknown:
            // The text read from the clip is shown as it is, which is why eisFrom keeps it.
            out.push_back({"Stabilization", combo.eis.text, Light::blue,
                           "A setting this version has not seen before. Ferrow has logged it; it is not counted as "
                           "ready."});
            break;
    }
    switch (combo.fov.kind) {
        case FOV::Kind::normal: out.push_back({"View", "Normal (Wide in the goggles)", Light::green, ""}); break;
        case FOV::Kind::max: out.push_back({"View", "MAX", Light::blue, kViewTip}); break;
        case FOV::Kind::linear: out.push_back({"View", "Linear", Light::blue, kViewTip}); break;
        case FOV::Kind::unknown:
            out.push_back({"View", combo.fov.text, Light::blue, "A view this version has not seen before; it is logged."});
            break;
    }
    std::string size = combo.resolutionText();
    // An unreadable rate is an empty string, and then only the size is shown.
    if (!combo.fps.empty()) size += " \u00b7 " + combo.fps + " fps";
    out.push_back({"Size and speed", size, Light::blue, ""});
    if (combo.subtitles) {
        out.push_back({"Subtitles", "File present", Light::green, ""});
    } else {
        out.push_back({"Subtitles", "No subtitle file", Light::gray,
                       "Optional: turn Subtitles on in the goggles to save a text file with GPS and camera settings "
                       "beside each clip. Gyroflow does not need it."});
    }
    return out;
}

// Writes one line per row in the report's order, using the short codes of raw, so an unknown
// setting appears in the log exactly as the clip gave it.
std::vector<std::string> logLines(const Report& report) {
    std::vector<std::string> lines;
    for (const Row& row : report.rows) {
        const Combo& c = row.combo;
        lines.push_back("  " + std::to_string(row.clips) + " \u00d7 " + report.model + ": EIS " + raw(c.eis) +
                        " \u00b7 view " + raw(c.fov) + " \u00b7 " + c.resolutionText() + " @ " + c.fps +
                        " fps \u00b7 subtitles " + (c.subtitles ? "yes" : "no") + "  (e.g. " + row.example + ")");
    }
    return lines;
}

// Sample data that reaches every stabilization case but HorizonSteady and every view but an
// unknown one. "HS2" is no known code, so its row shows the lamp for a setting not seen before.
// The rows already stand in group's order, by falling count.
Report demoReport() {
    const std::string example = "DJI_demo.MP4";
    return Report{"TF256_AV2.1",
                  "DJI Avata2",
                  {
                      {{eisFrom("OFF"), fovFrom("Normal"), 3840, 2160, "100", true}, 9, example},
                      {{eisFrom("RS"), fovFrom("Normal"), 2688, 1512, "119.88", true}, 4, example},
                      {{eisFrom("RS"), fovFrom("MAX"), 3840, 2160, "29.97", false}, 2, example},
                      {{eisFrom("HS2"), fovFrom("Linear"), 1920, 1080, "59.94", false}, 1, example},
                  }};
}

}  // namespace ferrow::AvataSettings
