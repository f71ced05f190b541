#include "foundation/PlatformLog.hpp"

#include <cstdio>
#include <mutex>

namespace ferrow::PlatformLog {

namespace {
std::mutex& sinkLock() {
    static std::mutex m;
    return m;
}
Sink& currentSink() {
    static Sink s;
    return s;
}
}  // namespace

void setSink(Sink sink) {
    std::lock_guard<std::mutex> g(sinkLock());
    currentSink() = std::move(sink);
}

void line(const std::string& text) {
    Sink s;
    {
        std::lock_guard<std::mutex> g(sinkLock());
        s = currentSink();
    }
    if (s) {
        s(text);
    } else {
        std::fprintf(stderr, "ferrow: %s\n", text.c_str());
    }
}

}  // namespace ferrow::PlatformLog
