/*
 * Answers one diagnostic option from the command line with a text report instead of doing the work
 * itself. run() tests the options in a fixed order, hands the path to the card, catalog or cloud
 * code, and returns the text with a file name. deliver() then takes that Report, prints it and
 * writes it to a folder. Nothing is kept between the two calls; the Report carries it all.
 */
#include "app/root/DiagnosticModes.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "cards/CardProbe.hpp"
#include "engine/upload/CatalogUpload.hpp"
#include "foundation/Constants.hpp"
#include "foundation/TimeZone.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "platform/AppPaths.hpp"
#include "platform/VolumesRoot.hpp"
#include "engine/discovery/CloudFiles.hpp"
#include "foundation/SafeWrite.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "metadata/FFprobe.hpp"

namespace ferrow::DiagnosticModes {

namespace {

// Trailing separators leave an empty filename, so they are stripped first: "/media/CARD/" gives
// "CARD". The root path stops the loop, since it is its own parent, and it gives "root", as does
// an empty path.
std::string lastComponent(const std::string& path) {
    std::filesystem::path p(path);
    while (!p.empty() && p.filename().empty() && p != p.root_path()) p = p.parent_path();
    std::string name = p.filename().string();
    return name.empty() ? "root" : name;
}

#if defined(__APPLE__)
std::string boolText(bool value) { return value ? "true" : "false"; }
#endif

}  // namespace

// The first option that matches wins, so with both --probe-card= and --shadow-check only the card
// is probed. An empty result means that no option handled here was given.
std::optional<Report> run(const LaunchOptions& options) {
    if (const auto volume = options.path("--probe-card=")) {
        std::optional<std::string> exiftool;
        // When ExifTool is not located the path stays empty and the report is still made.
        if (const auto cli = ExifToolCLI::locate()) exiftool = cli->path;
        return Report{CardProbe::report(*volume, exiftool, FFprobe::locate()),
                      "fr-probe-" + lastComponent(*volume) + ".txt"};
    }
    if (options.has("--shadow-check")) {
        const AppPaths& paths = AppPaths::current();
        return Report{CatalogUpload::shadowCheckReport(paths.support / "shadow",
                                                       CatalogUpload::defaultShadowRoots(VolumesRoot::path()),
                                                       CatalogUpload::defaultShadowBar),
                      "fr-shadow-report.txt"};
    }
    if (const auto dcim = options.path("--catalog-preview=")) {
        const AppPaths& paths = AppPaths::current();
        // Stays empty without --library=, and the preview is asked for all the same.
        std::optional<std::filesystem::path> library;
        if (const auto given = options.path("--library=")) library = *given;
        const FleetRegistryStore registry(std::string(Constants::fleetRegistryPath),
                                          paths.support / "fleet-registry-overlay.zsh", std::nullopt, nullptr, "");
        std::optional<std::string> exiftool;
        if (const auto cli = ExifToolCLI::locate()) exiftool = cli->path;
        return Report{CatalogUpload::previewReport(*dcim, library, registry.merged(), exiftool, TimeZone::current()),
                      "fr-catalog-preview.txt"};
    }
#if defined(__APPLE__)
    if (const auto folder = options.path("--probe-cloud=")) {
        const CloudFiles::Report r = CloudFiles::scan(*folder);
        const std::string line = "files=" + std::to_string(r.files) + " stubs=" + std::to_string(r.stubs.size()) +
                                 " stubGB=" + CloudFiles::gb(r.stubBytes()) + " icloud=" +
                                 boolText(r.isICloudManaged) + " freeGB=" + CloudFiles::gb(r.freeBytes) +
                                 " fits=" + boolText(r.shortfall() == 0) + "\n";
        return Report{line, "fr-probe-cloud.txt"};
    }
    if (const auto file = options.path("--materialize-test=")) {
        CloudFiles::allowMaterialization();
        struct stat info {};
        // A file that cannot be read by stat counts as 0 bytes, and the attempt still goes ahead.
        const std::uint64_t size = ::stat(file->c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        const CloudFiles::Outcome outcome = CloudFiles::materialize({CloudFiles::Stub{*file, size, false}}, 4,
                                                                    std::make_shared<CloudFiles::Cancel>(), {}, {},
                                                                    [](const CloudFiles::Progress&) {});
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", outcome.seconds);
        // The file is checked again after the attempt, so stillDataless is read separately from
        // the outcome's own ok.
        const std::string line = "ok=" + boolText(outcome.ok()) + " seconds=" + seconds +
                                 " stillDataless=" + boolText(CloudFiles::isDataless(*file)) + "\n";
        return Report{line, "fr-materialize.txt"};
    }
#endif
    return std::nullopt;
}

// Prints and flushes before writing, so the text is already out if the file fails. The result
// covers the file only, and the extra newline goes only to the stream.
Result<void> deliver(const Report& report, std::ostream& out, const std::filesystem::path& folder) {
    out << report.text << "\n";
    out.flush();
    return SafeWrite::atomic(report.text, folder / report.fileName);
}

}  // namespace ferrow::DiagnosticModes
