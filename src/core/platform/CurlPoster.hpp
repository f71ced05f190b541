#pragma once
// The production HTTP poster: one synchronous POST through libcurl.

#include "platform/HTTPPosting.hpp"

namespace ferrow {

class CurlPoster : public HTTPPosting {
public:
    // Only http and https are spoken; redirects are not followed. Header
    // names or values holding a line break are refused, never sent.
    Result<HTTPReply> post(const std::string& url, const std::map<std::string, std::string>& headers,
                           const std::string& body, double timeout) override;
};

}  // namespace ferrow
