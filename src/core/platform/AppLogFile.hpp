#pragma once
// The application's own log lines (what the in-app log shows) kept in a file
// as well, so that they can be read after the window is gone (the app's is
// AppPaths::appLog: "ferrow.log" in the logs folder). Each line is written with its
// local date and time (in place of the window's "[HH:MM:SS] " it may begin
// with), its mark when it has one ("[fail]", "[ok]"), and a
// line feed; a line break inside a text is written as a space, so one line
// of the file is one line of the log. Lines are handed to a thread of the
// file's own, so adding one never waits for the disk. Once the file holds
// `rotateBytes`, it becomes "<file>.1" (replacing the one before) and a
// new file begins. A file that cannot be written loses its lines, not the
// application: the first failure is kept for whoever asks.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ferrow {

class AppLogFile {
public:
    static constexpr std::uint64_t defaultRotateBytes = 8ull * 1024 * 1024;

    // Lines go to `file` (it and its folders are created at the first line).
    explicit AppLogFile(std::filesystem::path file, std::uint64_t rotateBytes = defaultRotateBytes);
    // Writes what is queued, then ends the thread.
    ~AppLogFile();
    AppLogFile(const AppLogFile&) = delete;
    AppLogFile& operator=(const AppLogFile&) = delete;

    // Queues one line; `tag` is "info", "ok", "fail" or empty ("info" and
    // empty are not written).
    void add(const std::string& text, const std::string& tag = {});
    // Waits until every line queued so far is written (or failed).
    void flush();

    const std::filesystem::path& path() const { return file_; }
    // Why a line could not be written, the first time it happened.
    std::optional<std::string> failure() const;

    // The text of one line as written, without its time.
    static std::string lineText(const std::string& text, const std::string& tag);

private:
    void writeLoop(std::stop_token stop);
    void write(const std::deque<std::string>& lines);

    const std::filesystem::path file_;
    const std::uint64_t rotateBytes_;
    mutable std::mutex lock_;
    std::condition_variable_any ready_;
    std::condition_variable written_;
    std::deque<std::string> queue_;
    std::uint64_t queued_ = 0, done_ = 0;
    std::optional<std::string> failure_;
    std::jthread thread_;  // last: ends before the rest goes
};

}  // namespace ferrow
