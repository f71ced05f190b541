#pragma once
// The secret fields of an rclone remote, kept together as one compact,
// key-sorted JSON object of strings in the secret store, never in
// "prefs.json".

#include <map>
#include <string>

#include "destinations/UploadConfig.hpp"
#include "platform/SecretStore.hpp"

namespace ferrow::RemoteSecrets {

// "remote:" + provider + ":" + server + ":" + the first non-empty part of
// the location (the whole location when it has none). The server is the
// login and host the remote reaches ("user@host:port" from the values
// "user", "host" or the host of "url", "port"; an Azure or B2 "account"
// stands in for the user), so two servers, or two logins, with the same
// path keep separate secrets.
std::string account(const RemoteSetup& remoteSetup);

// Stores the secrets under the remote's account, replacing what was there.
// An empty map is stored as "{}". True when stored.
[[nodiscard]] bool save(SecretStore& store, const std::map<std::string, std::string>& secrets, const RemoteSetup& remoteSetup);

// The stored secrets; empty when there are none or the item is not an
// object of strings.
std::map<std::string, std::string> load(SecretStore& store, const RemoteSetup& remoteSetup);

}  // namespace ferrow::RemoteSecrets
