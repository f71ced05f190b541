#pragma once
// The seam through which log records are posted to a server.

#include <map>
#include <string>

#include "foundation/Result.hpp"

namespace ferrow {

// A server's answer to a post.
struct HTTPReply {
    long status = 0;   // the HTTP status
    std::string body;  // the reply's body

    bool operator==(const HTTPReply&) const = default;
};

class HTTPPosting {
public:
    virtual ~HTTPPosting() = default;
    // Posts `body` to `url` with the given headers and blocks until the
    // reply or `timeout` seconds. The reply when the server answered with a
    // 2xx status (delivered); else why not: "HTTP status <n>", followed by
    // ": " and the start of the reply's body when it has one, or the
    // transport's error. Never throws.
    [[nodiscard]] virtual Result<HTTPReply> post(const std::string& url,
                                                 const std::map<std::string, std::string>& headers,
                                                 const std::string& body, double timeout) = 0;
};

}  // namespace ferrow
