/*
 * Holds the fixed table of S3 services, built on the first call and handed out by reference to
 * that one copy.
 */
#include "destinations/S3Preset.hpp"

namespace ferrow {

const std::vector<S3Preset>& S3Preset::all() {
    // The rows rely on the field order of S3Preset: name, endpoint, region, pathStyle, note. A
    // field added in between would shift the values after it.
    static const std::vector<S3Preset> kAll = {
        {"Brantwell S3 (studio network)", "http://10.20.0.10:8333", "", true, "Only reachable from the studio LAN."},
        {"Brantwell S3 (internet)", "https://s3.brantwell.com", "", true, ""},
        {"Backblaze B2 (S3 API)", "https://s3.us-west-004.backblazeb2.com", "us-west-004", true,
         "Use the endpoint shown for your bucket in Backblaze."},
        {"Wasabi", "https://s3.us-west-1.wasabisys.com", "us-west-1", true,
         "Change the region in the address to match your bucket."},
        {"Cloudflare R2", "https://<account-id>.r2.cloudflarestorage.com", "auto", true,
         "Replace <account-id> with yours."},
        {"MinIO / self-hosted", "http://minio.local:9000", "", true, "Use your server's address."},
    };
    return kAll;
}

}  // namespace ferrow
