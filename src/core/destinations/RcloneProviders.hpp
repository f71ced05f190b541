#pragma once
// The rclone back-ends an rclone-remote destination may use, described from
// rclone's own schema ("rclone config providers") and reduced to the fields
// a pilot fills in.

#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

struct RemoteField {
    std::string name;          // rclone's option name; the key in RemoteSetup.values and the secrets
    std::string help;          // first line of rclone's help, less one trailing "."
    bool required = false;
    bool secret = false;       // kept in the secret store, never in "prefs.json"
    bool obscure = false;      // rclone wants it passed through "rclone obscure"
    bool isBool = false;
    std::string defaultValue;  // empty when none
    std::vector<std::string> examples;

    friend bool operator==(const RemoteField&, const RemoteField&) = default;
};

struct RemoteProvider {
    std::string name;   // back-end name, the RemoteSetup's provider
    std::string title;  // rclone's description, or the name
    std::vector<RemoteField> fields;

    friend bool operator==(const RemoteProvider&, const RemoteProvider&) = default;
};

namespace RcloneProviders {

// The back-ends offered, in the order they are listed.
inline constexpr std::string_view supported[] = {"b2", "sftp", "ftp", "webdav", "smb", "azureblob"};
// Options that are secret although rclone does not mark them as passwords.
inline constexpr std::string_view secretNames[] = {"key",        "client_secret",     "key_pem",
                                                   "sas_url",    "connection_string", "bearer_token",
                                                   "secret_access_key"};
// Options never shown or stored.
inline constexpr std::string_view hiddenNames[] = {
    "env_auth",        "use_kerberos",      "spn",
    "key_use_agent",   "ssh",               "client_id",
    "tenant",          "client_certificate_path", "client_certificate_password",
    "client_certificate_pass", "msi_object_id", "msi_client_id",
    "msi_mi_res_id",   "use_msi",           "use_emulator",
    "disable_hashcheck", "use_insecure_cipher", "pubkey",
    "pubkey_file",     "key_pem",           "md5sum_command",
    "sha1sum_command"};

// Runs `binary config providers` (20 s at most) and parses its output; an
// empty list when rclone fails or prints something unexpected.
std::vector<RemoteProvider> load(const std::string& binary);

// The supported back-ends of rclone's provider listing, in `supported`
// order, the first entry of each name only.
std::vector<RemoteProvider> parse(std::string_view json);

// The first non-empty line of a help text, less one trailing ".".
std::string firstLine(std::string_view help);

}  // namespace RcloneProviders

}  // namespace ferrow
