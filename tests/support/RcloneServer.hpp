#pragma once
// `rclone serve <kind>` (webdav, sftp …) of a fresh folder on a free port of
// 127.0.0.1, with one login. The constructor returns once the server
// listens; the destructor stops it. Throws std::runtime_error when it does
// not start.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

class RcloneServer {
public:
    static constexpr const char* kRclone = "/usr/bin/rclone";

    RcloneServer(const std::string& kind, const std::string& user, const std::string& password,
                 const std::vector<std::string>& extra = {});
    ~RcloneServer();
    RcloneServer(const RcloneServer&) = delete;
    RcloneServer& operator=(const RcloneServer&) = delete;

    // The folder served.
    std::string root() const { return (home_ / "served").string(); }
    const std::string& port() const { return port_; }

private:
    void stop();

    TempFolder home_;
    std::shared_ptr<ChildHandle> handle_ = std::make_shared<ChildHandle>();
    ProcessOptions options_;
    std::mutex lock_;
    std::string log_;
    std::string port_;
    std::thread thread_;
};

}  // namespace ferrow::test
