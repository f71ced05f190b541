#pragma once
// The preferences of a sandboxed application whose upload goes to a test S3
// server (in a sandboxed run the files land in the sandbox's fake bucket).

#include "foundation/JSONValue.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

// Writes "prefs.json" in the sandbox's support folder below `home` (FERROW_HOME).
inline void writeSandboxPrefs(const TempFolder& home, const S3TestServer& server) {
    home.file("Application Support/ferrow/prefs.json",
              JSONObject{{"upload_method", "s3_custom"},
                         {"s3", JSONObject{{"endpoint", server.endpoint()},
                                           {"bucket", "footage"},
                                           {"path_style", true},
                                           {"access_key", S3TestServer::kAccessKey}}},
                         {"show_card_preview", false}}
                  .dumps(2));
}

}  // namespace ferrow::test
