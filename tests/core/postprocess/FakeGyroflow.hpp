#pragma once
// The stand-in for Gyroflow in the stabilising tests (the application
// cannot exist here): tests/fixtures/postprocess/fake-gyroflow installed as
// "gyroflow" in a folder of its own, its behaviour chosen through the
// environment of this process, which every render inherits.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

class FakeGyroflow {
public:
    explicit FakeGyroflow(const std::filesystem::path& folder) : path_(folder / "gyroflow") {
        writeExecutable(path_, readFile(std::string(FERROW_FIXTURES_DIR) + "/postprocess/fake-gyroflow"));
        for (const char* name : kVariables) ::unsetenv(name);
    }
    ~FakeGyroflow() {
        for (const char* name : kVariables) ::unsetenv(name);
    }
    FakeGyroflow(const FakeGyroflow&) = delete;
    FakeGyroflow& operator=(const FakeGyroflow&) = delete;

    const std::string& path() const { return path_; }
    std::string folder() const { return std::filesystem::path(path_).parent_path().string(); }

    // "MODE", "SOURCE", "LOG", "KEEP", "PIDS", "STARTED", "WAIT".
    static void set(const std::string& what, const std::string& value) {
        ::setenv(("FAKE_GYROFLOW_" + what).c_str(), value.c_str(), 1);
    }
    static void clear(const std::string& what) { ::unsetenv(("FAKE_GYROFLOW_" + what).c_str()); }

private:
    static constexpr const char* kVariables[] = {"FAKE_GYROFLOW_MODE",  "FAKE_GYROFLOW_SOURCE",  "FAKE_GYROFLOW_LOG",
                                                 "FAKE_GYROFLOW_KEEP",  "FAKE_GYROFLOW_PIDS",    "FAKE_GYROFLOW_STARTED",
                                                 "FAKE_GYROFLOW_WAIT"};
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
