#pragma once
// The connection test of an S3 destination: can the service be reached, is
// the bucket there, do the keys work, may they write and delete? Each
// failure becomes one sentence for the pilot.

#include <optional>
#include <string>
#include <string_view>

#include "destinations/S3Transport.hpp"
#include "destinations/UploadConfig.hpp"

namespace ferrow {

struct S3ConnectionResult {
    bool ok = false;
    std::string message;                // one sentence for the pilot
    std::optional<std::string> region;  // where the bucket was found, when known

    friend bool operator==(const S3ConnectionResult&, const S3ConnectionResult&) = default;
};

namespace S3Connection {

// HEAD on the bucket (repeated in the bucket's own region for Amazon S3),
// a listing when a HEAD is refused without a reason, then PUT and DELETE of
// "<prefix>/.ferrow-test/<pilot>.txt". Blocks for up to five requests.
// Amazon S3 is always tested with certificates checked, as uploads to it are.
[[nodiscard]] S3ConnectionResult test(UploadMethod method, const S3Config& s3, const std::string& secret,
                                      std::string_view pilotID, S3Transport& transport);

// The pilot's sentence for a failed request.
std::string errorMessage(int status, std::string_view body, UploadMethod method);

// The key of the test object: the prefix ("ferrow" when empty) without
// leading or trailing "/", then "/.ferrow-test/<pilot>.txt".
std::string testKey(std::string_view prefix, std::string_view pilotID);

}  // namespace S3Connection

}  // namespace ferrow
