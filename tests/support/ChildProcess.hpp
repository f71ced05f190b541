#pragma once
// Servers and helpers a test starts as child processes of its own: started
// by absolute path with the environment given, their output appended to a
// log, and stopped before the test ends.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ferrow::test {

// Starts argv[0] with `env`, stdin from /dev/null and stdout and stderr
// appended to `log`; `passFd`, when given, becomes the child's descriptor 3.
// -1 when it could not be started.
pid_t spawnLogged(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::filesystem::path& log, int passFd = -1);

// Asks the child to end (SIGTERM), waits up to `seconds` for it, then kills
// it; reaps it either way and sets `pid` to -1. Does nothing when `pid` <= 0.
void stopChild(pid_t& pid, double seconds);

}  // namespace ferrow::test
