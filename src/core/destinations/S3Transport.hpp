#pragma once
// The narrow channel through which the S3 connection test speaks S3's REST
// protocol itself: one signed request, one reply. Uploads never use it (they
// go through rclone).

#include <map>
#include <string>
#include <string_view>

namespace ferrow {

struct S3Response {
    int status = 0;                              // HTTP status; 0 when no HTTP reply arrived
    std::map<std::string, std::string> headers;  // names as the server sent them
    std::string body;                            // UTF-8 (invalid bytes replaced); the reason for status 0

    // The value of a header, its name compared without regard to case.
    const std::string* header(std::string_view name) const;

    friend bool operator==(const S3Response&, const S3Response&) = default;
};

class S3Transport {
public:
    virtual ~S3Transport() = default;

    // Sends one request signed with Signature Version 4 (service "s3", the
    // current time) and blocks until the reply or the failure. The body is
    // sent only when it is not empty; `verifyTLS` false accepts any
    // certificate of an https URL.
    [[nodiscard]] virtual S3Response request(std::string_view method, const std::string& url,
                                             std::string_view region, std::string_view access,
                                             std::string_view secret, std::string_view payload,
                                             bool verifyTLS) = 0;
};

// The transport over libcurl: a fresh handle per request, a 10 s limit,
// http and https only, no redirects followed, no cookies or credentials
// kept. An URL it cannot parse answers status 0 with "invalid URL" without
// sending anything.
class CurlS3Transport : public S3Transport {
public:
    [[nodiscard]] S3Response request(std::string_view method, const std::string& url, std::string_view region,
                                     std::string_view access, std::string_view secret, std::string_view payload,
                                     bool verifyTLS) override;
};

}  // namespace ferrow
