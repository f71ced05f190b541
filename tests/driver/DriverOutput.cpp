#include "DriverOutput.hpp"

#include <cstdio>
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
}

void note(const std::string& line) {
    std::lock_guard<std::mutex> guard(outputLock);
    const std::string text = "[driver] " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ferrow::driver
