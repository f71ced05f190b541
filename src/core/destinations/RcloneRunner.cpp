#include "destinations/RcloneRunner.hpp"

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>

#include <pwd.h>
#include <unistd.h>

#include "destinations/LocalFolderDestination.hpp"
#include "destinations/S3Signing.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/CoreDumps.hpp"

namespace ferrow::RcloneRunner {

namespace {

// Names are left to rclone's own Unicode normalization: a destination that
// hands names back decomposed (a Mac's SMB share) must still match what was
// uploaded. Two card names that differ only in normalization count as one
// there; rclone then logs "Duplicate object found in source - ignoring" for
// the other, which the upload treats as a failure (ignoredSources).
//
// The retries are bounded so that a destination that is down is given up
// within about a minute: rclone's back-off between low-level retries grows
// with each one (ten of them take minutes against a refused connection), a
// connection takes at most 10 s to open, and a transfer that stalls for 30 s
// counts as failed.
const std::vector<std::string>& commonArgs() {
    static const std::vector<std::string> kCommon = {
        "--use-json-log", "--stats-log-level", "NOTICE", "--retries", "2",
        "--low-level-retries", "3", "--contimeout", "10s", "--timeout", "30s"};
    return kCommon;
}

constexpr const char* kInsecure = "--no-check-certificate";

// A path operand that begins with "-" would be read as an option.
std::string operand(const std::string& path) {
    if (!path.empty() && path.front() == '-') return "./" + path;
    return path;
}

// How rclone checks the destination's certificates.
void appendTLS(std::vector<std::string>& args, const RcloneTarget& target) {
    if (!target.verifyTLS) args.emplace_back(kInsecure);
    if (target.caCert) {
        args.emplace_back("--ca-cert");
        args.push_back(*target.caCert);
    }
}

void appendCommonTail(std::vector<std::string>& args, const RcloneTarget& target) {
    args.insert(args.end(), commonArgs().begin(), commonArgs().end());
    appendTLS(args, target);
}

// Variables of this process that rclone, a network client, honours besides
// its own: the proxy to go through and the system's certificate store.
bool isNetworkVariable(const std::string& name) {
    static const std::set<std::string> kNames = {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy",
                                                 "https_proxy", "no_proxy",   "SSL_CERT_FILE", "SSL_CERT_DIR"};
    return kNames.contains(name);
}

double numberOf(const JSONObject& o, std::string_view key) {
    const JSONValue* v = o.get(key);
    if (!v) return 0;
    if (auto i = v->intValue()) return static_cast<double>(*i);
    if (auto d = v->doubleValue()) return *d;
    if (const auto* raw = std::get_if<JSONRawNumber>(&v->v)) {
        char* end = nullptr;
        double d = std::strtod(raw->text.c_str(), &end);
        return end && *end == '\0' && end != raw->text.c_str() ? d : 0;
    }
    return 0;
}

// Truncates toward zero; values rclone never produces (not finite, beyond
// the 64-bit range) are clamped.
std::int64_t truncated(double d) {
    if (std::isnan(d)) return 0;
    constexpr double kLimit = 9223372036854775807.0;
    if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (d <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::optional<JSONObject> jsonLine(std::string_view line) {
    if (line.empty() || line.front() != '{') return std::nullopt;
    return parseJSONObject(line);
}

}  // namespace

std::vector<std::string_view> splitAtLineBreaks(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    auto flush = [&](std::size_t end, std::size_t next) {
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = i = next;
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            flush(i, i + 1);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x85) {
            flush(i, i + 2);
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            flush(i, i + 3);
        } else {
            ++i;
        }
    }
    flush(text.size(), text.size());
    return lines;
}

int Stats::percent() const {
    if (!(totalBytes > 0)) return 0;
    const double p = std::trunc(bytes * 100.0 / totalBytes);
    if (p >= 100) return 100;
    if (std::isnan(p) || p <= std::numeric_limits<int>::min()) return 0;
    return static_cast<int>(p);
}

std::optional<RcloneTarget> s3Target(const S3Config& config, bool aws, const std::string& secret,
                                     const std::string& binary) {
    if (config.bucket.empty()) return std::nullopt;
    // The target holds the secret for as long as it lives.
    if (!secret.empty()) CoreDumps::forbid();

    std::map<std::string, std::string> env = {
        {"RCLONE_CONFIG_FRS3_TYPE", "s3"},
        {"RCLONE_CONFIG_FRS3_PROVIDER", aws ? "AWS" : "Other"},
        {"RCLONE_CONFIG_FRS3_ACCESS_KEY_ID", config.accessKey},
        {"RCLONE_CONFIG_FRS3_SECRET_ACCESS_KEY", secret},
        {"RCLONE_CONFIG_FRS3_ENV_AUTH", "false"},
        {"RCLONE_CONFIG_FRS3_NO_CHECK_BUCKET", "true"},
        {"RCLONE_CONFIG_FRS3_CHUNK_SIZE", "64M"},
        {"RCLONE_CONFIG_FRS3_UPLOAD_CONCURRENCY", "4"},
    };
    if (aws) {
        env["RCLONE_CONFIG_FRS3_REGION"] = config.region.empty() ? "us-east-1" : config.region;
    } else {
        env["RCLONE_CONFIG_FRS3_ENDPOINT"] = S3Signing::normalizeEndpoint(config.endpoint);
        env["RCLONE_CONFIG_FRS3_FORCE_PATH_STYLE"] = config.pathStyle ? "true" : "false";
        if (!config.region.empty()) env["RCLONE_CONFIG_FRS3_REGION"] = config.region;
    }

    std::string base = config.bucket;
    if (!config.prefix.empty()) base += "/" + config.prefix;

    RcloneTarget target;
    target.binary = binary;
    target.remote = "frs3:";
    target.basePath = std::move(base);
    target.env = std::move(env);
    target.verifyTLS = aws ? true : config.verifyTLS;
    // The S3 tools' own setting for the authorities to trust. rclone 1.60's
    // S3 back-end cannot take it from the environment (it fails every
    // request with "unsupported transport"), so it goes as rclone's option.
    if (const char* bundle = std::getenv("AWS_CA_BUNDLE"); bundle && *bundle) target.caCert = bundle;
    return target;
}

std::optional<std::string> obscure(const std::string& value, const std::string& binary) {
    if (value.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    ProcessOptions options;
    options.input = value + "\n";
    const ProcessResult result = ProcessRunner::run(binary, {"obscure", "-"}, 10, options);
    std::string_view out = result.stdoutText;
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.remove_suffix(1);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.front()))) out.remove_prefix(1);
    if (!result.ok() || out.empty()) return std::nullopt;
    return std::string(out);
}

std::string defaultKnownHostsFile() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/.ssh/known_hosts";
}

RcloneTarget remoteTarget(const RemoteSetup& remoteSetup, const std::map<std::string, std::string>& secrets,
                          const std::vector<RemoteProvider>& providers, const std::string& binary,
                          const Obscurer& obscurer, const std::string& knownHostsFile) {
    if (!secrets.empty()) CoreDumps::forbid();
    constexpr std::string_view kPrefix = "RCLONE_CONFIG_FRS3_";
    const std::string typeVariable = std::string(kPrefix) + "TYPE";
    std::map<std::string, std::string> env = {{typeVariable, remoteSetup.provider}};

    const std::vector<RemoteField>* fields = nullptr;
    for (const auto& provider : providers) {
        if (provider.name == remoteSetup.provider) {
            fields = &provider.fields;
            break;
        }
    }
    auto needsObscuring = [&](const std::string& key) {
        if (!fields) return false;
        for (const auto& field : *fields) {
            if (field.name == key) return field.obscure;
        }
        return false;
    };
    // A key becomes part of a variable name: anything but an option name
    // could make another variable (or break the environment).
    auto isOptionName = [](const std::string& key) {
        if (key.empty()) return false;
        for (char c : key) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        }
        return true;
    };
    auto variable = [&](const std::string& key) {
        std::string name(kPrefix);
        for (char c : key) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        return name;
    };
    auto add = [&](const std::map<std::string, std::string>& entries) {
        for (const auto& [key, value] : entries) {
            if (value.empty() || !isOptionName(key) || variable(key) == typeVariable) continue;
            std::string set = value;
            if (needsObscuring(key)) {
                if (auto obscured = obscurer ? obscurer(value) : std::nullopt) set = *obscured;
            }
            env[variable(key)] = std::move(set);
        }
    };
    add(remoteSetup.values);
    add(secrets);

    if (remoteSetup.provider == "b2" || remoteSetup.provider == "azureblob") env[std::string(kPrefix) + "NO_CHECK_BUCKET"] = "true";
    if (remoteSetup.provider == "b2") {
        env[std::string(kPrefix) + "CHUNK_SIZE"] = "96M";
        env[std::string(kPrefix) + "UPLOAD_CONCURRENCY"] = "4";
    }
    // Without a known-hosts file rclone accepts any host key, so a server
    // posing as the pilot's would receive the password and the footage.
    if (remoteSetup.provider == "sftp" && !env.contains(std::string(kPrefix) + "KNOWN_HOSTS_FILE")) {
        env[std::string(kPrefix) + "KNOWN_HOSTS_FILE"] = knownHostsFile;
    }

    std::string_view base = remoteSetup.location;
    if (remoteSetup.provider != "sftp" && remoteSetup.provider != "ftp") {
        while (!base.empty() && base.front() == '/') base.remove_prefix(1);
    }
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);

    RcloneTarget target;
    target.binary = binary;
    target.remote = "frs3:";
    target.basePath = std::string(base);
    target.env = std::move(env);
    return target;
}

RcloneTarget localTarget(const std::string& binary, const std::string& folder) {
    std::string path = folder;
    if (!path.empty() && path.front() != '/') {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(path, ec);
        if (!ec) path = absolute.lexically_normal().string();
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();

    RcloneTarget target;
    target.binary = binary;
    target.remote = LocalFolderDestination::remote;
    target.basePath = std::move(path);
    return target;
}

std::map<std::string, std::string> environment(const RcloneTarget& target) {
    auto env = ProcessRunner::toolEnvironment();
    for (const auto& [name, value] : ProcessRunner::currentEnvironment()) {
        if (isNetworkVariable(name)) env[name] = value;
    }
    for (const auto& [name, value] : target.env) env[name] = value;
    env["RCLONE_CONFIG"] = target.configPath.value_or("/dev/null");
    env["RCLONE_ASK_PASSWORD"] = "false";
    return env;
}

std::vector<std::string> probeArgs(const RcloneTarget& target) {
    std::vector<std::string> args = {"lsf",       operand(target.path("")),
                                     "--max-depth", "1",
                                     "--retries",   "1",
                                     "--low-level-retries", "1",
                                     "--contimeout", "10s",
                                     "--timeout",   "25s",
                                     "--use-json-log"};
    appendTLS(args, target);
    return args;
}

std::vector<std::string> folderListArgs(const RcloneTarget& target, const std::string& folder) {
    std::vector<std::string> args = {"lsf", operand(folder), "--dirs-only"};
    appendCommonTail(args, target);
    return args;
}

std::vector<std::string> copyArgs(const RcloneTarget& target, const std::string& src,
                                  const std::string& dst,
                                  const std::optional<std::string>& filesFrom) {
    // "--immutable": a file at the destination whose content differs is never
    // replaced or changed; rclone fails the copy instead.
    std::vector<std::string> args = {"copy",        operand(src), operand(dst), "--checksum",
                                     "--transfers", "4",          "--checkers", "8",
                                     "--stats",     "1s",         "--no-update-modtime", "--immutable"};
    // A local folder's copy is not hashed again on both sides by the copy
    // itself: the check that follows every copy reads both sides whole and
    // compares them, and only what it reports as matching counts. A file
    // already at the destination is still compared by content and never
    // replaced. (A remote's copy keeps its own check: it costs no read
    // there.)
    if (target.remote == LocalFolderDestination::remote) args.emplace_back("--ignore-checksum");
    if (filesFrom) {
        args.emplace_back("--files-from-raw");
        args.push_back(*filesFrom);
    }
    appendCommonTail(args, target);
    return args;
}

std::vector<std::string> checkArgs(const RcloneTarget& target, const std::string& src,
                                   const std::string& dst,
                                   const std::optional<std::string>& filesFrom) {
    std::vector<std::string> args = {"check", operand(src), operand(dst), "--one-way",
                                     "--checkers", "8"};
    if (target.strictCheck) args.emplace_back("--download");
    if (filesFrom) {
        args.emplace_back("--files-from-raw");
        args.push_back(*filesFrom);
    }
    appendCommonTail(args, target);
    return args;
}

std::vector<std::string> copytoArgs(const RcloneTarget& target, const std::string& src,
                                    const std::string& dst) {
    std::vector<std::string> args = {"copyto", operand(src), operand(dst)};
    appendCommonTail(args, target);
    return args;
}

std::vector<std::string> deleteListedArgs(const RcloneTarget& target, const std::string& dst,
                                          const std::string& listed) {
    std::vector<std::string> args = {"delete", operand(dst), "--files-from-raw", listed};
    appendCommonTail(args, target);
    return args;
}

bool isS3(const RcloneTarget& target) {
    const auto type = target.env.find("RCLONE_CONFIG_FRS3_TYPE");
    return target.remote == "frs3:" && type != target.env.end() && type->second == "s3";
}

std::vector<std::string> md5sumArgs(const RcloneTarget& target, const std::string& root, const std::string& listed) {
    std::vector<std::string> args = {"md5sum", operand(root), "--files-from-raw", listed};
    if (!isS3(target) || target.strictCheck) args.emplace_back("--download");
    appendCommonTail(args, target);
    return args;
}

std::vector<std::string> copyListedArgs(const RcloneTarget& target, const std::string& src, const std::string& dst,
                                        const std::string& listed) {
    std::vector<std::string> args = {"copy", operand(src), operand(dst), "--files-from-raw", listed};
    appendCommonTail(args, target);
    return args;
}

std::vector<std::string> moveArgs(const RcloneTarget& target, const std::string& src, const std::string& dst,
                                  const std::string& include) {
    std::vector<std::string> args = {"move", operand(src), operand(dst), "--include", include};
    appendCommonTail(args, target);
    return args;
}

std::optional<Stats> parseStats(std::string_view line) {
    auto object = jsonLine(line);
    if (!object) return std::nullopt;
    auto stats = object->getObject("stats");
    if (!stats) return std::nullopt;

    Stats s;
    s.bytes = numberOf(*stats, "bytes");
    s.totalBytes = numberOf(*stats, "totalBytes");
    s.speed = numberOf(*stats, "speed");
    const double eta = numberOf(*stats, "eta");
    if (eta > 0) s.eta = truncated(eta);
    s.transfers = truncated(numberOf(*stats, "transfers"));
    s.totalTransfers = truncated(numberOf(*stats, "totalTransfers"));
    s.errors = truncated(numberOf(*stats, "errors"));
    return s;
}

std::optional<std::string> errorMessage(std::string_view line) {
    auto object = jsonLine(line);
    if (!object) return std::nullopt;
    auto level = object->getString("level");
    if (!level || (*level != "error" && *level != "critical")) return std::nullopt;
    std::optional<std::string> msg = object->getString("msg");
    if (!msg) return std::nullopt;
    // A file's own error ("md5 differ", "sizes differ", "file not in …")
    // names the file only in "object": put its path in front, as rclone's
    // text log does. Errors of a whole remote ("objectType" *.Fs) keep their
    // message.
    const std::optional<std::string> file = object->getString("object");
    const std::string type = object->getString("objectType").value_or("");
    const bool ofRemote = type.size() >= 3 && type.compare(type.size() - 3, 3, ".Fs") == 0;
    if (file && !file->empty() && !ofRemote) return *file + ": " + *msg;
    return msg;
}

namespace {

// The text of a plain line after rclone's date stamp ("2026/01/02 03:04:05 "),
// when it has one.
std::optional<std::string_view> afterDateStamp(std::string_view line) {
    constexpr std::string_view form = "0000/00/00 00:00:00 ";
    if (line.size() <= form.size()) return std::nullopt;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (form[i] == '0' ? !digit : line[i] != form[i]) return std::nullopt;
    }
    return line.substr(form.size());
}

}  // namespace

std::optional<std::string> failureReason(std::string_view output) {
    std::optional<std::string> fatal, lastError;
    for (const auto line : splitAtLineBreaks(output)) {
        if (const auto text = afterDateStamp(line); text && text->rfind("Failed to ", 0) == 0) {
            fatal = std::string(*text);
        } else if (auto message = errorMessage(line)) {
            lastError = std::move(message);
        }
    }
    if (fatal) return fatal;
    return lastError;
}

bool foundDifferences(std::string_view output) {
    const std::optional<std::string> reason = failureReason(output);
    constexpr std::string_view head = "Failed to check: ", tail = " differences found";
    if (!reason || reason->size() <= head.size() + tail.size() || reason->rfind(head, 0) != 0 ||
        reason->compare(reason->size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string_view count = std::string_view(*reason).substr(head.size(), reason->size() - head.size() - tail.size());
    return count.find_first_not_of("0123456789") == std::string_view::npos;
}

bool endedBySignal(int status) { return status > 128 && status < 128 + 65; }

std::string failureText(std::string_view output, int status, bool timedOut) {
    if (timedOut) return "rclone ran past its time limit and was stopped";
    if (endedBySignal(status)) {
        const int signal = status - 128;
        const char* name = ::strsignal(signal);
        return "rclone was ended by signal " + std::to_string(signal) + (name ? " (" + std::string(name) + ")" : "");
    }
    if (auto reason = failureReason(output)) return "rclone: " + *reason;
    if (status < 0) return "rclone could not be started";
    return "rclone exited with status " + std::to_string(status);
}

std::string loggableOutput(std::string_view output) {
    std::string kept;
    for (const auto line : splitAtLineBreaks(output)) {
        if (const auto object = jsonLine(line)) {
            const std::string level = object->getString("level").value_or("");
            if (level == "debug" || level == "info" || object->getObject("stats")) continue;
        }
        kept += line;
        kept += '\n';
    }
    return kept;
}

std::vector<std::string> checkWarnings(std::string_view output) {
    std::vector<std::string> out;
    for (auto line : splitAtLineBreaks(output)) {
        auto object = parseJSONObject(line);
        if (!object) continue;
        auto msg = object->getString("msg");
        if (!msg) continue;
        const bool notChecked = msg->find("could not be checked") != std::string::npos;
        const bool hashNot = msg->find("hash") != std::string::npos &&
                             msg->find("not") != std::string::npos;
        if (notChecked || hashNot) out.push_back(std::move(*msg));
    }
    return out;
}

std::vector<std::string> ignoredSources(std::string_view output) {
    std::vector<std::string> out;
    for (auto line : splitAtLineBreaks(output)) {
        auto object = jsonLine(line);
        if (!object) continue;
        auto msg = object->getString("msg");
        if (!msg || msg->find("found in source - ignoring") == std::string::npos ||
            msg->rfind("Duplicate ", 0) != 0)
            continue;
        out.push_back(object->getString("object").value_or(*msg));
    }
    return out;
}

}  // namespace ferrow::RcloneRunner
