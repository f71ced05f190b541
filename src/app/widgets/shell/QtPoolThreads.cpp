/*
 * Drains Qt's global thread pool, then polls Linux's task list for this process until no thread
 * bears the pool's name or five seconds pass.
 */
#include "app/widgets/shell/QtPoolThreads.hpp"

#include <QThreadPool>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ferrow {

bool QtPoolThreads::remain() {
    // Without a readable task directory the loop has no entries and the answer is false.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that ends before its name is read counts as gone.
        if (std::getline(comm, name) && name == "Thread (pooled)") return true;
    }
    return false;
}

void QtPoolThreads::end() {
    // Waiting for the pool's work also ends its idle threads.
    QThreadPool::globalInstance()->waitForDone();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (remain() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace ferrow
