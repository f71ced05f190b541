/*
 * Declares the systemd form of the watchdog interface, an object that keeps its paths and hands
 * the work to free functions.
 */
#pragma once
// The watchdog as a systemd user timer (see SystemdWatchdog).

#include <filesystem>
#include <string>

#include "platform/WatchdogService.hpp"

namespace ferrow {

class SystemdWatchdogService final : public WatchdogService {
public:
    SystemdWatchdogService(std::filesystem::path home, std::filesystem::path executable,
                           std::string systemctl = "/usr/bin/systemctl");
    bool isCurrent(std::stop_token stop) override;
    [[nodiscard]] Result<void> install(std::stop_token stop) override;
    [[nodiscard]] Result<void> remove(std::stop_token stop) override;

private:
    // Install and the file check need both paths; remove needs only the home.
    std::filesystem::path home_, executable_;
    std::string systemctl_;
};

}  // namespace ferrow
