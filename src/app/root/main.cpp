// Ferrow: the application's entry. "--help" and "--version" print and exit,
// and the diagnostic modes run and exit, before any QApplication exists;
// then the single-instance step, the main window, the model's start-up, and
// the event loop until the pilot quits or the process or the session is
// asked to end (SIGTERM, SIGINT, logout).

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/root/AppDelegate.hpp"
#include "app/root/DiagnosticModes.hpp"
#include "app/widgets/shell/QtMainQueue.hpp"
#include "app/widgets/shell/AppTray.hpp"
#include "app/widgets/shell/JourneyProbe.hpp"
#include "app/widgets/shell/QtPoolThreads.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/FreeMemory.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/StandardStreams.hpp"
#include "platform/AppPaths.hpp"
#include "platform/GraphicalSession.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/Watchdog.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/WindowModel.hpp"

namespace {

int signalPair[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPair[0], &byte, 1);
}

// How long the end of the process waits for the runs to stop.
constexpr double shutdownSeconds = 30;

}  // namespace

int main(int argc, char** argv) {
    using namespace ferrow;
    StandardStreams::ensureOpen();
    shareAllocatorArenas();
    const LaunchOptions options(argc, argv);

    if (options.help() || options.version()) {
        std::cout << (options.help() ? LaunchOptions::usageText() : LaunchOptions::versionText()) << std::flush;
        return 0;
    }

    if (const auto unknown = options.unknownOption()) {
        std::cerr << "ferrow: unknown option " << *unknown << "\n\n" << LaunchOptions::usageText() << std::flush;
        return 2;
    }

    if (const auto report = DiagnosticModes::run(options)) {
        // The report is printed either way; its copy in /tmp may be missing.
        if (const Result<void> written = DiagnosticModes::deliver(*report, std::cout); !written) {
            std::cerr << "Ferrow: the report could not be written to /tmp/" << report->fileName << ": "
                      << written.error().message << "\n";
        }
        return 0;
    }

    // Without a display Qt would abort; a copy started from a console, over
    // SSH or by a watchdog whose display went away says so in one line.
    const auto environmentPlatform = [] {
        const char* value = std::getenv("QT_QPA_PLATFORM");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
    if (options.checkSession() || options.needsDisplay(environmentPlatform)) {
        const Result<std::string> display = GraphicalSession::answering(GraphicalSession::Names::ofProcess());
        if (options.checkSession()) {
            if (display) std::cout << "Ferrow: the " << *display << " answers.\n" << std::flush;
            else std::cerr << "Ferrow needs a graphical session — " << display.error().message << ".\n" << std::flush;
            return display ? 0 : 1;
        }
        if (!display) {
            std::cerr << "Ferrow needs a graphical session — " << display.error().message << ".\n" << std::flush;
            return 1;
        }
    }

    std::optional<SingleInstance::TookOver> tookOver;
    std::unique_ptr<SingleInstance::Channel> channel;
    if (!options.demo() && !AppPaths::isSandboxedRun()) {
        const auto pid = static_cast<std::int32_t>(::getpid());
        const std::filesystem::path lock = SingleInstance::lockPath(AppPaths::Environment::ofProcess().home);
        const SingleInstance::Outcome outcome = SingleInstance::acquire(
            lock, pid, FERROW_BUILD_NUMBER, [pid] { return SingleInstance::otherInstances(pid); });
        if (const auto* deferred = std::get_if<SingleInstance::Deferred>(&outcome)) {
            std::cerr << SingleInstance::deferredMessage(deferred->to) << std::endl;
            // As a desktop application does: the running copy's window
            // comes to the front instead of a second window.
            const std::filesystem::path channelPath = SingleInstance::channelPath(lock);
            if (SingleInstance::ask(channelPath, SingleInstance::showRequest)) {
                std::cerr << "Ferrow: brought the running copy's window to the front." << std::endl;
            }
            // The folders the desktop handed to this launch go to the running
            // copy, which takes each as a newly inserted card.
            int status = 0;
            for (const std::string& item : options.handedOver()) {
                if (SingleInstance::ask(channelPath, SingleInstance::openRequest(item))) {
                    std::cerr << "Ferrow: handed " << item << " to the running copy." << std::endl;
                } else {
                    std::cerr << "Ferrow: the running copy did not answer; " << item << " was not handed over."
                              << std::endl;
                    status = 1;
                }
            }
            return status;
        }
        if (const auto* took = std::get_if<SingleInstance::TookOver>(&outcome)) tookOver = *took;
        channel = std::make_unique<SingleInstance::Channel>(SingleInstance::channelPath(lock));
    }

    // The scratch lists of a run killed before it could remove them.
    ScratchFile::removeLeftBehind();

    QApplication app(argc, argv);
    QApplication::setApplicationName("Ferrow");
    // The desktop entry the desktop matches this program's windows with.
    QGuiApplication::setDesktopFileName("com.brantwell.ferrow");
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppTray::icon());
    applyAppStyle(app);
    JourneyProbe::listenIfAsked();
    QObject context;
    QtMainQueue queue(&context);
    AppDelegate delegate(queue, options);

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPair) == 0) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    // A signal ends the application as a logout does: cleanly, without the
    // quit marker (only the pilot's Quit writes it).
    QSocketNotifier notifier(signalPair[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &context, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPair[1], &byte, 1);
        delegate.endBySystem();
    });
    // The session is ending: the windows it closes from now on are not the
    // pilot closing them.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &context, [&](QSessionManager&) {
        delegate.endBySystem();
    });

    delegate.buildWindow();
    MainWindow* window = delegate.window();
    // A sandboxed run may record what the window shows, for end-to-end tests.
    if (const auto dump = options.value("--dump-view="); dump && AppPaths::isSandboxedRun()) window->dumpViewTo(*dump);
    delegate.start(options.demo());
    if (tookOver) {
        std::string pids;
        for (const std::int32_t p : tookOver->replaced) pids += (pids.empty() ? "" : ", ") + std::to_string(p);
        delegate.model().log().add("[" + ClockText::now() + "] An older Ferrow copy was still running (pid " + pids +
                                    ") — it was closed so only this version runs.",
                                "info");
    }
    // A later launch asks, through the channel, for this window.
    std::unique_ptr<QSocketNotifier> requests;
    if (channel && channel->fd() >= 0) {
        requests = std::make_unique<QSocketNotifier>(channel->fd(), QSocketNotifier::Read);
        QObject::connect(requests.get(), &QSocketNotifier::activated, &context, [&] {
            const auto request = channel->take();
            if (!request) return;
            if (*request == SingleInstance::showRequest) {
                delegate.bringForward();
            } else if (const auto folder = SingleInstance::openedFolder(*request)) {
                delegate.offerHandedOver(folder->string());
            }
        });
    }
    // A journey hands folders over as a later launch would.
    JourneyProbe::onHandOver([&delegate](const std::string& folder) { delegate.offerHandedOver(folder); });
    // The window opens at launch; from then on it hides only while the tray
    // icon can bring it back, and shows as the model says.
    delegate.model().window().showWindow();

    const int status = QApplication::exec();
    requests.reset();
    delegate.shutdown(shutdownSeconds, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
    QtPoolThreads::end();
    std::cout << "Ferrow: quit." << std::endl;
    return status;
}
