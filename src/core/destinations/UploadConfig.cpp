#include "destinations/UploadConfig.hpp"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "destinations/S3Signing.hpp"
#include "destinations/SplitURL.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/JSONFileStore.hpp"

namespace ferrow {

// ---- enumerations -------------------------------------------------------

std::string_view rawValue(UploadMethod method) {
    switch (method) {
        case UploadMethod::s3AWS: return "s3_aws";
        case UploadMethod::s3Custom: return "s3_custom";
        case UploadMethod::localFolder: return "local_folder";
        case UploadMethod::rclone: return "rclone_remote";
        case UploadMethod::unset: return "unset";
    }
    return "unset";
}

std::optional<UploadMethod> uploadMethodFromRaw(std::string_view raw) {
    for (auto m : {UploadMethod::s3AWS, UploadMethod::s3Custom, UploadMethod::localFolder,
                   UploadMethod::rclone, UploadMethod::unset}) {
        if (rawValue(m) == raw) return m;
    }
    return std::nullopt;
}

std::string_view rawValue(DestinationLayout layout) {
    return layout == DestinationLayout::catalog ? "catalog" : "receiving";
}

namespace {

// ---- small text helpers -------------------------------------------------

std::string stringOr(const JSONObject& o, std::string_view key, std::string fallback) {
    auto s = o.getString(key);
    return s ? *s : std::move(fallback);
}

std::optional<std::string> mapValue(const std::map<std::string, std::string>& m,
                                    const std::string& key) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

std::string firstComponent(std::string_view path) {
    std::size_t i = 0;
    while (i < path.size()) {
        auto end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) return std::string(path.substr(i, end - i));
        i = end + 1;
    }
    return {};
}

std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string orDash(const std::string& s) { return s.empty() ? "—" : s; }

std::string regionOrDefault(const std::string& region) {
    return region.empty() ? "us-east-1" : region;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// "~" and "~/…" become the home folder; "~name/…" that user's home folder.
std::string expandTilde(const std::string& path) {
    if (path.empty() || path.front() != '~') return path;
    auto slash = path.find('/');
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::string home;
    if (user.empty()) {
        home = homeFolder();
    } else if (const passwd* pw = getpwnam(user.c_str()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty()) return path;
    return home + rest;
}

// Drops empty and "." components and resolves ".." textually; an absolute
// path never climbs above "/".
std::string standardizedPath(const std::string& path) {
    if (path.empty()) return path;
    const bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    if (out.empty()) out = ".";
    return out;
}

std::string hexPrefixOfSHA256(std::string_view text, std::size_t bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    return ASCII::lowerHex(digest.data(), std::min<std::size_t>(bytes, length));
}

// A decimal integer as the platform's integer parsing reads it: an optional
// sign followed by digits only.
std::optional<int> decimalInt(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// ---- S3Config -----------------------------------------------------------

JSONObject S3Config::json() const {
    return JSONObject{{"endpoint", endpoint},     {"bucket", bucket},
                      {"region", region},         {"prefix", prefix},
                      {"path_style", pathStyle},  {"verify_tls", verifyTLS},
                      {"access_key", accessKey}};
}

S3Config S3Config::from(const std::optional<JSONObject>& object) {
    S3Config c;
    if (!object) return c;
    const JSONObject& o = *object;
    c.endpoint = stringOr(o, "endpoint", "");
    c.bucket = stringOr(o, "bucket", "");
    c.region = stringOr(o, "region", "");
    c.prefix = stringOr(o, "prefix", "ferrow");
    c.pathStyle = o.getBool("path_style").value_or(true);
    c.verifyTLS = o.getBool("verify_tls").value_or(true);
    c.accessKey = stringOr(o, "access_key", "");
    return c;
}

// ---- RemoteSetup ---------------------------------------------------------

JSONObject RemoteSetup::json() const {
    JSONObject v;
    for (const auto& [key, value] : values) v.items.emplace_back(key, JSONValue(value));
    return JSONObject{{"provider", provider}, {"location", location}, {"values", std::move(v)}};
}

RemoteSetup RemoteSetup::from(const std::optional<JSONObject>& object) {
    RemoteSetup r;
    if (!object) return r;
    const JSONObject& o = *object;
    r.provider = stringOr(o, "provider", "b2");
    r.location = stringOr(o, "location", "");
    if (auto v = o.getObject("values")) {
        for (const auto& [key, value] : v->items) {
            if (const std::string* s = value.stringValue()) r.values.emplace(key, *s);
        }
    }
    return r;
}

std::string RemoteSetup::label() const {
    if (provider == "b2") {
        auto bucket = firstComponent(location);
        return "Backblaze B2 · " + (bucket.empty() ? std::string("bucket") : bucket);
    }
    if (provider == "azureblob") {
        auto container = firstComponent(location);
        return "Azure · " + (container.empty() ? std::string("container") : container);
    }
    std::string where = location;
    if (auto host = mapValue(values, "host")) {
        where = *host;
    } else if (auto url = mapValue(values, "url")) {
        where = *url;
    }
    return ASCII::uppercased(provider) + " · " + where;
}

// ---- UploadConfig -------------------------------------------------------

UploadConfig UploadConfig::from(const JSONObject& prefs) {
    UploadConfig c{UploadMethod::unset};
    if (auto raw = prefs.getString("upload_method")) {
        c.method = uploadMethodFromRaw(*raw).value_or(UploadMethod::unset);
    }
    c.s3 = S3Config::from(prefs.getObject("s3"));
    c.localPath = prefs.getString("local_folder").value_or("");
    c.remote = RemoteSetup::from(prefs.getObject("remote"));
    c.layout = prefs.getString("dest_layout") == std::optional<std::string>("catalog")
                   ? DestinationLayout::catalog
                   : DestinationLayout::receiving;
    return c;
}

bool UploadConfig::save(std::string_view method, const std::optional<S3Config>& s3,
                        const std::optional<std::string>& localPath,
                        const std::optional<RemoteSetup>& remote,
                        std::optional<DestinationLayout> layout, const JSONFileStore& into) {
    const std::string normalized =
        uploadMethodFromRaw(method) ? std::string(method) : std::string("unset");
    return into.update([&](JSONObject& prefs) {
        prefs.set("upload_method", normalized);
        if (s3) prefs.set("s3", s3->json());
        if (localPath) prefs.set("local_folder", *localPath);
        if (remote) prefs.set("remote", remote->json());
        if (layout) prefs.set("dest_layout", std::string(rawValue(*layout)));
    }).ok();
}

bool UploadConfig::isConfigured() const {
    switch (method) {
        case UploadMethod::unset: return false;
        case UploadMethod::localFolder: return !localPath.empty();
        case UploadMethod::rclone: return remote.isConfigured();
        case UploadMethod::s3AWS:
        case UploadMethod::s3Custom: return !s3.bucket.empty();
    }
    return false;
}

std::string UploadConfig::destLabel() const {
    switch (method) {
        case UploadMethod::s3AWS:
            return "Amazon S3 · " + (s3.bucket.empty() ? std::string("bucket") : s3.bucket);
        case UploadMethod::s3Custom:
            return "S3 · " + (s3.bucket.empty() ? std::string("bucket") : s3.bucket);
        case UploadMethod::localFolder:
            return "Folder · " + (localPath.empty() ? std::string("—") : lastPathComponent(localPath));
        case UploadMethod::rclone: return remote.label();
        case UploadMethod::unset: return "no destination yet";
    }
    return "no destination yet";
}

std::string UploadConfig::methodSummary() const {
    switch (method) {
        case UploadMethod::s3AWS:
            return "Amazon S3 · " + orDash(s3.region) + " · " + orDash(s3.bucket);
        case UploadMethod::s3Custom: return "S3 custom · " + orDash(s3.bucket);
        case UploadMethod::localFolder: return orDash(localPath);
        case UploadMethod::rclone: return remote.label();
        case UploadMethod::unset: return "not set";
    }
    return "not set";
}

std::string UploadConfig::destinationID() const {
    const std::string layoutRaw(rawValue(layout));
    std::string identity;
    switch (method) {
        case UploadMethod::unset: return {};
        case UploadMethod::s3AWS:
        case UploadMethod::s3Custom:
            identity = "s3|" + s3.endpoint + "|" + s3.region + "|" + s3.bucket + "|" + s3.prefix +
                       "|" + layoutRaw;
            break;
        case UploadMethod::localFolder: {
            std::string path = standardizedPath(expandTilde(localPath));
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            identity = "local|" + path + "|" + layoutRaw;
            break;
        }
        case UploadMethod::rclone: {
            std::string host = mapValue(remote.values, "host")
                                   .value_or(mapValue(remote.values, "url").value_or(""));
            identity = "rclone|" + remote.provider + "|" + remote.location + "|" + host + "|" +
                       layoutRaw;
            break;
        }
    }
    return hexPrefixOfSHA256(identity, 6);
}

std::optional<std::pair<std::string, int>> UploadConfig::probeTarget() const {
    switch (method) {
        case UploadMethod::s3AWS:
            return std::pair{"s3." + regionOrDefault(s3.region) + "." + std::string(kAmazonS3Domain),
                             443};
        case UploadMethod::s3Custom: {
            if (s3.endpoint.empty()) return std::nullopt;
            auto url = SplitURL::parse(S3Signing::normalizeEndpoint(s3.endpoint));
            if (!url || !url->hostname) return std::nullopt;
            int port = url->port ? *url->port : (url->scheme == "https" ? 443 : 80);
            return std::pair{*url->hostname, port};
        }
        case UploadMethod::localFolder:
        case UploadMethod::unset: return std::nullopt;
        case UploadMethod::rclone: break;
    }

    if (remote.provider == "b2") return std::pair{std::string(kBackblazeB2APIHost), 443};

    std::string host;
    if (auto h = mapValue(remote.values, "host")) {
        if (h->empty()) return std::nullopt;
        host = *h;
    } else if (auto u = mapValue(remote.values, "url")) {
        auto url = SplitURL::parse(*u);
        if (!url || !url->hostname) return std::nullopt;
        host = *url->hostname;
    } else {
        return std::nullopt;
    }

    std::optional<int> port;
    if (auto p = mapValue(remote.values, "port")) port = decimalInt(*p);
    if (!port) {
        if (remote.provider == "sftp") port = 22;
        else if (remote.provider == "ftp") port = 21;
        else if (remote.provider == "smb") port = 445;
        else port = 443;
    }
    return std::pair{host, *port};
}

std::string UploadConfig::objectURL(std::string_view key) const {
    const std::string encoded = key.empty() ? std::string() : S3Signing::quote(key, "/");
    if (method == UploadMethod::s3AWS) {
        return "https://" + s3.bucket + ".s3." + regionOrDefault(s3.region) + "." +
               std::string(kAmazonS3Domain) + "/" + encoded;
    }
    const std::string endpoint = S3Signing::normalizeEndpoint(s3.endpoint);
    if (s3.pathStyle) return endpoint + "/" + s3.bucket + "/" + encoded;
    std::string scheme, netloc;
    if (auto url = SplitURL::parse(endpoint)) {
        scheme = url->scheme;
        netloc = url->netloc;
    }
    return scheme + "://" + s3.bucket + "." + netloc + "/" + encoded;
}

}  // namespace ferrow
