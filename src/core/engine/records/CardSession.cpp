/*
 * Turns what happens during a card run into lines of a text log, JSON records and events for the
 * app. A line for the log is escaped, stamped, posted and then appended; posting may in turn write
 * a "progress" record through jlog. Names and handlers sit behind two separate mutexes and are
 * copied out before use, so neither mutex is held while a handler runs or a file is written. The
 * "session_start" and "session_complete" records also open and close the session and drive its
 * health recorder, so the first has to come before the second.
 */
#include "engine/records/CardSession.hpp"

#include "stamping/BwNamespace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "cards/CardNaming.hpp"
#include "cards/CardTypeClassifier.hpp"
#include "foundation/Clock.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/FileLocks.hpp"
#include "foundation/PathComponent.hpp"
#include "metadata/ExifToolCache.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "metadata/clock/ClockCheckStep.hpp"
#include "foundation/PathText.hpp"
#include "foundation/SafeWrite.hpp"
#include "engine/records/EngineEvent.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace ferrow {

namespace {

// The longest prefix of `s` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string cutUTF8(std::string s, std::size_t limit) {
    if (s.size() <= limit) return s;
    // s[limit] exists because the text is longer than the limit. With "aé" (61 C3 A9) and a limit
    // of 2, s[2] is the continuation byte A9, so cut steps back to 1; C3 starts a character, and
    // "a" is left.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    return s;
}

std::string utcTime(CardSession::TimePoint t) {
    return Clock::format("yyyy-MM-dd'T'HH:mm:ss", Clock::Zone::utc, t) + "Z";
}


}  // namespace

std::string CardSession::logFileName(std::string_view card, std::string_view stamp, std::string_view extension) {
    // The card name is outside input: it becomes one safe path component,
    // cut so that the whole file name fits a file system's limit.
    const std::string prefix = "offload-";
    std::string suffix = "-";
    suffix += stamp;
    suffix += extension;
    // The sizes are unsigned, so they are compared before subtracting; otherwise a long suffix
    // would wrap to a huge budget. With a 15-byte stamp, ".log" leaves kMaxBytes - 28 for the name
    // and ".jsonl" leaves kMaxBytes - 30, so a very long card name may be cut differently in the
    // two file names.
    const std::size_t budget =
        PathComponent::kMaxBytes > prefix.size() + suffix.size() ? PathComponent::kMaxBytes - prefix.size() - suffix.size() : 0;
    // Sanitizing comes before cutting, so the budget is measured on the bytes that really go into
    // the file name.
    const std::string name = cutUTF8(PathComponent::sanitize(card), budget);
    return PathComponent::sanitize(prefix + name + suffix);
}

std::shared_ptr<CardSession> CardSession::create(std::filesystem::path mount, std::string role, std::string date,
                                                 std::string stamp, const std::filesystem::path& logDir,
                                                 EngineSettings settings, std::optional<std::string> cardName,
                                                 Now now) {
    // The constructor is private, so std::make_shared could not call it. The shared owner must
    // exist before post() is asked for a sink, since shared_from_this() throws without one.
    return std::shared_ptr<CardSession>(new CardSession(std::move(mount), std::move(role), std::move(date),
                                                        std::move(stamp), logDir, std::move(settings),
                                                        std::move(cardName), std::move(now)));
}

// Members are initialized in the order the class declares them, not the order listed here.
// medium_, wipe_ and sessionID_ read mount_, and exif_ takes a token from stop_, so those sources
// must stay declared ahead of their users.
CardSession::CardSession(std::filesystem::path mountPath, std::string roleName, std::string runDate,
                         std::string runStamp, const std::filesystem::path& logDir, EngineSettings runSettings,
                         std::optional<std::string> cardName, Now nowSource)
    : mount_(std::move(mountPath)),
      date_(std::move(runDate)),
      stamp_(std::move(runStamp)),
      settings_(std::move(runSettings)),
      child_(std::make_shared<ChildHandle>()),
      medium_(mount_, cardName.has_value(), settings_.disks),
      wipe_(mount_),
      card_(cardName ? *cardName : PathText::lastComponent(mount_.native())),
      role_(std::move(roleName)),
      isFolderCard_(cardName.has_value()),
      now_(nowSource ? std::move(nowSource) : Now([] { return std::chrono::system_clock::now(); })),
      sessionID_(stamp_ + "-" + PathText::lastComponent(mount_.native())),
      exif_(settings_.exiftool, settings_.exiftoolWorkers, stop_.get_token()) {
    // With an error code, a folder that cannot be created does not throw here; the run goes on,
    // and the first append reports that it could not write.
    std::error_code ec;
    std::filesystem::create_directories(logDir, ec);
    logFile_ = logDir / logFileName(card_, stamp_, ".log");
    jsonlFile_ = logDir / logFileName(card_, stamp_, ".jsonl");
}

CardSession::~CardSession() = default;

void CardSession::setStagingRoot(std::filesystem::path root) { settings_.stagingRoot = std::move(root); }

// ---- Name ----

std::string CardSession::card() const {
    std::lock_guard<std::mutex> guard(nameLock_);
    return card_;
}

std::string CardSession::role() const {
    std::lock_guard<std::mutex> guard(nameLock_);
    return role_;
}

void CardSession::setRole(std::string lane) {
    std::lock_guard<std::mutex> guard(nameLock_);
    role_ = std::move(lane);
}

void CardSession::setCard(const std::string& name, std::string_view source, std::optional<std::string> uuid) {
    std::string old;
    {
        // The lock covers only the exchange. jlog takes nameLock_ itself, and the mutex is not
        // recursive, so logging inside this block would lock it twice on one thread.
        std::lock_guard<std::mutex> guard(nameLock_);
        old = std::exchange(card_, name);
    }
    if (old == name) return;
    log("Card name for this run: " + old + " \u2192 " + name, "info");
    // The name is already swapped, so the record's base member "card" holds the new name and only
    // "from" still tells the old one.
    jlog("card_renamed", {{"from", old},
                          {"to", name},
                          {"source", std::string(source)},
                          {"uuid", uuid ? JSONValue(*uuid) : JSONValue(nullptr)}});
    post(EngineEvent::CardRenamed{old, name});
}

// ---- Logs ----

std::string CardSession::ts() { return ClockText::now(); }

std::string CardSession::tsPrefix() { return ClockText::prefix(); }

bool CardSession::append(const std::filesystem::path& file, std::string_view text) const {
    // Opened for appending on every call: rsync's own log lines go into the
    // same ".log", and no handle stays open between lines.
    int error = 0;
    {
        // The lock is recursive because jlog already holds it for the ".jsonl" when it calls
        // append.
        std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(file));
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
        } else {
            if (auto written = SafeWrite::writeAll(fd, text); !written) error = written.error().code;
            // An earlier write error is kept over one from close. EINTR is passed over, as the
            // text has already been written by then.
            if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
        }
    }
    if (error == 0) return true;
    // exchange returns the previous value, so of several threads failing at once, on either file,
    // just one reports it.
    if (!logWriteFailed_.exchange(true)) {
        // Said once, where the pilot still sees it.
        Sink handler;
        {
            std::lock_guard<std::mutex> guard(hooksLock_);
            handler = postHandler_;
        }
        // The handler is called directly, since log() would append to the failing file again. When
        // jlog is the caller, the ".jsonl" lock is still held here, so the handler must not wait
        // for another thread that writes records.
        if (handler) {
            handler(EngineEvent::Log{stampedLine("Log ✗ — could not write " + file.string() + ": " +
                                                 std::strerror(error) + " — the staged copies are kept."),
                                     "fail"});
        }
    }
    return false;
}

std::string CardSession::escapedControls(std::string_view text, std::string_view keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and count as a control
        // character; unsigned, it passes unchanged.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 0x20 && u != 0x7F) || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // Byte 0x1B gives the digits 1 and B, so it becomes "\x1B". A backslash already in the
            // text is not escaped, so the result is for reading and cannot be decoded reliably.
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

std::string CardSession::stampedLine(std::string_view text) const {
    std::string line = "[";
    line += ClockText::of(now());
    line += "] ";
    line += text;
    return line;
}

void CardSession::log(std::string_view text, std::string_view tag) {
    std::string line = stampedLine(escapedControls(text, "\t"));
    // The event carries the line without its line feed, and goes out before the append, so the app
    // shows the line even when the file cannot be written.
    post(EngineEvent::Log{line, std::string(tag)});
    line += '\n';
    append(logFile_, line);
}

void CardSession::logLines(std::string_view text, std::string_view tag) {
    // The whole text gets one stamp, so its second and later lines stand in the log without a
    // time.
    std::string line = stampedLine(escapedControls(text, "\t\n"));
    post(EngineEvent::Log{line, std::string(tag)});
    line += '\n';
    append(logFile_, line);
}

void CardSession::logQuiet(std::string_view text) {
    std::string line = stampedLine(escapedControls(text, "\t"));
    line += '\n';
    append(logFile_, line);
}

void CardSession::logVerbatim(std::string_view text) const { append(logFile_, text); }

void CardSession::jlog(std::string_view event, const LogFields& fields) {
    // One reading of the clock serves both the health start and "_time", so the two agree.
    const TimePoint t = now();
    if (event == "session_start") {
        sessionOpen_ = true;
        {
            std::lock_guard<std::mutex> guard(healthRun_.lock);
            healthRun_.started = utcTime(t);
            healthRun_.startedAt = t;
        }
        healthRun_.beginHardware(mount_.string(), settings_.disks, settings_.hardwareRead);
    } else if (event == "session_complete") {
        sessionOpen_ = false;
        const JSONValue* outcome = nullptr;
        const JSONValue* failures = nullptr;
        const JSONValue* elapsed = nullptr;
        // The first field of each name wins. The pointers lead into the caller's fields, which
        // outlive this call.
        for (const auto& [key, value] : fields) {
            if (key == "outcome" && !outcome) outcome = &value;
            if (key == "failures" && !failures) failures = &value;
            if (key == "elapsed_s" && !elapsed) elapsed = &value;
        }
        const std::string* outcomeText = outcome ? outcome->stringValue() : nullptr;
        const auto failureCount = failures ? failures->intValue() : std::nullopt;
        const auto elapsedSeconds = elapsed ? elapsed->intValue() : std::nullopt;
        // A missing or non-text outcome is passed as an empty string and a missing failure count
        // as 0, while a missing elapsed time stays unset. This runs before the closing record is
        // written and after sessionOpen_ has turned false.
        healthRun_.finish(*this, outcomeText ? *outcomeText : std::string(),
                         failureCount ? static_cast<int>(*failureCount) : 0,
                         elapsedSeconds ? std::optional<int>(static_cast<int>(*elapsedSeconds)) : std::nullopt);
    }

    std::string name, lane;
    {
        std::lock_guard<std::mutex> guard(nameLock_);
        name = card_;
        lane = role_;
    }
    JSONObject record;
    // Nine base members and "session" make the 10.
    record.items.reserve(10 + fields.size());
    record.items.emplace_back("_time", utcTime(t));
    record.items.emplace_back("_msg", std::string(event));
    record.items.emplace_back("job", "ferrow");
    record.items.emplace_back("event", std::string(event));
    record.items.emplace_back("card", name);
    record.items.emplace_back("pilot_id", settings_.pilotID);
    record.items.emplace_back("lane", lane);
    record.items.emplace_back("host", settings_.hostname);
    record.items.emplace_back("app_version", settings_.appVersion);
    record.set("session", sessionID_);
    // set is used rather than emplace_back so that a field named like a base member replaces it
    // instead of standing twice in the record.
    for (const auto& [key, value] : fields) record.set(key, value);

    const std::string text = record.dumps();
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> guard(hooksLock_);
        sink = liveSink_;
    }
    // The sink gets the record under the file's lock, so that live shipping
    // sends records in the order they stand in the file.
    std::lock_guard<std::recursive_mutex> fileGuard(FileLocks::lock(jsonlFile_));
    append(jsonlFile_, text + "\n");
    // The sink gets the record even if the append failed. It runs under the file's lock, so a slow
    // sink holds up every other thread that writes a record.
    if (sink) sink(text);
}

// ---- Events ----

void CardSession::observeLive(const EngineEvent& event) {
    // Writing a "progress" record posts no event of its own, so post, observeLive and jlog do not
    // call each other in a circle.
    if (auto fields = live_.note(event, now())) jlog("progress", *fields);
}

void CardSession::post(const EngineEvent& event) {
    observeLive(event);
    Sink handler;
    {
        std::lock_guard<std::mutex> guard(hooksLock_);
        // Calling a copy lets a handler use setPost without a deadlock. It also means the old
        // handler may still be running on another thread after setPost returns.
        handler = postHandler_;
    }
    if (handler) handler(event);
}

CardSession::Sink CardSession::post() {
    // The callable owns a share of the session; kept inside the session itself, it would form a
    // cycle and the session would never be freed.
    return [self = shared_from_this()](const EngineEvent& event) { self->post(event); };
}

void CardSession::setPost(Sink handler) {
    std::lock_guard<std::mutex> guard(hooksLock_);
    // An empty handler becomes one that does nothing, so events are dropped quietly.
    postHandler_ = handler ? std::move(handler) : Sink([](const EngineEvent&) {});
}

void CardSession::setLiveSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(hooksLock_);
    liveSink_ = std::move(sink);
}

void CardSession::cancel() {
    // The handle signals under its own lock and only while it still holds
    // the child, so a recycled pid is never hit; a tool that starts after
    // this moment is stopped as soon as its pid is known.
    child_->cancel();
    // Registered stop callbacks run on this thread before request_stop returns, after the running
    // tool has been told to stop.
    stop_.request_stop();
}

// ---- Health ----

void CardSession::recordHealth(const std::string& cardName, std::optional<bool> p2Clean,
                               std::optional<double> p1Mbps) {
    healthRun_.notePass(p2Clean, p1Mbps);
    // A failure to record is only noted in the ".log": it posts no event and does not stop the
    // run.
    if (!settings_.health.record(cardName, p2Clean, p1Mbps)) logQuiet("Card health of " + cardName + " not recorded.");
}

// ---- Card facts ----

LogFields CardSession::cardFields() { return medium_.fields(card(), role()); }

std::string CardSession::rule() {
    std::string line;
    // The character takes three bytes in UTF-8, so the rule is 64 characters wide but 192 bytes
    // long.
    for (int i = 0; i < 64; ++i) line += "\u2500";
    return line;
}

}  // namespace ferrow
