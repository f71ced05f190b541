/*
 * Tries an rclone remote with a real round trip and puts the outcome into one sentence. run makes
 * a local temporary file, copies it up, lists its folder, deletes it and tidies the folder, each
 * step a separate rclone process started with the same options. When the copy or the delete fails,
 * its output goes through lastError, then friendly, then the target's redact. Redaction has to
 * come last, because friendly may quote rclone's own words.
 */
#include "destinations/RemoteTest.hpp"

#include <array>
#include <filesystem>
#include <regex>
#include <system_error>

#include "destinations/RcloneRunner.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/RandomUUID.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow::RemoteTest {

namespace {

// The upload, the listing and the rmdir all build their paths from this one name, so they cannot
// drift apart.
constexpr std::string_view kTestFolder = ".ferrow-test";

// Changes ASCII letters only, so the bytes of UTF-8 characters stay as they are and the locale has
// no say.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The words must be given in lower case, since friendly passes text that is already lowered.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    for (auto w : words) {
        if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

std::string trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string lastError(const ProcessResult& result) {
    // Standard error is put last, so the backward walk meets its newest message before anything
    // from standard output. The line break between them keeps the last line of one from joining
    // the first line of the other.
    const std::string text = result.stdoutText + "\n" + result.stderrText;
    const auto lines = RcloneRunner::splitAtLineBreaks(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (auto message = RcloneRunner::errorMessage(*it)) return *message;
    }
    // rclone's fatal errors ("Failed to create file system …") bypass the
    // JSON log: the last plain line of standard error, less Go's time stamp.
    const auto errLines = RcloneRunner::splitAtLineBreaks(result.stderrText);
    for (auto it = errLines.rbegin(); it != errLines.rend(); ++it) {
        std::string line = trimmed(*it);
        // A JSON line that gets this far gave no error message in the loop above, so it is passed
        // over like a blank one.
        if (line.empty() || parseJSONObject(line)) continue;
        // Compiled once and anchored at the start: "YYYY/MM/DD HH:MM:SS Failed to open" becomes
        // "Failed to open", and a line without a stamp stays whole.
        static const std::regex kStamp("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
        return std::regex_replace(line, kStamp, "", std::regex_constants::format_first_only);
    }
    return "exit " + std::to_string(result.status);
}

std::string friendly(std::string_view message, std::string_view provider) {
    const std::string m = lowered(message);
    // The groups are tried from top to bottom and the first match wins, so their order is part of
    // the result.
    if (containsAny(m, {"bad_auth_token", "401", "unauthorized", "authentication failed", "unable to authenticate",
                        "permission denied (publickey"})) {
        // The provider matters only here; the other sentences are the same for each one.
        if (provider == "b2") {
            return "Backblaze didn't accept that key. Check the Application Key ID and the Application Key.";
        }
        return "The server didn't accept the login. Check the user name, password or key.";
    }
    // The word "bucket" alone proves nothing, so it needs a not-found phrase beside it. This
    // stands before the 403 group, so a message with both a missing bucket and a 403 leads to the
    // advice about the name.
    if ((m.find("bucket") != std::string::npos && containsAny(m, {"not found", "does not exist", "no such"})) ||
        m.find("containernotfound") != std::string::npos) {
        return "That bucket doesn't exist, or this key isn't allowed to use it. Create the bucket first, and check "
               "the name.";
    }
    if (containsAny(m, {"not allowed", "access denied", "403"})) {
        return "Access denied. The key may be limited to a different bucket.";
    }
    if (containsAny(m, {"no such host", "dial tcp", "connection refused", "i/o timeout", "timeout"})) {
        return "Can't reach the server. Check the address and your network.";
    }
    if (containsAny(m, {"host key", "knownhosts", "known_hosts"})) {
        return "The server's identity isn't trusted yet (SSH host key). Add it to ~/.ssh/known_hosts, for example "
               "by connecting once with ssh from a terminal and accepting the key.";
    }
    if (message.empty()) return "The test failed.";
    // Quotes the message as it came, not the lowered copy used for matching.
    return "The server returned an error: " + std::string(message);
}

Result<std::string> run(const RcloneTarget& target, std::string_view provider, std::string_view pilotID) {
    std::error_code ec;
    const std::filesystem::path local =
        std::filesystem::temp_directory_path(ec) / ("ferrow-test-" + randomUUID() + ".txt");
    if (auto made = SafeWrite::atomic("ferrow connection test", local); !made) {
        // Not the server's fault: say so rather than blame the destination.
        return Error{made.error().code, "Could not make the test file here: " + made.error().message + "."};
    }

    // Named after the pilot, not the run: pilots don't disturb each other's test, and a repeated
    // test reuses the same remote name.
    const std::string remoteName = target.path(std::string(kTestFolder) + "/" + std::string(pilotID) + ".txt");
    ProcessOptions options;
    options.environment = RcloneRunner::environment(target);
    // Standard error apart: the file list is read from standard output alone,
    // and a fatal error that rclone prints outside its JSON log is found there.
    options.mergeStderr = false;
    auto advice = [&](const ProcessResult& r) { return target.redact(friendly(lastError(r), provider)); };

    auto write = RcloneRunner::copytoArgs(target, local.string(), remoteName);
    // A single attempt and short network waits let a bad address fail with a message inside the 90
    // second limit, rather than using it up on retries.
    for (const char* a : {"--retries", "1", "--low-level-retries", "1", "--contimeout", "15s", "--timeout", "30s"}) {
        write.emplace_back(a);
    }
    const ProcessResult written = ProcessRunner::run(target.binary, write, 90, options);
    Result<std::string> result = Error{};
    // Asked before the status, so a run that was cut off gets its own sentence and not advice
    // drawn from partial output.
    if (written.timedOut) {
        result = Error{0, "Timed out reaching the server."};
    } else if (written.status != 0) {
        result = Error{0, "Can't write there. " + advice(written)};
    } else {
        std::vector<std::string> list = {"lsf", target.path(kTestFolder), "--use-json-log"};
        std::vector<std::string> remove = {"deletefile", remoteName, "--use-json-log"};
        // The test's folder goes with its file when nothing else is in it
        // (another pilot's test may be): rmdir leaves a folder that holds any.
        std::vector<std::string> tidy = {"rmdir", target.path(kTestFolder), "--use-json-log"};
        // These three argument lists are written out here, not built by copytoArgs, so the
        // target's certificate settings must be added to each. Without them a step could fail on a
        // server that the upload reached.
        if (!target.verifyTLS) {
            for (auto* args : {&list, &remove, &tidy}) args->emplace_back("--no-check-certificate");
        }
        if (target.caCert) {
            for (auto* args : {&list, &remove, &tidy}) {
                args->emplace_back("--ca-cert");
                args->push_back(*target.caCert);
            }
        }
        const ProcessResult listed = ProcessRunner::run(target.binary, list, 30, options);
        const bool found = listed.ok() && listed.stdoutText.find(std::string(pilotID) + ".txt") != std::string::npos;
        // Runs before found is acted on, so a failed listing doesn't leave the test file on the
        // server.
        const ProcessResult removed = ProcessRunner::run(target.binary, remove, 30, options);
        if (!found) {
            result = Error{0, "Wrote the test file but couldn't list it back."};
        } else if (removed.status != 0 || removed.timedOut) {
            result = Error{0, "Can write but not delete test files. " + advice(removed)};
        } else {
            // A folder left behind is untidy, not a failed test.
            (void)ProcessRunner::run(target.binary, tidy, 30, options);
            result = std::string("Connected — write, read-back and delete all work.");
        }
    }
    // Reached after success and failure alike. The error code is ignored, so a leftover local file
    // doesn't change the verdict on the server.
    std::filesystem::remove(local, ec);
    return result;
}

}  // namespace ferrow::RemoteTest
