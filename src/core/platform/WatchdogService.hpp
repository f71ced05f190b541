#pragma once
// Installs and removes the watchdog that relaunches the application: this
// system's own service (ofSystem), a recording fake in tests.

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "foundation/Result.hpp"

namespace ferrow {

class WatchdogService {
public:
    // This system's watchdog for the application at `executable`, with its
    // files below `home`; `serviceTool` is the tool that loads it (on Linux,
    // systemctl).
    static std::unique_ptr<WatchdogService> ofSystem(std::filesystem::path home, std::filesystem::path executable,
                                                     std::string serviceTool = "/usr/bin/systemctl");

    virtual ~WatchdogService() = default;
    // The files are current and the watchdog is loaded: nothing to do.
    // Asking `stop` to stop ends a waiting tool.
    virtual bool isCurrent(std::stop_token stop) = 0;
    [[nodiscard]] virtual Result<void> install(std::stop_token stop) = 0;
    [[nodiscard]] virtual Result<void> remove(std::stop_token stop) = 0;
};

}  // namespace ferrow
