#pragma once
// The stand-in for Gyroflow in the stabilising tests (the application
// cannot exist here): tests/fixtures/postprocess/fake-gyroflow installed as
// "gyroflow" in a folder of its own, its behaviour chosen through a file of
// settings beside it, which every run of it reads (a tool never sees the
// environment of this process beyond what every tool may see).

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

class FakeGyroflow {
public:
    explicit FakeGyroflow(const std::filesystem::path& folder) : path_(folder / "gyroflow") {
        writeExecutable(path_, readFile(std::string(FERROW_FIXTURES_DIR) + "/postprocess/fake-gyroflow"));
        settings().clear();
        settingsFile() = folder / "fake-gyroflow.settings";
        save();
    }
    ~FakeGyroflow() {
        settings().clear();
        settingsFile().clear();
    }
    FakeGyroflow(const FakeGyroflow&) = delete;
    FakeGyroflow& operator=(const FakeGyroflow&) = delete;

    const std::string& path() const { return path_; }
    std::string folder() const { return std::filesystem::path(path_).parent_path().string(); }

    // "MODE", "SOURCE", "LOG", "KEEP", "PIDS", "STARTED", "WAIT", for the
    // stand-in made last.
    static void set(const std::string& what, const std::string& value) {
        settings()["FAKE_GYROFLOW_" + what] = value;
        save();
    }
    static void clear(const std::string& what) {
        settings().erase("FAKE_GYROFLOW_" + what);
        save();
    }

private:
    static std::map<std::string, std::string>& settings() {
        static std::map<std::string, std::string> values;
        return values;
    }
    static std::filesystem::path& settingsFile() {
        static std::filesystem::path file;
        return file;
    }
    // One shell assignment a line, each value in single quotes.
    static void save() {
        if (settingsFile().empty()) return;
        std::string text;
        for (const auto& [name, value] : settings()) {
            std::string quoted;
            for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            text += name + "='" + quoted + "'\n";
        }
        writeFile(settingsFile(), text);
    }
    std::string path_;
};

// A real clip made by ffmpeg: `seconds` long, `width`×`height` at `rate`
// frames a second.
inline void makeSizedClip(const std::string& path, double seconds, int width = 320, int height = 240,
                          const std::string& rate = "30") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const auto r = ProcessRunner::run(
        "/usr/bin/ffmpeg",
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "testsrc=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + rate, "-t",
         std::to_string(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", path},
        60);
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.stderrText);
}

}  // namespace ferrow::test
