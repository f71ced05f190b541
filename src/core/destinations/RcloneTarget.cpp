#include "destinations/RcloneTarget.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace ferrow {

std::string RcloneTarget::path(std::string_view rel) const {
    std::string_view base = basePath;
    // The root folder keeps its slash: without it the path would be relative.
    if (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);

    std::string out = remote;
    out += base;
    if (!base.empty() && base != "/" && !rel.empty()) out += '/';
    out += rel;
    return out;
}

namespace {

// Remote options whose values are never secret. Anything else, including
// every option of a back-end added later, is redacted.
bool isPlainOption(std::string_view variable) {
    static constexpr std::array<std::string_view, 14> kPlain = {
        "TYPE",     "PROVIDER",     "ENV_AUTH",        "NO_CHECK_BUCKET",    "CHUNK_SIZE",
        "UPLOAD_CONCURRENCY", "REGION", "ENDPOINT", "FORCE_PATH_STYLE", "HOST",
        "PORT",     "URL",          "ACCESS_KEY_ID",   "USER"};
    static constexpr std::string_view kPrefix = "RCLONE_CONFIG_";
    if (variable.substr(0, kPrefix.size()) != kPrefix) return false;
    auto underscore = variable.find('_', kPrefix.size());
    if (underscore == std::string_view::npos) return false;
    std::string_view option = variable.substr(underscore + 1);
    for (auto plain : kPlain) {
        if (option == plain) return true;
    }
    return false;
}

}  // namespace

std::string RcloneTarget::describe() const {
    std::string out = "RcloneTarget(binary=" + binary;
    out += ", config=" + configPath.value_or("/dev/null");
    out += ", path=" + path("");
    out += ", verifyTLS=";
    out += verifyTLS ? "true" : "false";
    out += ", strictCheck=";
    out += strictCheck ? "true" : "false";
    if (caCert) out += ", caCert=" + *caCert;
    out += ", env={";
    bool first = true;
    for (const auto& [name, value] : env) {
        if (!first) out += ", ";
        first = false;
        out += name + "=" + (isPlainOption(name) ? value : std::string("<redacted>"));
    }
    out += "})";
    // A password written into a URL option ("url") is hidden as well.
    return redact(out);
}

std::string RcloneTarget::redact(std::string_view text) const {
    static constexpr std::string_view kHidden = "<redacted>";
    std::string out(text);
    // Longest first, so a secret that contains another is hidden whole.
    std::vector<std::string_view> secrets;
    for (const auto& [name, value] : env) {
        if (!isPlainOption(name) && value.size() >= 3) secrets.push_back(value);
    }
    std::sort(secrets.begin(), secrets.end(), [](auto a, auto b) { return a.size() > b.size(); });
    for (auto secret : secrets) {
        for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + kHidden.size())) {
            out.replace(at, secret.size(), kHidden);
        }
    }
    // scheme://user:password@host
    for (auto scheme = out.find("://"); scheme != std::string::npos; scheme = out.find("://", scheme + 3)) {
        const auto start = scheme + 3;
        const auto end = std::min(out.find_first_of("/?# \t\r\n\"'", start), out.size());
        const auto at = out.rfind('@', end);
        if (at == std::string::npos || at < start) continue;
        const auto colon = out.find(':', start);
        if (colon == std::string::npos || colon > at) continue;
        out.replace(colon + 1, at - colon - 1, kHidden);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const RcloneTarget& target) {
    return out << target.describe();
}

}  // namespace ferrow
