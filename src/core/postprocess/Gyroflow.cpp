/*
 * Drives the Gyroflow command line to stabilise clips. A render writes a preset into a scratch
 * folder of its own, runs the program on it, watches its output for progress and fatal errors, and
 * only then puts the single result in place of the destination. Running renders share one
 * registry, through which they can be counted and stopped from outside. A lock file in each
 * scratch folder links a render with the sweep: the sweep removes a locked folder only once it can
 * take the lock itself.
 */
#include "postprocess/Gyroflow.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <system_error>

#include "foundation/ASCII.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/RandomUUID.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/UTF8.hpp"
#include "postprocess/LineSplitter.hpp"
#include "postprocess/LiveRenders.hpp"
#include "postprocess/OutsideApp.hpp"

namespace ferrow::Gyroflow {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Counted in decoded characters, not bytes, so a cut never falls inside a multi-byte character.
constexpr std::size_t kDetailLength = 160;

// One registry for the whole process, made at first use; render, stopAll and liveCount must all go
// through it to see the same renders.
LiveRenders& live() {
    static LiveRenders renders;
    return renders;
}

// A decimal number that reads whole, or none.
std::optional<double> number(const std::string& text) {
    // strtod stops at the first character it cannot use, so the end pointer must reach the end of
    // the text: "12.5" passes, "12.5s" gives none. A value too large becomes infinite and is
    // refused too.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Every object's keys in ascending order, at every level.
JSONValue sortedKeys(const JSONValue& value) {
    // Only object keys are reordered. Arrays keep their order, because the position of an element
    // carries meaning, as in the offsets and rotations of the preset.
    if (const JSONObject* object = value.objectValue()) {
        JSONObject sorted;
        auto items = object->items;
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, item] : items) sorted.items.emplace_back(key, sortedKeys(item));
        return sorted;
    }
    if (const JSONArray* array = value.arrayValue()) {
        JSONArray sorted;
        for (const auto& item : *array) sorted.push_back(sortedKeys(item));
        return sorted;
    }
    return value;
}

JSONArray numbers(std::initializer_list<double> values) {
    JSONArray array;
    for (double v : values) array.emplace_back(v);
    return array;
}

// The failure text of a run that failed: its first line about an error,
// kept to letters, numbers and a few harmless marks.
std::string failureDetail(const std::string& stderrText, const std::string& stdoutText) {
    // Stderr goes first, so an error line there wins over one in stdout.
    const std::string all = stderrText + "\n" + stdoutText;
    std::string chosen;
    std::size_t start = 0;
    while (start <= all.size()) {
        auto end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string_view line(all.data() + start, end - start);
        // "error" matches in any letter case, "panicked" only in lower case. The first matching
        // line is taken whole.
        if (!line.empty() && (ASCII::lowercased(line).find("error") != std::string::npos ||
                              line.find("panicked") != std::string_view::npos)) {
            chosen = std::string(line);
            break;
        }
        start = end + 1;
    }
    if (chosen.empty()) chosen = "Gyroflow stopped with an error";
    std::string kept;
    std::size_t count = 0;
    // Dropped characters do not count towards the limit. For example, the line Error: "x" failed!
    // becomes Error: x failed, without the quotes and the exclamation mark.
    for (std::size_t pos = 0; pos < chosen.size() && count < kDetailLength;) {
        const auto step = utf8::decode(chosen, pos);
        const std::string_view unit(chosen.data() + pos, static_cast<std::size_t>(step.len));
        pos += static_cast<std::size_t>(step.len);
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(step.cp));
        const bool letterOrNumber = (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0 && step.cp != 0xFFFD;
        const bool mark =
            step.cp < 0x80 && std::string_view(" ._:/()-").find(static_cast<char>(step.cp)) != std::string_view::npos;
        if (letterOrNumber || mark) {
            kept.append(unit);
            ++count;
        }
    }
    return kept;
}

// Copies `from` to `to` and makes it durable, so that a rename over an older
// result never puts an unwritten file in its place.
std::error_code copyDurably(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return ec;
    // The copy is already written through another descriptor; this one is opened only to have
    // something to call fsync on, for which read access is enough.
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    const int synced = ::fsync(fd);
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) return {error, std::generic_category()};
    return {};
}

}  // namespace

const Style& rush() {
    static const Style style{"rush", "Rush", 0.15, 0.1, 0.0, 7.70634240662139};
    return style;
}

const Style& smooth() {
    static const Style style{"smooth", "Smooth", 0.21097044334975373, 0.7949712643678162, 83.19128787878788,
                             7.386534684321746};
    return style;
}

// The list holds copies of the two styles, so compare an element with rush() or smooth() by its
// content, not its address.
const std::vector<Style>& styles() {
    static const std::vector<Style> all{rush(), smooth()};
    return all;
}

// In these four functions whatever is not HEVC counts as ProRes, so a further codec needs a case
// in each, and also in timeout and derivedPreset.
std::string_view rawValue(Codec codec) { return codec == Codec::hevc ? "hevc" : "prores"; }
std::string_view suffix(Codec codec) { return codec == Codec::hevc ? "dstb" : "pres"; }
std::string_view extension(Codec codec) { return codec == Codec::hevc ? "mp4" : "mov"; }
std::string_view presetCodec(Codec codec) { return codec == Codec::hevc ? "H.265/HEVC" : "ProRes"; }

std::optional<std::string> locate(const std::optional<std::string>& override, std::string_view path) {
    return OutsideApp::locate(override, kExecutableName, path);
}

std::optional<std::string> locate(const std::optional<std::string>& override) {
    return locate(override, OutsideApp::searchPath());
}

std::optional<std::string> version(const std::string& binary) {
    ProcessOptions options;
    options.mergeStderr = true;
    const auto r = ProcessRunner::run(binary, {"--version"}, 30, options);
    if (r.status != 0 || r.timedOut) return std::nullopt;
    // The number needs at least one dot: "Gyroflow v1.6.0" gives "Gyroflow 1.6.0", while "Gyroflow
    // 2" gives none. The search accepts other text around it.
    static const std::regex pattern(R"(Gyroflow v?(\d+(?:\.\d+)+))");
    std::smatch match;
    if (!std::regex_search(r.stdoutText, match, pattern)) return std::nullopt;
    return "Gyroflow " + match[1].str();
}

// Seconds allowed for a render: 8 times the clip's length for HEVC, 10 times for ProRes, plus 900,
// kept between 1800 and 10800. A 600 s HEVC clip gets 4800 + 900 = 5700; a 60 s one comes to 1380
// and is raised to 1800. A length that is not finite ends at the upper bound.
double timeout(double clipSeconds, Codec codec) {
    const double scaled = std::trunc(clipSeconds * (codec == Codec::hevc ? 8 : 10));
    double limit = (std::isfinite(scaled) ? scaled : 10800) + 900;
    return std::min(std::max(limit, 1800.0), 10800.0);
}

// "Rendering progress: 50/200 frames (25.00%) ETA 12.5s" gives the fraction 0.25 and an ETA of
// 12.5. The percentage and the ETA may be missing; the fraction is worked out from the frame
// counts, never from the printed percentage.
std::optional<Progress> progress(std::string_view line) {
    static const std::regex pattern(R"(Rendering progress: (\d+)\/(\d+) frames(?: \([\d.]+%\))?(?: ETA ([\d.]+)s)?)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(line.begin(), line.end(), match, pattern)) return std::nullopt;
    const auto done = number(match[1].str());
    const auto total = number(match[2].str());
    // A total of 0 gives none, which keeps the division below from running on zero.
    if (!done || !total || !(*total > 0)) return std::nullopt;
    Progress p;
    p.fraction = std::min(*done / *total, 1.0);
    if (match[3].matched) p.eta = number(match[3].str());
    return p;
}

// The match is exact, spelling included: "occured" must stay as it is, or the first marker no
// longer matches the same text.
bool isFatal(std::string_view text) {
    return text.find("Error: An error occured") != std::string_view::npos ||
           text.find("panicked at") != std::string_view::npos;
}

// Lets Gyroflow export the clip's metadata to a temporary JSON file and looks there for a motion
// source. A clip counts as usable only when the run ends in time with status 0 and
// "detected_source" is a non-empty text; a missing or unreadable field means no.
bool canStabilize(const std::string& binary, const fs::path& clip, double timeoutSeconds) {
    std::error_code ec;
    const fs::path probe = fs::temp_directory_path(ec) / ("ferrow-gyroprobe-" + randomUUID() + ".json");
    if (ec) return false;
    ProcessOptions options;
    options.ownProcessGroup = true;
    // An absolute path: a clip's name is never taken for an option.
    const auto r = ProcessRunner::run(binary,
                                      {fs::absolute(clip, ec).string(), "--export-metadata", "2:" + probe.string(), "-f"},
                                      timeoutSeconds, options);
    bool usable = false;
    if (r.status == 0 && !r.timedOut) {
        if (const auto object = parseJSONObject(SafeWrite::readFile(probe).bytes)) {
            const auto source = object->getString("detected_source");
            usable = source && !source->empty();
        }
    }
    // Removed on success and failure alike; the error code is ignored, since a failed run may have
    // made no file.
    fs::remove(probe, ec);
    return usable;
}

std::string folderURL(const fs::path& folder) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "file://";
    // The byte must be unsigned: as a negative char, a value above 0x7F would index kHex out of
    // range below.
    for (const unsigned char c : fs::absolute(folder).lexically_normal().string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
        }
    }
    if (text.back() != '/') text += '/';
    return text;
}

std::optional<std::string> derivedPreset(const Style& style, Codec codec, const fs::path& outputFolder,
                                         const std::string& outputName, int width, int height) {
    JSONArray smoothing;
    const std::pair<const char*, double> params[] = {
        {"smoothness", style.smoothness}, {"smoothness_pitch", 0.5}, {"smoothness_yaw", 0.5},
        {"smoothness_roll", 0.5},         {"per_axis", 0.0},         {"trim_range_only", 1.0},
        {"max_smoothness", style.maxSmoothness}, {"alpha_0_1s", 0.1},
    };
    for (const auto& [name, value] : params) smoothing.emplace_back(JSONObject{{"name", name}, {"value", value}});

    // Here only the readout time, the horizon lock and the smoothing parameters depend on the
    // style; the other values are the same for every render.
    JSONObject stabilization{
        {"fov", 1.0},
        {"method", "Default"},
        {"smoothing_params", smoothing},
        {"frame_readout_time", style.readout},
        {"frame_readout_direction", "TopToBottom"},
        {"adaptive_zoom_window", 8.0},
        {"adaptive_zoom_center_offset", numbers({0.0, 0.0})},
        {"adaptive_zoom_method", 0},
        {"additional_rotation", numbers({0.0, 0.0, 0.0})},
        {"additional_translation", numbers({0.0, 0.0, 0.0})},
        {"lens_correction_amount", 1.0},
        {"horizon_lock_amount", style.horizonLock},
        {"horizon_lock_roll", 0.0},
        {"use_gravity_vectors", false},
        {"horizon_lock_integration_method", 1},
        {"video_speed", 1.0},
        {"video_speed_affects_smoothing", true},
        {"video_speed_affects_zooming", true},
        {"video_speed_affects_zooming_limit", true},
        {"max_zoom", 130.0},
        {"max_zoom_iterations", 5},
        {"frame_offset", 0},
    };
    JSONObject output{
        {"codec", std::string(presetCodec(codec))},
        {"audio", true},
        {"use_gpu", true},
        {"output_folder", folderURL(outputFolder)},
        {"output_filename", outputName},
        {"output_folder_bookmark", ""},
    };
    // ProRes presets carry neither a bitrate nor codec options.
    if (codec == Codec::hevc) {
        output.set("bitrate", 150);
        output.set("codec_options", "");
    }
    // The size is written only when both sides are positive; with either at 0 or below, the preset
    // names no output size at all.
    if (width > 0 && height > 0) {
        output.set("output_width", width);
        output.set("output_height", height);
    }
    const JSONObject preset{{"version", 3}, {"stabilization", stabilization}, {"output", output}};
    // Sorting makes the text independent of the order in which the keys were set above: "bitrate",
    // added late, still comes before "codec".
    return sortedKeys(JSONValue(preset)).dumps();
}

// Blocks until the render is over, calling onProgress on the way. The steps are scratch folder and
// lock, preset, run, check of the outcome, then replacement of the destination. An earlier result
// at the destination is untouched until the last rename. A timeout is reported with timedOutCode,
// other failures with code 0.
Result<Rendered> render(const RenderRequest& request) {
    const auto start = Clock::now();
    auto failed = [](std::string detail) { return Result<Rendered>(Error{0, std::move(detail)}); };

    std::error_code ec;
    const fs::path scratch = request.scratchRoot / ("ferrow-gyro-" + randomUUID());
    const fs::path out = scratch / "out";
    fs::create_directories(out, ec);
    if (ec) return failed("Cannot make a scratch folder");
    // The scratch folder goes whatever the outcome; its lock, held while
    // the render runs, tells a sweep after a crash that it is in use.
    struct Cleanup {
        fs::path folder;
        int lock = -1;
        ~Cleanup() {
            std::error_code ignored;
            // The folder goes before the lock is closed, so a sweep cannot take the lock while
            // files are still being removed.
            fs::remove_all(folder, ignored);
            if (lock >= 0) ::close(lock);
        }
    } cleanup{scratch};
    // O_EXCL insists on a new file. O_CLOEXEC matters for the sweep: a flock is shared with
    // inherited descriptors, so a Gyroflow process outliving a crash of this one would otherwise
    // keep the folder looking in use.
    cleanup.lock = ::open((scratch / kScratchLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (cleanup.lock < 0 || ::flock(cleanup.lock, LOCK_EX | LOCK_NB) != 0) return failed("Cannot lock the scratch folder");

    const auto preset = derivedPreset(request.style, request.codec, out, request.dest.filename().string(),
                                      request.width, request.height);
    if (!preset) return failed("Cannot build the preset");
    const fs::path presetFile = scratch / "preset.gyroflow";
    if (!SafeWrite::atomic(*preset, presetFile)) return failed("Cannot write the preset");

    // The preset read back must send the result into the scratch folder.
    {
        const auto object = parseJSONObject(SafeWrite::readFile(presetFile).bytes);
        const auto output = object ? object->getObject("output") : std::nullopt;
        const auto folder = output ? output->getString("output_folder") : std::nullopt;
        const std::string expected = folderURL(out);
        // The folder is accepted with or without its closing slash, which the substr cuts off.
        if (!folder || (*folder != expected && *folder != expected.substr(0, expected.size() - 1)))
            return failed("The preset does not point at the scratch folder");
    }

    auto handle = std::make_shared<ChildHandle>();
    // Made before the process starts, so that the render is in the shared registry for its whole
    // run.
    LiveRenders::Entry entry(live(), handle);
    std::mutex fatalLock;
    bool fatalSeen = false;

    const double limit = request.timeout ? *request.timeout : timeout(request.clipSeconds, request.codec);
    ProcessOptions options;
    options.handle = handle;
    options.ownProcessGroup = true;
    if (request.onProgress) {
        // Output arrives in chunks that may break inside a line, so it is gathered into whole
        // lines before progress reads it. Lines without progress are passed over.
        options.onStdout = LineSplitter::receiver([&request](const std::string& line) {
            if (const auto p = progress(line)) request.onProgress(p->fraction, p->eta);
        });
    }
    // Stops the whole process group at the first fatal marker instead of waiting for the program
    // to end or the time limit to pass. The decoding is lossy because a chunk may begin or end in
    // the middle of a character.
    options.onStderr = [&](std::string_view chunk) {
        if (!isFatal(UnicodeText::decodeUTF8Lossy(chunk))) return;
        {
            std::lock_guard<std::mutex> guard(fatalLock);
            fatalSeen = true;
        }
        handle->terminateGroupThenKill();
    };
    const auto run = ProcessRunner::run(
        request.binary,
        {fs::absolute(request.source, ec).string(), "--preset", presetFile.string(), "-f", "--stdout-progress"}, limit,
        options);

    // Checked first, so a run that was out of time is reported as such even if it also printed
    // errors. The minutes are cut to whole ones: 5730 s reads as 95.
    if (run.timedOut) {
        return Error{timedOutCode, "Timed out after " + std::to_string(static_cast<long long>(limit / 60)) + " minutes"};
    }
    bool fatal = false;
    {
        std::lock_guard<std::mutex> guard(fatalLock);
        fatal = fatalSeen;
    }
    // The complete stderr is searched again because a marker split across two chunks escapes the
    // callback. A fatal marker counts as failure even when the exit status is 0.
    if (fatal || isFatal(run.stderrText) || run.status != 0) {
        return failed(failureDetail(run.stderrText, run.stdoutText));
    }

    std::vector<fs::path> made;
    // Names starting with a dot are not counted as results.
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(".")) continue;
        made.push_back(it->path());
    }
    if (made.size() != 1) {
        return failed("Gyroflow made " + std::to_string(made.size()) + " files; expected 1");
    }

    // The new result takes the old one's place in one rename: the old result
    // stays until the new one is whole beside it.
    const fs::path partial = request.dest.string() + ".part";
    // Clears a leftover of an earlier attempt. Its error code is overwritten by the copy, so a
    // missing file does no harm. The partial file lies beside the destination, which keeps the
    // rename within one folder; the scratch root may be on another file system, where a rename
    // would fail.
    fs::remove(partial, ec);
    ec = copyDurably(made.front(), partial);
    if (!ec) fs::rename(partial, request.dest, ec);
    if (ec) {
        // A separate code, so that the cleanup does not overwrite the error whose message is
        // returned.
        std::error_code ignored;
        fs::remove(partial, ignored);
        return failed("Cannot save the result: " + ec.message());
    }
    return Rendered{request.dest, std::chrono::duration<double>(Clock::now() - start).count(), run.peakMemoryBytes};
}

int runningCount(const std::string& binary) { return OutsideApp::runningCount(binary); }

void stopAll() { live().stopAll(LiveRenders::Stop::termThenKill); }

std::size_t liveCount() { return live().count(); }

// Removes scratch folders that crashed renders left directly under the root and returns how many
// went completely. It can run beside live renders, since a folder whose lock is held is passed
// over.
int sweepScratch(const fs::path& root) {
    static const std::string prefix = "ferrow-gyro-";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        // The name must be the prefix plus the 36 characters of a UUID, 48 in all, and the next
        // test allows only hexadecimal digits and hyphens after the prefix.
        if (name.size() != prefix.size() + 36 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.find_first_not_of("0123456789abcdefABCDEF-", prefix.size()) != std::string::npos) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link to a folder is skipped, as are
        // folders of other users.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        bool stale = false;
        // If this open fails, its errno is read further down, so no call may come between. Only a
        // missing lock file leads to the age test; with another error, such as denied access, the
        // folder stays.
        const int lock = ::open((folder / kScratchLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lock >= 0) {
            // A render that runs holds the lock; one that crashed let it go.
            stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
            if (stale) {
                std::error_code gone;
                // Counts 1 only when something was removed without an error; the lock is still
                // held meanwhile.
                removed += fs::remove_all(folder, gone) > 0 && !gone;
            }
            ::close(lock);
            continue;
        }
        // No lock file: a folder being made this moment, or one older than
        // the lock; only a day's quiet says it is left over.
        stale = errno == ENOENT && std::time(nullptr) - st.st_mtime > 24 * 3600;
        if (stale) {
            std::error_code gone;
            removed += fs::remove_all(folder, gone) > 0 && !gone;
        }
    }
    return removed;
}

}  // namespace ferrow::Gyroflow
