#pragma once
// How rclone reaches the destination: the executable, the remote prefix of
// every rclone path, the base path below it and the environment variables
// that configure the remote. The environment may hold secrets: print a target
// only through describe() (or operator<<), which never shows them.

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ferrow {

struct RcloneTarget {
    std::string binary{};                   // absolute path of rclone
    std::optional<std::string> configPath{}; // none: no configuration file ("/dev/null")
    std::string remote{};                   // "frs3:" or ":local:"
    std::string basePath{};                 // root of the destination below the remote
    std::map<std::string, std::string> env{}; // configures the remote; may hold secrets
    bool verifyTLS = true;                  // false adds "--no-check-certificate"
    bool strictCheck = false;               // checks download the destination's copies
    // The certificate authorities to trust instead of the system's, handed
    // to rclone as "--ca-cert" (an S3 destination takes them from the
    // AWS_CA_BUNDLE setting of the S3 tools); none: the system's.
    std::optional<std::string> caCert = std::nullopt;

    // The full rclone path of a path relative to the base: the remote, then
    // the base without its trailing "/" and `rel` trimmed of "/", joined by
    // "/" with empty parts left out. A base of "/" (the root folder) keeps
    // its slash.
    std::string path(std::string_view rel) const;

    // One line for logs and debugging. Environment values are shown only for
    // variables known to hold no secret; every other value is "<redacted>".
    std::string describe() const;

    // The text with every value of a secret variable, and a password written
    // into a URL ("scheme://user:password@"), replaced by "<redacted>": for
    // messages made from rclone's output.
    std::string redact(std::string_view text) const;

    friend bool operator==(const RcloneTarget&, const RcloneTarget&) = default;
};

// Prints describe(), so test failure messages never show a secret either.
std::ostream& operator<<(std::ostream& out, const RcloneTarget& target);

}  // namespace ferrow
