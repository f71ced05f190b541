/*
 * Drives an outside panorama program through its command line. render launches it, passes its
 * standard error line by line through progress to the caller's callback, then turns the exit state
 * and the contents of the destination folder into a result or an error. makeProxies fills a
 * temporary folder with small JPEGs in three passes: exiftool extracts previews, ffmpeg converts
 * what is still lacking, and exiftool copies the metadata over. The folder it returns stays on
 * disk until removeProxies is called with it.
 */
#include "postprocess/PanoVolo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <regex>
#include <set>
#include <system_error>

#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/RandomUUID.hpp"
#include "postprocess/LineSplitter.hpp"
#include "postprocess/OutsideApp.hpp"

namespace fs = std::filesystem;

namespace ferrow::PanoVolo {

namespace {

// substr shortens its count to what is there, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
    // The size test must come first: with a shorter text the subtraction would wrap round and
    // substr would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The runs of digits of a text, as numbers (runs too long to convert are
// dropped).
std::vector<long long> digitRuns(std::string_view text) {
    std::vector<long long> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!ASCII::isDigit(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && ASCII::isDigit(text[j])) ++j;
        long long v = 0;
        const auto r = std::from_chars(text.data() + i, text.data() + j, v);
        // A run too large for long long is left out, which moves the later numbers up one place in
        // the list.
        if (r.ec == std::errc()) out.push_back(v);
        i = j;
    }
    return out;
}

// Places a counted stage within its share of the whole render. With the range 0.08 to 0.40, a rest
// of " 3 of 12" gives 0.08 + 0.32 × 0.25 = 0.16 and a sentence ending in "3 of 12". Fewer than two
// numbers, or a total of 0, give the low end and the bare sentence, so nothing is divided by zero;
// a count above the total stops at the high end.
std::pair<double, std::string> stage(std::string_view rest, double low, double high, const std::string& sentence) {
    const auto n = digitRuns(rest);
    if (n.size() >= 2 && n[1] > 0) {
        const double share = std::min(static_cast<double>(n[0]) / static_cast<double>(n[1]), 1.0);
        return {low + (high - low) * share, sentence + " " + std::to_string(n[0]) + " of " + std::to_string(n[1])};
    }
    return {low, sentence};
}

// Sorting makes the choice in findOutput independent of the order in which the file system lists
// names. A folder that cannot be read gives an empty list, not an exception.
std::vector<std::string> sortedNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The output file of a clean run: for each wanted suffix in turn, the first
// name in sorted order that ends with it and is not hidden.
std::optional<fs::path> findOutput(const fs::path& dest, const std::string& format) {
    const auto names = sortedNames(dest);
    const std::string ext = format == "jpeg" ? "jpg" : format;
    // The asked format is sought in the whole folder before the fallbacks: for "jpeg" with a.dng
    // and b.jpg present, b.jpg wins. The name is the only test, so a file left from an earlier run
    // would match as well; runExportWith therefore clears its working folder before it renders.
    for (const std::string& suffix : {"." + ext, std::string(".dng"), std::string(".tiff")}) {
        for (const auto& name : names) {
            if (name.empty() || name[0] == '.') continue;
            if (endsWith(ASCII::lowercased(name), suffix)) return fs::absolute(dest / name);
        }
    }
    return std::nullopt;
}

// The failure text of a run: standard error up to where a resource report
// would begin (a line feed followed by eight spaces), else standard output,
// else "unknown error".
std::string failureText(const ProcessResult& r) {
    std::string err = r.stderrText;
    // When standard error holds nothing but a report, the cut leaves it empty and standard output
    // is used instead.
    if (const auto at = err.find("\n        "); at != std::string::npos) err.resize(at);
    err = ASCII::trimmed(err);
    if (!err.empty()) return err;
    const std::string out = ASCII::trimmed(r.stdoutText);
    return out.empty() ? "unknown error" : out;
}

bool goodProxy(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    // symlink_status does not follow links, so a symbolic link is no proxy. Files of 200 bytes or
    // less are refused, which rules out an empty file left by a failed conversion; a missing file
    // sets `ec` and fails as well.
    return !ec && fs::is_regular_file(fs::symlink_status(p, ec)) && size > 200;
}

}  // namespace

std::optional<std::string> locate(const std::optional<std::string>& override_, std::string_view path) {
    if (override_ && !override_->empty()) {
        // The empty search list limits this call to the one given path. An override that cannot be
        // used falls through to the default and the search list instead of ending the lookup.
        if (auto found = OutsideApp::locate(override_, "PanoVolo", "")) return found;
    }
    if (auto found = OutsideApp::locate(std::string(defaultBinary), "PanoVolo", "")) return found;
    return OutsideApp::locate(std::nullopt, "PanoVolo", path);
}

std::optional<std::string> version(const std::string& binary) {
    ProcessOptions options;
    // With both streams merged, the version is found whichever one the program prints it to.
    options.mergeStderr = true;
    const auto r = ProcessRunner::run(binary, {"--version"}, 20, options);
    if (!r.ok()) return std::nullopt;
    std::size_t from = 0;
    const auto& out = r.stdoutText;
    while (from < out.size()) {
        auto nl = out.find('\n', from);
        if (nl == std::string::npos) nl = out.size();
        if (nl > from) {
            const auto line = ASCII::trimmedBlanks(std::string_view(out).substr(from, nl - from));
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        }
        from = nl + 1;
    }
    return std::nullopt;
}

bool isPanFolderName(std::string_view name) {
    // Compiled once, on first use. "2024-05-01_12.30-Lake-pan" matches. The allowed characters
    // include no slash, so requestExport can use a matching name as a single part of a path.
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}_[\d.]+-[A-Za-z0-9._-]+-pan)");
    return std::regex_match(name.begin(), name.end(), pattern);
}

double timeout(int tiles, int base, int perTile, int min, int max) {
    double seconds = static_cast<double>(base) + static_cast<double>(perTile) * std::max(tiles, 0);
    // With the figures render passes (120, 25, 600, 3600), 10 tiles give 370 and are raised to
    // 600, 40 tiles give 1120, and 200 tiles give 5120 and are lowered to 3600. `min` is applied
    // last, so it wins if it is above `max`.
    seconds = std::min(seconds, static_cast<double>(max));
    return std::max(seconds, static_cast<double>(min));
}

std::optional<std::pair<double, std::string>> progress(std::string_view line) {
    const auto t = ASCII::trimmedBlanks(line);
    // A lone quote or an empty pair of quotes is turned away here, so the text between the quotes
    // has at least one character.
    if (t.size() <= 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
    const std::string_view text = std::string_view(t).substr(1, t.size() - 2);
    struct Counted {
        std::string_view prefix;
        double low, high;
        const char* sentence;
    };
    // Each number given to substr is the length of the prefix just tested and must change with it.
    // The fractions rise in the order of these tests, from 0 to 0.98; the end of the run, not a
    // line, marks completion.
    if (startsWith(text, "Loading image:"))
        return stage(text.substr(14), 0.0, 0.08, "Loading image");
    if (startsWith(text, "Detecting features in image:"))
        return stage(text.substr(28), 0.08, 0.40, "Finding features in image");
    if (startsWith(text, "Matching")) return std::pair<double, std::string>{0.42, "Matching the images to each other"};
    if (startsWith(text, "Optimizing")) return std::pair<double, std::string>{0.48, "Working out the camera positions"};
    if (startsWith(text, "Processing image:")) return stage(text.substr(17), 0.50, 0.93, "Placing image");
    if (startsWith(text, "Creating panorama")) return std::pair<double, std::string>{0.94, "Blending the panorama"};
    if (startsWith(text, "Saving")) return std::pair<double, std::string>{0.98, "Saving the panorama"};
    return std::nullopt;
}

Result<Rendered> render(const std::string& binary, const fs::path& source, const fs::path& dest,
                        const std::string& projection, const std::string& format,
                        const std::vector<std::string>& extraFlags, int tiles, std::optional<double> timeoutSeconds,
                        const ProgressFunction& onProgress, std::shared_ptr<ChildHandle> handle) {
    std::error_code ec;
    fs::create_directories(dest, ec);  // PanoVolo reports a folder it cannot write into

    std::vector<std::string> args = {"--projection", projection, "--output", format, "--crop", "--horizon", "--force"};
    args.insert(args.end(), extraFlags.begin(), extraFlags.end());
    // Both folders are absolute, so no name of a set can pass for an option.
    args.push_back(fs::absolute(source).string());
    args.push_back(fs::absolute(dest).string());

    const auto start = std::chrono::steady_clock::now();
    // A handle is needed even when the caller gave none, because its cancelled state is read after
    // the run.
    if (!handle) handle = std::make_shared<ChildHandle>();

    ProcessOptions options;
    options.handle = handle;
    // Stopping a render signals its whole process group, so the child must not share the group of
    // this process.
    options.ownProcessGroup = true;
    if (onProgress) {
        // The callback refers to onProgress without copying it, which holds because run returns
        // only after the child's run is over.
        options.onStderr = LineSplitter::receiver([&](const std::string& line) {
            if (auto p = progress(line)) onProgress(p->first, p->second);
        });
    }
    const double limit = timeoutSeconds ? *timeoutSeconds : timeout(tiles, 120, 25, 600, 3600);
    const ProcessResult r = ProcessRunner::run(binary, args, limit, options);

    Rendered rendered;
    rendered.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rendered.peakRSS = r.peakMemoryBytes;
    rendered.footprint = 0;
    std::optional<Error> failure;
    // Running out of time is tested before the status, so a timed-out run is reported as such
    // whatever status it ended with. An exit status of 0 is not enough for success: an output file
    // must be there too.
    if (r.timedOut) {
        failure = Error{timedOutCode, "Timed out after " + std::to_string(static_cast<long long>(limit / 60)) + " minutes"};
    } else if (r.status != 0) {
        failure = Error{0, failureText(r)};
    } else if (const auto out = findOutput(dest, format)) {
        rendered.output = out->string();
    } else {
        failure = Error{0, "PanoVolo exited 0 but no output file found in dest"};
    }
    // A render that made its picture is returned even if a cancel came in meanwhile. For a failed
    // one, a cancel replaces the code, timedOutCode included, and keeps the message.
    if (!failure) return rendered;
    // A render that fails after its caller cancelled it was stopped, not failed.
    if (handle->cancelled()) failure->code = stoppedCode;
    return *failure;
}

std::optional<fs::path> makeProxies(const fs::path& source, const std::optional<std::string>& exiftool,
                                    const std::optional<std::string>& ffmpeg) {
    static const std::set<std::string> tileExtensions = {"dng", "jpg", "jpeg", "tif", "tiff"};
    std::vector<std::string> tiles;
    for (const auto& name : sortedNames(source)) {
        if (name.empty() || name[0] == '.') continue;
        const auto ext = fs::path(name).extension().string();
        // Passes over names with no extension or just a final dot, so the substr(1) calls on
        // extensions here and below give at least one character.
        if (ext.size() < 2) continue;
        if (tileExtensions.count(ASCII::lowercased(ext.substr(1)))) tiles.push_back(name);
    }
    if (tiles.empty()) return std::nullopt;

    std::error_code ec;
    const fs::path top = fs::temp_directory_path(ec) / ("ferrow-pano-" + randomUUID());
    if (ec) return std::nullopt;
    // The proxy folder keeps the set folder's own name; the random part sits one level above it,
    // where removeProxies looks for the prefix.
    const fs::path folder = top / fs::absolute(source).filename();
    fs::create_directories(folder, ec);
    if (ec) return std::nullopt;
    const std::string sourcePath = fs::absolute(source).string();

    const bool anyDNG = std::any_of(tiles.begin(), tiles.end(), [](const std::string& n) {
        return ASCII::lowercased(fs::path(n).extension().string()) == ".dng";
    });
    // The name after -w is a pattern in which %f stands for the tile's name, so a "%" in the
    // folder would be read as a code. In that case, or if exiftool fails, the loop below leaves
    // the tiles to ffmpeg.
    if (exiftool && anyDNG && folder.string().find('%') == std::string::npos) {
        (void)ProcessRunner::run(
            *exiftool, {"-q", "-m", "-b", "-SubIFD1:PreviewImage", "-w", folder.string() + "/%f.jpg", "-ext", "dng", "--",
                        sourcePath},
            120);
    }

    // Gives the same name as the exiftool pattern above: "a.dng" becomes "a.jpg".
    const auto proxyOf = [&](const std::string& tile) { return folder / (fs::path(tile).stem().string() + ".jpg"); };
    for (const auto& tile : tiles) {
        const fs::path proxy = proxyOf(tile);
        if (goodProxy(proxy)) continue;
        // Clears away a preview too small to count, so that it is not taken for the result if the
        // conversion fails.
        fs::remove(proxy, ec);
        // A 6000 × 4000 tile becomes 2048 wide and about 1365 high, while one of 1600 × 1200 keeps
        // its size. The "file:" prefix keeps a colon in a name from being read as a protocol.
        if (ffmpeg) {
            // One picture in, one out, names taken as they are (no sequence
            // patterns), the longer side brought down to 2048 pixels.
            (void)ProcessRunner::run(
                *ffmpeg,
                {"-nostdin", "-loglevel", "error", "-y", "-f", "image2", "-pattern_type", "none", "-i",
                 "file:" + (fs::absolute(source) / tile).string(), "-vf",
                 "scale=w='min(2048,iw)':h='min(2048,ih)':force_original_aspect_ratio=decrease", "-frames:v", "1",
                 "-q:v", "3", "-f", "image2", "-update", "1", "file:" + proxy.string()},
                120);
        }
    }
    // Tiles that share a name apart from the extension share one proxy.
    if (!std::all_of(tiles.begin(), tiles.end(), [&](const std::string& t) { return goodProxy(proxyOf(t)); })) {
        fs::remove_all(top, ec);
        return std::nullopt;
    }

    // exiftool reads "%d", "%f" and the like in a source name as codes and
    // knows no escape for them, so the tiles are named to it through a link
    // of our own whose path holds no "%" (a library folder may).
    const fs::path tilesLink = top / "tiles";
    // The link target is absolute, since a relative one would be resolved from the link's own
    // folder. If the link cannot be made, the proxies are still returned, without this metadata
    // step.
    if (exiftool && top.string().find('%') == std::string::npos && ::symlink(sourcePath.c_str(), tilesLink.c_str()) == 0) {
        std::set<std::string> extensions;
        // The extensions keep their case, because "a.DNG" and "a.dng" are different files on a
        // case-sensitive file system.
        for (const auto& tile : tiles) extensions.insert(fs::path(tile).extension().string().substr(1));
        // One run per extension, as the source pattern can name only one. The size tags are
        // emptied because they would describe the full tile, not the smaller proxy.
        for (const auto& ext : extensions) {
            (void)ProcessRunner::run(*exiftool,
                                     {"-q", "-m", "-overwrite_original", "-TagsFromFile",
                                      tilesLink.string() + "/%f." + ext, "-all:all", "-XMP:all", "-ImageWidth=",
                                      "-ImageHeight=", "-ExifImageWidth=", "-ExifImageHeight=", "--",
                                      folder.string()},
                                     120);
        }
    }
    return folder;
}

void removeProxies(const fs::path& proxyFolder) {
    const fs::path top = proxyFolder.parent_path();
    // Only ever a folder makeProxies made.
    if (!startsWith(top.filename().string(), "ferrow-pano-")) return;
    std::error_code ec;
    // remove_all deletes the "tiles" link itself and does not follow it, so the source tiles stay.
    fs::remove_all(top, ec);
}

int runningCount() {
    // With no override, defaultBinary is tried before the search list.
    const auto binary = locate(std::nullopt, OutsideApp::searchPath());
    return binary ? OutsideApp::runningCount(*binary) : 0;
}

}  // namespace ferrow::PanoVolo
