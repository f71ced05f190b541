#include "destinations/RcloneTarget.hpp"

#include <array>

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
    out += ", env={";
    bool first = true;
    for (const auto& [name, value] : env) {
        if (!first) out += ", ";
        first = false;
        out += name + "=" + (isPlainOption(name) ? value : std::string("<redacted>"));
    }
    out += "})";
    return out;
}

std::ostream& operator<<(std::ostream& out, const RcloneTarget& target) {
    return out << target.describe();
}

}  // namespace ferrow
