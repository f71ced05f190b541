#include "destinations/RemoteSecrets.hpp"

#include "destinations/S3Keychain.hpp"
#include "destinations/SplitURL.hpp"
#include "foundation/JSONValue.hpp"

namespace ferrow::RemoteSecrets {

namespace {

std::string valueOf(const RemoteSetup& remoteSetup, const std::string& key) {
    auto it = remoteSetup.values.find(key);
    return it == remoteSetup.values.end() ? std::string() : it->second;
}

std::string server(const RemoteSetup& remoteSetup) {
    std::string user = valueOf(remoteSetup, "user");
    if (user.empty()) user = valueOf(remoteSetup, "account");
    std::string host = valueOf(remoteSetup, "host");
    if (host.empty()) {
        // The URL's host and port, without any login written into it.
        if (auto url = SplitURL::parse(valueOf(remoteSetup, "url"))) {
            host = url->netloc;
            if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
        }
    }
    const std::string port = valueOf(remoteSetup, "port");
    std::string out = host.empty() ? user : user.empty() ? host : user + "@" + host;
    if (!port.empty()) out += ":" + port;
    return out;
}

std::string firstPart(const std::string& location) {
    std::size_t start = 0;
    while (start <= location.size()) {
        std::size_t end = location.find('/', start);
        if (end == std::string::npos) end = location.size();
        if (end > start) return location.substr(start, end - start);
        start = end + 1;
    }
    return location;
}

}  // namespace

std::string account(const RemoteSetup& remoteSetup) {
    return "remote:" + remoteSetup.provider + ":" + server(remoteSetup) + ":" + firstPart(remoteSetup.location);
}

bool save(SecretStore& store, const std::map<std::string, std::string>& secrets, const RemoteSetup& remoteSetup) {
    JSONObject object;
    for (const auto& [key, value] : secrets) object.set(key, JSONValue(value));  // std::map: sorted keys
    std::string text = object.dumps();
    // Compact: the writer's separators are ", " and ": ".
    std::string compact;
    compact.reserve(text.size());
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            compact.push_back(c);
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c != ' ') {
            compact.push_back(c);
            if (c == '"') inString = true;
        }
    }
    return S3Keychain::set(store, account(remoteSetup), compact);
}

std::map<std::string, std::string> load(SecretStore& store, const RemoteSetup& remoteSetup) {
    const auto text = S3Keychain::get(store, account(remoteSetup));
    if (!text) return {};
    const auto object = parseJSONObject(*text);
    if (!object) return {};
    std::map<std::string, std::string> secrets;
    for (const auto& [key, value] : object->items) {
        const auto* s = value.stringValue();
        if (!s) return {};
        secrets[key] = *s;
    }
    return secrets;
}

}  // namespace ferrow::RemoteSecrets
