#include "DriverOutput.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ferrow::driver {

namespace {
std::mutex outputLock;
}

void logLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // A crash at a known point of a run: the engine logs on the thread that
    // does the work, so nothing after this line happens.
    static const char* const dieAfter = std::getenv("FERROW_DRIVER_DIE_AFTER");
    if (dieAfter && *dieAfter && line.find(dieAfter) != std::string::npos) ::raise(SIGKILL);
}

void note(const std::string& line) {
    std::lock_guard<std::mutex> guard(outputLock);
    const std::string text = "[driver] " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ferrow::driver
