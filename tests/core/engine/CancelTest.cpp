// A cancel of the card session (the window closing) reaches the tool each
// stage is running, whichever way the stage runs it, and stays: the next
// tool of the run is stopped as soon as it starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/engine/UploadRig.hpp"
#include "engine/copy/Pass2Verify.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "engine/upload/UploadMarkers.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "support/Eventually.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::UploadRig;

// A port on 127.0.0.1 that takes connections (the kernel completes them)
// and never answers: a destination whose tool waits until it is stopped.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Whether a child of this process runs the program `name`.
bool childRunning(const std::string& name) {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // "pid (comm) state ppid …": comm may hold blanks and brackets.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self && comm == name && state != "Z") return true;
    }
    return false;
}

void sparseFile(const fs::path& path, off_t size) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

RcloneTarget silentS3(const SilentPort& port) {
    S3Config config;
    config.endpoint = port.endpoint();
    config.bucket = "footage";
    config.accessKey = "AKIDTEST";
    return *RcloneRunner::s3Target(config, false, "secret-key-for-tests", test::kRclone);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SessionCancel, EndsTheToolOfEveryStagePromptlyAndStopsTheNextOneAtOnce) {
    SilentPort silent;
    struct Case {
        const char* stage;
        const char* tool;  // the program the stage runs
        // Opens the rig, then returns the stage's step, true when it worked.
        std::function<std::function<bool()>(UploadRig&)> prepare;
    };
    const Case cases[] = {
        {"verify: rsync compares every byte of a huge file", "rsync",
         [](UploadRig& rig) -> std::function<bool()> {
             rig.open();
             // Far more zeros than any test waits for, and no disk used.
             sparseFile(rig.mount / "DCIM/100MEDIA/DJI_0001.MP4", 64LL << 30);
             sparseFile(rig.stagingRoot / "copy/DCIM/100MEDIA/DJI_0001.MP4", 64LL << 30);
             return [&rig] {
                 return Pass2Verify::runRsyncCapture(*rig.session, {"--checksum", "--dry-run", "--itemize-changes"},
                                                     (rig.mount / "DCIM").string() + "/",
                                                     (rig.stagingRoot / "copy/DCIM").string() + "/", 600)
                     .ok;
             };
         }},
        {"stamping: the run's long-lived exiftool", "exiftool",
         [](UploadRig& rig) -> std::function<bool()> {
             EngineSettings settings = rig.settings(rig.localTarget());
             settings.exiftool = "/usr/bin/exiftool";
             rig.open(std::move(settings));
             const fs::path clip = rig.cardFile("DCIM/100MEDIA/DJI_0001.JPG", "jpeg");
             return [&rig, clip] {
                 const std::shared_ptr<const ExifToolCLI> writer = rig.session->exif().tool();
                 if (!writer) return true;  // fails the case: no tool to stop
                 // exiftool evaluates the condition as Perl: a command that
                 // takes a minute.
                 return writer->execute({"-if", "sleep 60; 1", "-s3", "-FileName"}, {clip.string()}, 600).ok();
             };
         }},
        {"destination check: rclone waits for an answer", "rclone",
         [&silent](UploadRig& rig) -> std::function<bool()> {
             rig.open(rig.settings(silentS3(silent)));
             return [&rig] { return DestinationCheck::checkRemote(*rig.session).ok(); };
         }},
        {"upload: a lane's rclone copy", "rclone",
         [&silent](UploadRig& rig) -> std::function<bool()> {
             rig.cardFile("DCIM/100MEDIA/DJI_0001.MP4", std::string(4096, 'v'));
             rig.open(rig.settings(silentS3(silent)));
             auto staged = std::make_shared<UploadRig::Staged>(rig.stage());
             return [&rig, staged] {
                 return LaneUpload::rcloneUploadAll(*rig.session, staged->src, staged->localDCIM, {}, "DCIM",
                                                    "frs3:footage/FPV/", {}, true);
             };
         }},
        {"upload: a sentinel marker", "rclone",
         [&silent](UploadRig& rig) -> std::function<bool()> {
             rig.open(rig.settings(silentS3(silent)));
             return [&rig] {
                 return UploadMarkers::writeSentinel(*rig.session, "frs3:footage/FPV/", "UPLOADING", "fpv");
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        UploadRig rig;
        const std::function<bool()> step = c.prepare(rig);
        ASSERT_TRUE(rig.session);

        auto running = std::async(std::launch::async, step);
        ASSERT_TRUE(eventually([&] { return childRunning(c.tool); }, 30)) << "the tool never started";
        const auto cancelledAt = std::chrono::steady_clock::now();
        rig.session->cancel();
        ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the tool ran on after the cancel";
        EXPECT_FALSE(running.get());
        EXPECT_LT(secondsSince(cancelledAt), 10.0);
        EXPECT_TRUE(eventually([&] { return !childRunning(c.tool); })) << "the tool was left running";

        // The cancel stays: the stage's next tool ends as soon as it starts.
        const auto againAt = std::chrono::steady_clock::now();
        EXPECT_FALSE(step());
        EXPECT_LT(secondsSince(againAt), 10.0);
    }
}

}  // namespace
}  // namespace ferrow
