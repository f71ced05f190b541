/*
 * Gathers a child's output in one mutex-guarded buffer from which feed cuts the finished lines,
 * and receiver wraps a shared splitter in a callback.
 */
#include "postprocess/LineSplitter.hpp"

#include "foundation/UnicodeText.hpp"

namespace ferrow {

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::lock_guard<std::mutex> guard(lock_);
    rest_.append(chunk);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t feed = rest_.find('\n'); feed != std::string::npos; feed = rest_.find('\n', start)) {
        // Decoding waits for the whole line, so a character cut in two by a chunk boundary is
        // joined first.
        lines.push_back(UnicodeText::decodeUTF8Lossy(std::string_view(rest_).substr(start, feed - start)));
        start = feed + 1;
    }
    rest_.erase(0, start);
    return lines;
}

std::function<void(std::string_view)> LineSplitter::receiver(std::function<void(const std::string&)> onLine) {
    // std::function needs a copyable callable and the mutex makes a splitter uncopyable, so copies
    // of the callback share this one.
    auto splitter = std::make_shared<LineSplitter>();
    return [splitter, onLine = std::move(onLine)](std::string_view chunk) {
        for (const auto& line : splitter->feed(chunk)) onLine(line);
    };
}

}  // namespace ferrow
