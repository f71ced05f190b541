#pragma once
// The connection test of an S3 destination: can the service be reached, is
// the bucket there, do the keys work, may they write and delete? Each
// failure becomes one sentence for the pilot, the message of its Error.

#include <optional>
#include <string>
#include <string_view>

#include "destinations/S3Transport.hpp"
#include "destinations/UploadConfig.hpp"
#include "foundation/Result.hpp"

namespace ferrow {

// A test that passed.
struct S3Connected {
    std::string message;                // one sentence for the pilot
    std::optional<std::string> region;  // Amazon S3: the region the bucket was found in

    friend bool operator==(const S3Connected&, const S3Connected&) = default;
};

namespace S3Connection {

// HEAD on the bucket (repeated in the bucket's own region for Amazon S3),
// a listing when a HEAD is refused without a reason, then PUT and DELETE of
// "<prefix>/.ferrow-test/<pilot>.txt". Blocks for up to five requests.
// Amazon S3 is always tested with certificates checked, as uploads to it are.
// A failure's Error has code 0 and the pilot's sentence as its message.
// `namedRegion`, when given, is set to the region the first reply named
// (none when it named none), whether the test passed or not.
[[nodiscard]] Result<S3Connected> test(UploadMethod method, const S3Config& s3, const std::string& secret,
                                       std::string_view pilotID, S3Transport& transport,
                                       std::optional<std::string>* namedRegion = nullptr);

// The pilot's sentence for a failed request.
std::string errorMessage(int status, std::string_view body, UploadMethod method);

// The key of the test object: the prefix ("ferrow" when empty) without
// leading or trailing "/", then "/.ferrow-test/<pilot>.txt".
std::string testKey(std::string_view prefix, std::string_view pilotID);

}  // namespace S3Connection

}  // namespace ferrow
