// The model's tray panel (panoramas or stabilising, over the log tray), the
// file manager and Settings it opens, and the threads its work runs on.
// Everything here runs on the main thread; work from other threads reaches
// the model only through mainWhileAlive().

#include <filesystem>

#include "app/shell/AppModel.hpp"
#include "destinations/S3Signing.hpp"
#include "foundation/ProcessRunner.hpp"
#include "postprocess/OutsideApp.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

constexpr double openerTimeoutSec = 30;

// A file URI with every byte outside the unreserved set percent-encoded, so
// that no character of a name (a comma, a quote) can change how a tool
// reads the list it is part of.
std::string fileURI(const std::string& path) { return "file://" + S3Signing::quote(path, "/"); }

std::string absolute(const std::string& path) {
    std::error_code ec;
    const auto full = fs::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

}  // namespace

AppModel::~AppModel() {
    ending_ = true;
    alive_.end();
    panorama_.stop();
    stabilize_.stop();
}

// ---- threads -------------------------------------------------------------------

std::function<void(std::function<void()>)> AppModel::mainWhileAlive() {
    return alive_.poster();
}

void AppModel::useBackground(BackgroundWork::Runner background) {
    background_ = std::move(background);
    backgroundWork_.reset();  // made again, over the runner, at the next job
}

BackgroundWork& AppModel::backgroundWork() {
    if (!backgroundWork_)
        backgroundWork_ = background_ ? std::make_unique<BackgroundWork>(queue_, background_)
                                      : std::make_unique<BackgroundWork>(queue_, "app-background");
    return *backgroundWork_;
}

void AppModel::runInBackground(std::function<void()> task) {
    if (ending_) return;  // a feature model's job handed over while the model goes
    backgroundWork().run([task = std::move(task)](std::stop_token) { task(); });
}

void AppModel::inBackground(std::function<std::function<void()>()> work) {
    backgroundWork().run<std::function<void()>>([work = std::move(work)](std::stop_token) { return work(); },
                                                [](std::function<void()> then) {
                                                    if (then) then();
                                                });
}

// ---- the tray panel --------------------------------------------------------------

void AppModel::openPanel(bool stabilizing) {
    if (!window_.openPanel(stabilizing)) return;  // one is open
    if (!window_.logTrayOpen()) setLogTray(true);
    showWindow();
}

void AppModel::closePanel() {
    const std::optional<WindowModel::Closed> closed = window_.closePanel();
    if (!closed) return;
    panorama_.stopViewing();
    if (closed->closeTray) setLogTray(false);
    if (status_.activeRuns() == 0) scheduleHide();
}

void AppModel::openSettings() {
    if (hooks_.openSettings) hooks_.openSettings();
    else if (windowControl_) windowControl_->openSettings();
}

void AppModel::revealFiles(const std::vector<std::string>& files) {
    if (files.empty()) return;
    if (hooks_.revealFiles) {
        hooks_.revealFiles(files);
        return;
    }
    std::vector<std::string> uris;
    for (const auto& f : files) uris.push_back(fileURI(absolute(f)));
    const std::string folder = fs::path(absolute(files.front())).parent_path().string();
    inBackground([uris, folder]() -> std::function<void()> {
        const auto path = OutsideApp::searchPath();
        if (const auto bus = OutsideApp::locate(std::nullopt, "dbus-send", path)) {
            std::string list = "array:string:";
            for (std::size_t i = 0; i < uris.size(); ++i) list += (i ? "," : "") + uris[i];
            const auto shown = ProcessRunner::run(*bus,
                                                  {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                                   "--type=method_call", "/org/freedesktop/FileManager1",
                                                   "org.freedesktop.FileManager1.ShowItems", list, "string:"},
                                                  openerTimeoutSec);
            if (shown.ok()) return nullptr;
        }
        if (const auto opener = OutsideApp::locate(std::nullopt, "xdg-open", path))
            (void)ProcessRunner::run(*opener, {folder}, openerTimeoutSec);
        return nullptr;
    });
}

}  // namespace ferrow
