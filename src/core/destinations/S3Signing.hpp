#pragma once
// The S3 request helpers: endpoint normalisation, percent-encoding and the
// AWS Signature Version 4 signing ("AWS4-HMAC-SHA256", header-based, with a
// signed payload hash) of the requests the connection test sends itself.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrow::S3Signing {

// Trims white space, drops trailing "/" characters and adds "https://" when
// the text names no scheme. Blank input gives the empty string.
std::string normalizeEndpoint(std::string_view endpoint);

// Percent-encodes every UTF-8 byte except the unreserved characters
// (A–Z a–z 0–9 _ . - ~) and the characters of `safe`, with upper-case hex.
std::string quote(std::string_view text, std::string_view safe = "");

// Everything one signature is made of, for checking against AWS's examples.
struct Signature {
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signature;                       // 64 lower-case hex digits
    std::map<std::string, std::string> headers;  // what the caller sets, "Authorization" included
};

// Signs one request. A pure function: the caller passes the time and the
// secret. The returned headers hold every signed header except "host"
// (the HTTP client derives it from the same URL), plus "Authorization".
// Extra header names are signed in lower case, their values trimmed.
// The path is signed as it is sent: an escape already in it ("%24") is
// kept, not encoded a second time; every other byte outside the unreserved
// set and "/" is encoded.
Signature sign(std::string_view method, std::string_view url, std::string_view region,
               std::string_view accessKey, std::string_view secretKey, std::string_view payload,
               std::string_view service, std::chrono::system_clock::time_point when,
               const std::map<std::string, std::string>& extraHeaders = {});

// sign(...).headers.
std::map<std::string, std::string> headers(std::string_view method, std::string_view url,
                                           std::string_view region, std::string_view accessKey,
                                           std::string_view secretKey, std::string_view payload,
                                           std::string_view service,
                                           std::chrono::system_clock::time_point when,
                                           const std::map<std::string, std::string>& extraHeaders = {});

// The pairs of a query string (without "?"), in order: split at "&" (empty
// pieces dropped), then at the first "="; "+" reads as a space before
// percent-decoding. Repeated names stay separate pairs.
std::vector<std::pair<std::string, std::string>> parseQSL(std::string_view query);

// Percent-decodes the UTF-8 bytes of `text`; a "%" not followed by two bytes
// that read as a hexadecimal number of one byte (an optional sign allowed)
// stays as it is. Invalid UTF-8 in the result reads as U+FFFD.
std::string unquote(std::string_view text);

// HMAC-SHA256 of the UTF-8 bytes of `message` under `key`.
std::array<std::uint8_t, 32> hmac(std::string_view key, std::string_view message);

}  // namespace ferrow::S3Signing
