#include "engine/copy/Pass1Rsync.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <regex>

#include "engine/records/CardSession.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UTF8.hpp"
#include "engine/records/EngineEvent.hpp"
#include "foundation/ETASmoother.hpp"

namespace ferrow {

namespace {

std::string decodeLossy(std::string_view bytes) {
    if (utf8::isValid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const utf8::Step step = utf8::decode(bytes, pos);
        utf8::append(out, step.cp);
        pos += static_cast<std::size_t>(step.len);
    }
    return out;
}

template <class Int>
bool parseInt(const std::string& text, Int& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

const std::regex& progressPattern() {
    static const std::regex pattern(
        R"(([\d,]+)B?\s+(\d+)%\s+([\d.]+\S+/s)\s+([\d:]+)(?:\s+\(xfr#(\d+),\s*(to|ir)-chk=(\d+)/(\d+)\))?)");
    return pattern;
}

constexpr std::string_view kDigestPrefix = "ferrow-copied ";
constexpr std::string_view kNameEnd = "//";
constexpr std::size_t kSha1Hex = 40;

// A name as rsync prints it, with its "\#ooo" escapes of unprintable bytes
// (and of a backslash before "#") turned back into those bytes; none when an
// escape is malformed.
std::optional<std::string> unescapedName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\' || i + 1 >= name.size() || name[i + 1] != '#') {
            out.push_back(name[i]);
            continue;
        }
        if (i + 4 >= name.size()) return std::nullopt;
        int value = 0;
        for (std::size_t k = 2; k <= 4; ++k) {
            const char c = name[i + k];
            if (c < '0' || c > '7') return std::nullopt;
            value = value * 8 + (c - '0');
        }
        if (value > 255) return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 4;
    }
    return out;
}

double systemUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void RsyncLineSplitter::feed(std::string_view chunk) {
    for (char c : chunk) {
        if (c == '\r' || c == '\n') {
            if (onRawLine_ && onRawLine_(buffer_)) {
                buffer_.clear();
                continue;
            }
            std::string line = ASCII::trimmed(decodeLossy(buffer_));
            buffer_.clear();
            if (!line.empty() && onLine_) onLine_(line);
        } else {
            buffer_ += c;
        }
    }
}

Pass1Rsync::Pass1Rsync(CardSession& session, std::function<double()> uptime)
    : session_(session), uptime_(uptime ? std::move(uptime) : std::function<double()>(systemUptime)) {}

bool Pass1Rsync::runRsyncStreaming(const std::vector<std::string>& arguments, const std::string& src,
                                   const std::string& dest, double timeoutSeconds) {
    std::vector<std::string> args{"-aHA"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.push_back(src);
    args.push_back(dest);
    etaSmoother = ETASmoother{};
    digests_.clear();
    ambiguous_.clear();
    lastCopied_.reset();

    RsyncLineSplitter splitter([this](const std::string& line) { handleRsyncLine(line); },
                               [this](std::string_view line) { return handleDigestLine(line); });
    ProcessOptions options;
    options.mergeStderr = true;
    options.handle = session_.child();
    options.onStdout = [&splitter](std::string_view chunk) { splitter.feed(chunk); };
    const ProcessResult result = ProcessRunner::run(session_.settings().rsync, args, timeoutSeconds, options);
    return result.status == 0 && !result.timedOut;
}

std::vector<std::string> Pass1Rsync::digestArguments() {
    // rsync's whole-file check of each copied file then uses SHA-1, and "%C"
    // prints that digest: the one rsync took over the bytes it read from
    // the source and matched against what it wrote. The name is printed
    // last, escaped, and closed by "//", which no name can hold, so that a
    // name with trailing blanks or a line cut short is never taken for
    // another.
    return {"--checksum-choice=sha1", "--out-format=" + std::string(kDigestPrefix) + "%C %n" + std::string(kNameEnd)};
}

bool Pass1Rsync::handleDigestLine(std::string_view line) {
    if (line.substr(0, kDigestPrefix.size()) != kDigestPrefix) return false;
    std::string_view rest = line.substr(kDigestPrefix.size());
    // A folder, a link or a file rsync did not copy has no digest; the line
    // is taken all the same.
    if (rest.size() < kSha1Hex + 1 + kNameEnd.size() || rest[kSha1Hex] != ' ') return true;
    const std::string_view digest = rest.substr(0, kSha1Hex);
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return true;
    std::string_view name = rest.substr(kSha1Hex + 1);
    if (name.size() <= kNameEnd.size() || name.substr(name.size() - kNameEnd.size()) != kNameEnd) return true;
    name.remove_suffix(kNameEnd.size());
    if (name.back() == '/') return true;
    const std::optional<std::string> path = unescapedName(name);
    if (!path) return true;
    if (onFinished) {
        if (lastCopied_) onFinished(lastCopied_->first, lastCopied_->second);
        lastCopied_.emplace(*path, std::string(digest));
    }
    if (ambiguous_.count(*path)) return true;
    const auto [at, added] = digests_.emplace(*path, std::string(digest));
    if (!added && at->second != digest) {
        digests_.erase(at);
        ambiguous_.insert(*path);
    }
    return true;
}

std::map<std::string, std::string> Pass1Rsync::copiedDigests() const { return digests_; }

void Pass1Rsync::handleRsyncLine(const std::string& line) {
    std::smatch m;
    bool matched = false;
    try {
        matched = std::regex_search(line, m, progressPattern());
    } catch (const std::regex_error&) {
        matched = false;
    }
    if (!matched) {
        static const char* prefixes[] = {"rsync:", "rsync error", "ERROR", "WARNING"};
        for (const char* prefix : prefixes) {
            if (line.rfind(prefix, 0) == 0) {
                session_.log("  " + line, "fail");
                break;
            }
        }
        return;
    }

    // A percentage too large for a number is not a progress line worth
    // showing; rsync never prints one.
    int pct = 0;
    if (!parseInt(m.str(2), pct)) return;
    std::string digits;
    for (char c : m.str(1))
        if (c != ',') digits += c;
    double bytes = 0;
    try {
        std::size_t used = 0;
        bytes = std::stod(digits, &used);
        if (used != digits.size()) bytes = 0;
    } catch (const std::exception&) {
        bytes = 0;
    }

    const ETASmoother::Reading reading = etaSmoother.update(bytes, pct, uptime_());
    const std::string speed = reading.bytesPerSecond ? reading.speedText() : m.str(3);
    session_.post(EngineEvent::FilePct{pct, speed, reading.etaText()});

    if (m[5].matched && m.str(6) == "ir") {
        // While rsync still lists the card ("ir-chk"), its counts are of
        // the entries listed so far: the files it has copied are the files
        // done, out of the card's.
        int copiedFiles = 0;
        if (cardFiles && *cardFiles >= 0 && parseInt(m.str(5), copiedFiles)) {
            const int files = *cardFiles;
            session_.post(EngineEvent::Overall{std::clamp(copiedFiles, 0, files), files});
        }
    } else if (m[5].matched) {
        int toCheck = 0, total = 0;
        if (parseInt(m.str(7), toCheck) && parseInt(m.str(8), total)) {
            if (cardFiles && *cardFiles >= 0) {
                // rsync's entries count the card's folders too; those still
                // to check may be files or folders, so the files done are at
                // least the card's files less them, and all at the end.
                const int files = *cardFiles;
                session_.post(EngineEvent::Overall{std::clamp(files - toCheck, 0, files), files});
            } else {
                session_.post(EngineEvent::Overall{total - toCheck, total});
            }
        }
    }

    // rsync ends a progress update with a carriage return only when the
    // next update comes: an error it writes meanwhile (a full disk) follows
    // the update on the same line, and is said all the same.
    const std::string rest = ASCII::trimmed(m.suffix().str());
    if (!rest.empty()) handleRsyncLine(rest);
}

}  // namespace ferrow
