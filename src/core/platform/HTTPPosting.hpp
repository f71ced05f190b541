#pragma once
// The seam through which log records are posted to a server.

#include <map>
#include <string>

namespace ferrow {

struct HTTPPostResult {
    bool ok = false;     // delivered: the server answered with a 2xx status
    std::string body;    // the reply's body (also kept for a non-2xx reply)
    std::string error;   // why it was not delivered; empty when ok
    long status = 0;     // the HTTP status, 0 when no reply arrived
};

class HTTPPosting {
public:
    virtual ~HTTPPosting() = default;
    // Posts `body` to `url` with the given headers and blocks until the
    // reply or `timeout` seconds. Never throws.
    virtual HTTPPostResult post(const std::string& url, const std::map<std::string, std::string>& headers,
                                const std::string& body, double timeout) = 0;
};

}  // namespace ferrow
