/*
 * Checks an S3 destination step by step and stops at the first failure. test looks at the typed
 * fields, then sends HEAD, if needed a second HEAD or a GET, and at last PUT and DELETE through
 * the caller's transport, while errorMessage words the refusals. The region, the config copy and
 * the bucket's URL change together when Amazon S3 names another region, so the later requests use
 * the corrected one.
 */
#include "destinations/S3Connection.hpp"

#include "platform/CoreDumps.hpp"

namespace ferrow::S3Connection {

namespace {

constexpr std::string_view kTestBody = "ferrow connection test";

bool contains(std::string_view body, std::string_view word) { return body.find(word) != std::string_view::npos; }

}  // namespace

std::string errorMessage(int status, std::string_view body, UploadMethod method) {
    // Status 0 is taken as no HTTP reply at all, and the body then holds the reason to show.
    if (status == 0) {
        std::string out = "Can't reach the server (" + std::string(body.empty() ? "no response" : body) + ").";
        if (method == UploadMethod::s3Custom) {
            out += " From the studio LAN, use the server's LAN address rather than its public hostname.";
        }
        return out;
    }
    // Error codes in the body are more exact than the status, so they come first: a 403 with
    // SignatureDoesNotMatch blames the secret key, not the permissions.
    if (contains(body, "InvalidAccessKeyId")) return "The access key isn't recognized.";
    if (contains(body, "SignatureDoesNotMatch")) return "The secret key doesn't match the access key.";
    if (contains(body, "NoSuchBucket")) return "That bucket doesn't exist (check the name).";
    if (status == 301) return "The bucket is in a different region.";
    if (status == 404) return "That bucket doesn't exist (check the name).";
    // AuthorizationHeaderMalformed can come with status 400, which would otherwise end in the
    // general sentence at the bottom.
    if (contains(body, "PermanentRedirect") || contains(body, "AuthorizationHeaderMalformed")) {
        return "The bucket is in a different region.";
    }
    if (status == 401 || status == 403) return "Access denied — check the keys and that they may use this bucket.";
    return "The server returned an error (HTTP " + std::to_string(status) + ").";
}

std::string testKey(std::string_view prefix, std::string_view pilotID) {
    // Inner slashes stay: "/shows/a/" with pilot "p1" gives "shows/a/.ferrow-test/p1.txt".
    std::string_view base = prefix.empty() ? std::string_view("ferrow") : prefix;
    while (!base.empty() && base.front() == '/') base.remove_prefix(1);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/.ferrow-test/" + std::string(pilotID) + ".txt";
}

Result<S3Connected> test(UploadMethod method, const S3Config& s3, const std::string& secret,
                         std::string_view pilotID, S3Transport& transport,
                         std::optional<std::string>* namedRegion) {
    // Cleared ahead of the early returns, so the caller never reads a region left from an earlier
    // test.
    if (namedRegion) namedRegion->reset();
    // The secret typed for the test is now this process's to keep safe.
    if (!secret.empty()) CoreDumps::forbid();
    const bool aws = method == UploadMethod::s3AWS;
    // A signature needs some region even when none was typed. For Amazon S3 the default is a first
    // guess that the reply can correct.
    std::string region = s3.region.empty() ? (aws ? "us-west-2" : "us-east-1") : s3.region;

    if (s3.bucket.empty() || s3.accessKey.empty() || secret.empty()) {
        return Error{0, "Enter the bucket, access key and secret key."};
    }
    if (method == UploadMethod::s3Custom && s3.endpoint.empty()) {
        return Error{0, "Enter the endpoint URL."};
    }

    UploadConfig config{method, s3};
    config.s3.region = region;
    const bool verifyTLS = aws || s3.verifyTLS;
    // Holds region by reference, so a correction below reaches all later requests.
    auto send = [&](std::string_view verb, const std::string& url, std::string_view body = {}) {
        return transport.request(verb, url, region, s3.accessKey, secret, body, verifyTLS);
    };

    std::string bucketURL = config.objectURL("");
    S3Response response = send("HEAD", bucketURL);
    std::optional<std::string> foundRegion;
    // Copied out, because response may be overwritten below while the region is still needed.
    if (const auto* named = response.header("x-amz-bucket-region")) foundRegion = *named;
    if (namedRegion) *namedRegion = foundRegion;
    if (aws && foundRegion && *foundRegion != region) {
        region = *foundRegion;
        config.s3.region = region;
        bucketURL = config.objectURL("");
        response = send("HEAD", bucketURL);
    }
    // A reply to HEAD has no body and so no error code. GET on the same bucket can bring one, and
    // if it succeeds the test goes on; max-keys=1 keeps that listing short.
    if ((response.status == 403 || response.status == 400) && response.body.empty()) {
        response = send("GET", bucketURL + "?max-keys=1");
    }
    if (response.status != 200 && response.status != 204) {
        return Error{0, errorMessage(response.status, response.body, method)};
    }

    const std::string objectURL = config.objectURL(testKey(s3.prefix, pilotID));
    const S3Response put = send("PUT", objectURL, kTestBody);
    if (put.status != 200 && put.status != 201 && put.status != 204) {
        return Error{0, "Reached the bucket but can't write to it. " + errorMessage(put.status, put.body, method)};
    }
    const S3Response removed = send("DELETE", objectURL);
    if (removed.status != 200 && removed.status != 204) {
        return Error{0, "Can write but not delete test objects. " + errorMessage(removed.status, removed.body, method)};
    }
    // Only Amazon S3 reports a region; elsewhere it may be just the default chosen above.
    return S3Connected{"Connected — bucket reachable, write and delete both work.",
                       aws ? std::optional<std::string>(region) : std::nullopt};
}

}  // namespace ferrow::S3Connection
