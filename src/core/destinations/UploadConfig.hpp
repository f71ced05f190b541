#pragma once
// The one upload destination: where verified cards go, how it is kept in
// "prefs.json", and the values derived from it (label, summary, identifier
// that scopes the ledgers, reachability probe target, S3 object URLs).
// None of these records holds a secret.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/JSONValue.hpp"

namespace ferrow {

class JSONFileStore;

enum class UploadMethod { s3AWS, s3Custom, localFolder, rclone, unset };

std::string_view rawValue(UploadMethod method);
// None for any string that is not exactly one of the raw values.
std::optional<UploadMethod> uploadMethodFromRaw(std::string_view raw);

enum class DestinationLayout { receiving, catalog };

std::string_view rawValue(DestinationLayout layout);

struct S3Config {
    std::string endpoint;      // custom S3 only, as typed
    std::string bucket;
    std::string region;        // empty stands for "us-east-1" where one is needed
    std::string prefix = "ferrow";
    bool pathStyle = true;
    bool verifyTLS = true;
    std::string accessKey;     // also the keychain account of the secret key

    // endpoint, bucket, region, prefix, path_style, verify_tls, access_key.
    JSONObject json() const;
    // Field by field; a missing or mistyped field keeps its default.
    static S3Config from(const std::optional<JSONObject>& object);

    friend bool operator==(const S3Config&, const S3Config&) = default;
};

struct RemoteSetup {
    std::string provider = "b2";                // rclone back-end name
    std::map<std::string, std::string> values;  // non-secret options by rclone name
    std::string location;                       // bucket[/prefix] or folder path

    // provider, location, values (sorted by key).
    JSONObject json() const;
    static RemoteSetup from(const std::optional<JSONObject>& object);

    bool isConfigured() const { return !provider.empty() && !location.empty(); }
    std::string label() const;

    friend bool operator==(const RemoteSetup&, const RemoteSetup&) = default;
};

struct UploadConfig {
    UploadMethod method;
    S3Config s3{};
    std::string localPath{};
    RemoteSetup remote{};
    DestinationLayout layout = DestinationLayout::receiving;

    // Reads the destination keys of a parsed "prefs.json". Never fails.
    static UploadConfig from(const JSONObject& prefs);

    // Writes the destination into the preferences file under its lock.
    // `method` is a raw method string ("unset" when it is none of them);
    // only the keys whose argument is given are set, nothing is removed, and
    // every other member keeps its place. False when the file was not
    // written (see JSONFileStore::update).
    [[nodiscard]] static bool save(std::string_view method, const std::optional<S3Config>& s3,
                     const std::optional<std::string>& localPath,
                     const std::optional<RemoteSetup>& remote,
                     std::optional<DestinationLayout> layout, const JSONFileStore& into);

    // An S3 destination needs a bucket: without one an upload would go to a
    // bucket named after the prefix.
    bool isConfigured() const;
    std::string destLabel() const;
    std::string methodSummary() const;

    // 12 lower-case hex digits naming where uploads go; empty when unset.
    std::string destinationID() const;
    // The host and port the reachability probe connects to, when known.
    std::optional<std::pair<std::string, int>> probeTarget() const;
    // HTTPS URL of an object key in the S3 bucket.
    std::string objectURL(std::string_view key) const;

    friend bool operator==(const UploadConfig&, const UploadConfig&) = default;
};

// Public host names of the services the destination code talks to.
inline constexpr std::string_view kAmazonS3Domain = "amazonaws.com";
inline constexpr std::string_view kBackblazeB2APIHost = "api.backblazeb2.com";

}  // namespace ferrow
