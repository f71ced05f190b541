#pragma once
// The Mac's launch agent that runs the watchdog script every minute: its
// property list, where it lives, and the reading of launchctl's report on it.

#include <filesystem>
#include <string>
#include <string_view>

namespace ferrow::LaunchAgent {

// The name of the application's process on a Mac.
inline constexpr std::string_view processName = "FerrowApp";

// home + "Library/LaunchAgents/com.brantwell.ferrow.watchdog.plist".
std::filesystem::path plistPath(const std::filesystem::path& home);

// The agent's property list for the watchdog script under `home`.
std::string plist(const std::filesystem::path& home);

// On the output of launchctl's print command for the agent: the job failed to
// spawn, exited with 78, or has an empty argument list.
bool agentIsBroken(std::string_view printOutput);

}  // namespace ferrow::LaunchAgent
