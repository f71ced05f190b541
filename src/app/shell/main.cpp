// Ferrow: the application's entry. The diagnostic modes run and exit before
// any QApplication exists; then the single-instance step, the main window,
// the model's start-up, and the event loop until the pilot quits or the
// process is asked to end (SIGTERM, SIGINT).

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <iostream>

#include "app/mainwindow/widgets/MainWindow.hpp"
#include "app/mainwindow/widgets/AppStyle.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/DiagnosticModes.hpp"
#include "app/shell/QtMainQueue.hpp"
#include "app/shell/widgets/JourneyProbe.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/StandardStreams.hpp"
#include "platform/AppPaths.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/Watchdog.hpp"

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
    const LaunchOptions options(argc, argv);

    if (const auto report = DiagnosticModes::run(options)) {
        (void)DiagnosticModes::deliver(*report, std::cout);
        return 0;
    }

    std::optional<SingleInstance::TookOver> tookOver;
    if (!options.demo() && !AppPaths::isSandboxedRun()) {
        const auto pid = static_cast<std::int32_t>(::getpid());
        const SingleInstance::Outcome outcome = SingleInstance::acquire(
            SingleInstance::lockPath(AppPaths::Environment::ofProcess().home), pid, FERROW_BUILD_NUMBER,
            [pid] { return SingleInstance::otherInstances(pid); });
        if (const auto* deferred = std::get_if<SingleInstance::Deferred>(&outcome)) {
            std::cerr << SingleInstance::deferredMessage(deferred->to) << std::endl;
            return 0;
        }
        if (const auto* took = std::get_if<SingleInstance::TookOver>(&outcome)) tookOver = *took;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Ferrow");
    QApplication::setQuitOnLastWindowClosed(false);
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
    QSocketNotifier notifier(signalPair[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &context, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPair[1], &byte, 1);
        QApplication::quit();
    });

    delegate.buildWindow();
    MainWindow* window = delegate.window();
    // Closing the main window ends the application; the quit marker keeps the
    // watchdog from starting it again (a sandboxed run leaves it alone). The
    // window controller sees the close and runs the delegate's quit.
    // A sandboxed run may record what the window shows, for end-to-end tests.
    if (const auto dump = options.value("--dump-view="); dump && AppPaths::isSandboxedRun()) window->dumpViewTo(*dump);
    delegate.start(options.demo());
    if (tookOver) {
        std::string pids;
        for (const std::int32_t p : tookOver->replaced) pids += (pids.empty() ? "" : ", ") + std::to_string(p);
        delegate.model().addLog("[" + CardSession::ts() + "] An older Ferrow copy was still running (pid " + pids +
                                    ") — it was closed so only this version runs.",
                                "info");
    }
    // The Mac reaches a hidden window through its menu-bar item; Linux has no
    // such item here, so the window opens at launch and from then on hides
    // and shows as the model says.
    delegate.model().showWindow();

    const int status = QApplication::exec();
    delegate.shutdown(shutdownSeconds, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
    std::cout << "Ferrow: quit." << std::endl;
    return status;
}
