/*
 * Ties the generic watchdog interface to the systemd functions, passing each call the stored home,
 * executable and systemctl path.
 */
#include "platform/linux/SystemdWatchdogService.hpp"

#include "platform/linux/SystemdWatchdog.hpp"

namespace fs = std::filesystem;

namespace ferrow {

// The caller's tool path replaces the constructor's default systemctl.
std::unique_ptr<WatchdogService> WatchdogService::ofSystem(fs::path home, fs::path executable,
                                                           std::string serviceTool) {
    return std::make_unique<SystemdWatchdogService>(std::move(home), std::move(executable), std::move(serviceTool));
}

SystemdWatchdogService::SystemdWatchdogService(fs::path home, fs::path executable, std::string systemctl)
    : home_(std::move(home)), executable_(std::move(executable)), systemctl_(std::move(systemctl)) {}

// Files are compared first, so systemctl is not run when one is missing or outdated; current files
// with a stopped timer still give false.
bool SystemdWatchdogService::isCurrent(std::stop_token stop) {
    if (SystemdWatchdog::needsInstall(home_, executable_)) return false;
    return SystemdWatchdog::timerIsActive(systemctl_, std::move(stop));
}

Result<void> SystemdWatchdogService::install(std::stop_token stop) {
    return SystemdWatchdog::install(home_, executable_, systemctl_, std::move(stop));
}

Result<void> SystemdWatchdogService::remove(std::stop_token stop) {
    return SystemdWatchdog::remove(home_, systemctl_, std::move(stop));
}

}  // namespace ferrow
