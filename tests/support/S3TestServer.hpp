#pragma once
// A loopback S3 server (s3rver, from tests/npm) for tests that talk to a real
// S3 endpoint. Started on 127.0.0.1 on a free port with its own data folder;
// the constructor returns once the server answers, the destructor stops it
// and removes the folder. Throws std::runtime_error when it cannot start
// (node or tests/npm/node_modules missing: run `npm install` in tests/npm).

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TempFolder.hpp"

namespace ferrow::test {

class S3TestServer {
public:
    // The credentials the server accepts. It does not check signatures, so a
    // wrong secret passes; a wrong access key id is refused.
    static constexpr const char* kAccessKey = "S3RVER";
    static constexpr const char* kSecretKey = "S3RVER";

    explicit S3TestServer(const std::vector<std::string>& buckets);
    ~S3TestServer();
    S3TestServer(const S3TestServer&) = delete;
    S3TestServer& operator=(const S3TestServer&) = delete;

    int port() const { return port_; }
    std::string endpoint() const;  // "http://127.0.0.1:PORT"
    // Where the server keeps the buckets on disk.
    const std::string& dataDir() const { return dataDir_; }

private:
    void stop();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
    TempFolder work_;  // removed after the destructor has stopped the server
    std::string dataDir_;
};

}  // namespace ferrow::test
