#pragma once
// URL helpers shared by the S3 destination code: endpoint normalisation and
// percent-encoding.

#include <string>
#include <string_view>

namespace ferrow::S3Signing {

// Trims white space, drops trailing "/" characters and adds "https://" when
// the text names no scheme. Blank input gives the empty string.
std::string normalizeEndpoint(std::string_view endpoint);

// Percent-encodes every UTF-8 byte except the unreserved characters
// (A–Z a–z 0–9 _ . - ~) and the characters of `safe`, with upper-case hex.
std::string quote(std::string_view text, std::string_view safe = "");

}  // namespace ferrow::S3Signing
