#pragma once
// Turns the arbitrary chunks of a child's output into whole lines, for the
// renderers' progress receivers. Only a line feed ends a line (a carriage
// return stays in the line); bytes after the last line feed wait for the
// next chunk, and are dropped if none comes.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

class LineSplitter {
public:
    // Appends the chunk; returns the lines it completes, in order, each
    // decoded as UTF-8 with invalid bytes replaced. Safe from any thread.
    std::vector<std::string> feed(std::string_view chunk);

    // A chunk receiver for ProcessOptions::onStdout or onStderr that calls
    // `onLine` with every complete line, through a splitter of its own (one
    // receiver per run).
    static std::function<void(std::string_view)> receiver(std::function<void(const std::string&)> onLine);

private:
    std::mutex lock_;
    std::string rest_;
};

}  // namespace ferrow
