#include "engine/records/CardSession.hpp"

#include "metadata/stamping/BwNamespace.hpp"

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
#include "engine/records/RunState.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace ferrow {

namespace {

// The longest prefix of `s` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string cutUTF8(std::string s, std::size_t limit) {
    if (s.size() <= limit) return s;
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
    const std::size_t budget =
        PathComponent::kMaxBytes > prefix.size() + suffix.size() ? PathComponent::kMaxBytes - prefix.size() - suffix.size() : 0;
    const std::string name = cutUTF8(PathComponent::sanitize(card), budget);
    return PathComponent::sanitize(prefix + name + suffix);
}

std::shared_ptr<CardSession> CardSession::create(std::filesystem::path mount, std::string role, std::string date,
                                                 std::string stamp, const std::filesystem::path& logDir,
                                                 EngineSettings settings, std::optional<std::string> cardName,
                                                 Now now) {
    return std::shared_ptr<CardSession>(new CardSession(std::move(mount), std::move(role), std::move(date),
                                                        std::move(stamp), logDir, std::move(settings),
                                                        std::move(cardName), std::move(now)));
}

CardSession::CardSession(std::filesystem::path mountPath, std::string roleName, std::string runDate,
                         std::string runStamp, const std::filesystem::path& logDir, EngineSettings runSettings,
                         std::optional<std::string> cardName, Now nowSource)
    : mount_(std::move(mountPath)),
      date_(std::move(runDate)),
      stamp_(std::move(runStamp)),
      settings_(std::move(runSettings)),
      state_(std::make_unique<RunState>(mount_)),
      child_(std::make_shared<ChildHandle>()),
      card_(cardName ? *cardName : PathText::lastComponent(mount_.native())),
      role_(std::move(roleName)),
      isFolderCard_(cardName.has_value()),
      now_(nowSource ? std::move(nowSource) : Now([] { return std::chrono::system_clock::now(); })),
      sessionID_(stamp_ + "-" + PathText::lastComponent(mount_.native())) {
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
        std::lock_guard<std::mutex> guard(nameLock_);
        old = std::exchange(card_, name);
    }
    if (old == name) return;
    log("Card name for this run: " + old + " \u2192 " + name, "info");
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
        std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(file));
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
        } else {
            if (auto written = SafeWrite::writeAll(fd, text); !written) error = written.error().code;
            if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
        }
    }
    if (error == 0) return true;
    if (!logWriteFailed_.exchange(true)) {
        // Said once, where the pilot still sees it.
        Sink handler;
        {
            std::lock_guard<std::mutex> guard(hooksLock_);
            handler = postHandler_;
        }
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
    post(EngineEvent::Log{line, std::string(tag)});
    line += '\n';
    append(logFile_, line);
}

void CardSession::logLines(std::string_view text, std::string_view tag) {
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
        for (const auto& [key, value] : fields) {
            if (key == "outcome" && !outcome) outcome = &value;
            if (key == "failures" && !failures) failures = &value;
            if (key == "elapsed_s" && !elapsed) elapsed = &value;
        }
        const std::string* outcomeText = outcome ? outcome->stringValue() : nullptr;
        const auto failureCount = failures ? failures->intValue() : std::nullopt;
        const auto elapsedSeconds = elapsed ? elapsed->intValue() : std::nullopt;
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
    if (sink) sink(text);
}

// ---- Events ----

void CardSession::observeLive(const EngineEvent& event) {
    if (auto fields = live_.note(event, now())) jlog("progress", *fields);
}

void CardSession::post(const EngineEvent& event) {
    observeLive(event);
    Sink handler;
    {
        std::lock_guard<std::mutex> guard(hooksLock_);
        handler = postHandler_;
    }
    if (handler) handler(event);
}

CardSession::Sink CardSession::post() {
    return [self = shared_from_this()](const EngineEvent& event) { self->post(event); };
}

void CardSession::setPost(Sink handler) {
    std::lock_guard<std::mutex> guard(hooksLock_);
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
    stop_.request_stop();
}

// ---- Questions and findings ----

void CardSession::setStagingShortageHandler(StagingShortageHandler handler) {
    std::lock_guard<std::mutex> guard(hooksLock_);
    onStagingShortage_ = std::move(handler);
}

CardSession::StagingShortageHandler CardSession::stagingShortageHandler() const {
    std::lock_guard<std::mutex> guard(hooksLock_);
    return onStagingShortage_;
}

std::optional<std::filesystem::path> CardSession::askStagingShortage(
    std::uint64_t needed, std::uint64_t free, const std::vector<StagingCandidate>& options) const {
    const StagingShortageHandler handler = stagingShortageHandler();
    if (!handler) return std::nullopt;
    return handler(needed, free, options);
}

void CardSession::setLargeCardHandler(LargeCardHandler handler) {
    std::lock_guard<std::mutex> guard(hooksLock_);
    onLargeCard_ = std::move(handler);
}

void CardSession::warnLargeCard(double cardGB, double freeGB) const {
    LargeCardHandler handler;
    {
        std::lock_guard<std::mutex> guard(hooksLock_);
        handler = onLargeCard_;
    }
    if (handler) handler(cardGB, freeGB);
}

void CardSession::setClockFindingHandler(ClockFindingHandler handler) {
    std::lock_guard<std::mutex> guard(hooksLock_);
    onClockFinding_ = std::move(handler);
}

void CardSession::reportClockFinding(const ClockCheck::Verdict& verdict) const {
    ClockFindingHandler handler;
    {
        std::lock_guard<std::mutex> guard(hooksLock_);
        handler = onClockFinding_;
    }
    if (handler) handler(verdict);
}

// ---- Health ----

void CardSession::recordHealth(const std::string& cardName, std::optional<bool> p2Clean,
                               std::optional<double> p1Mbps) {
    healthRun_.notePass(p2Clean, p1Mbps);
    if (!settings_.health.record(cardName, p2Clean, p1Mbps)) logQuiet("Card health of " + cardName + " not recorded.");
}

// ---- Card facts ----

CardMediaProbe CardSession::cardProbe() {
    std::lock_guard<std::mutex> guard(probeLock_);
    if (!cachedProbe_) cachedProbe_ = CardMediaProbe::probe(mount_.string(), settings_.disks.get());
    return *cachedProbe_;
}

std::shared_ptr<const ExifToolReading> CardSession::exifReader() {
    std::lock_guard<std::mutex> guard(exifLock_);
    if (!exif_) {
        if (settings_.exiftool) {
            auto tool = std::make_shared<StayOpenExifTool>(*settings_.exiftool, stopToken(), settings_.exiftoolWorkers);
            // Stamping writes the system's own XMP tags: the one tool of the
            // run knows them from its start.
            if (const auto config = CardSidecars::writeConfig()) tool->preferConfig(*config);
            exifTool_ = std::move(tool);
            exif_ = std::make_shared<ExifToolCache>(exifTool_);
        } else {
            exif_ = std::make_shared<NoExifTool>();
        }
    }
    return exif_;
}

std::shared_ptr<const ExifToolCLI> CardSession::exifTool() {
    exifReader();
    std::lock_guard<std::mutex> guard(exifLock_);
    return exifTool_;
}

ToolCommand CardSession::exifCommand() { return ExifToolCLI::command(exifTool()); }

std::shared_ptr<const FileWalk::Tree> CardSession::cardWalk(const std::string& folder) {
    const std::string key = PathText::withoutTrailingSlash(folder);
    std::lock_guard<std::mutex> guard(walkLock_);
    std::shared_ptr<const FileWalk::Tree>& walk = walks_[key];
    if (!walk) walk = std::make_shared<const FileWalk::Tree>(FileWalk::tree(folder));
    return walk;
}

void CardSession::forgetCardWalk(const std::string& folder) {
    std::lock_guard<std::mutex> guard(walkLock_);
    walks_.erase(PathText::withoutTrailingSlash(folder));
}

LogFields CardSession::cardFields() {
    const CardMediaProbe probe = cardProbe();
    const auto kind = CardTypeClassifier::classify(probe, card(), role(), state_->cardModel, state_->cardShortcode);
    LogFields fields;
    fields.emplace_back("card_type", kind.type);
    fields.emplace_back("card_type_src", kind.source);
    if (isFolderCard_) {
        fields.emplace_back("folder_card", true);
        fields.emplace_back("folder_path", mount_.string());
        return fields;
    }
    auto text = [](const std::optional<std::string>& v) { return v ? JSONValue(*v) : JSONValue(nullptr); };
    auto flag = [](const std::optional<bool>& v) { return v ? JSONValue(*v) : JSONValue(nullptr); };
    fields.emplace_back("card_media", text(probe.mediaName));
    fields.emplace_back("card_proto", text(probe.proto));
    fields.emplace_back("card_reader", text(probe.reader));
    fields.emplace_back("card_solid", flag(probe.solid));
    fields.emplace_back("card_removable", flag(probe.removable));
    fields.emplace_back("card_block", probe.block ? JSONValue(static_cast<long long>(*probe.block)) : JSONValue(nullptr));
    fields.emplace_back("card_media_gb", probe.sizeGB ? JSONValue(*probe.sizeGB) : JSONValue(nullptr));
    fields.emplace_back("card_fs", text(probe.fs));
    return fields;
}

bool CardSession::isOnboardStorage() {
    {
        std::lock_guard<std::mutex> guard(probeLock_);
        if (onboard_) return *onboard_;
    }
    bool value = false;
    if (!isFolderCard_) {
        if (CardNaming::isOnboardLabel(card())) {
            value = true;
        } else {
            const CardMediaProbe probe = cardProbe();
            value = CardNaming::isOnboard(probe) && !CardNaming::sizeToken(probe.sizeGB);
        }
    }
    std::lock_guard<std::mutex> guard(probeLock_);
    if (!onboard_) onboard_ = value;
    return *onboard_;
}

void CardSession::setOnboardStorage(bool value) {
    std::lock_guard<std::mutex> guard(probeLock_);
    onboard_ = value;
}

namespace {

// Where the clock check's words go in a card run.
class SessionClockReport : public ClockCheck::StepReport {
public:
    explicit SessionClockReport(CardSession& session) : s_(session) {}
    void status(const std::string& text) override { s_.post(EngineEvent::Status{text}); }
    void clockLevel(std::int64_t errorSeconds, const std::string& summary) override {
        const std::int64_t capped = std::min<std::int64_t>(errorSeconds, std::numeric_limits<int>::max());
        s_.post(EngineEvent::ClockLevel{static_cast<int>(capped), summary});
    }
    void clock(bool ok, const std::string& text) override { s_.post(EngineEvent::Clock{ok, text}); }
    void log(const std::string& line, const std::string& tag) override { s_.log(line, tag); }
    void record(const std::string& event, std::vector<std::pair<std::string, JSONValue>> fields) override {
        s_.jlog(event, fields);
    }
    void finding(const ClockCheck::Verdict& verdict) override {
        s_.reportClockFinding(verdict);
    }

private:
    CardSession& s_;
};

}  // namespace

void CardSession::runClockCheck(const std::string& localDCIM, TimePoint now, const TimeZone& zone) {
    ClockCheck::StepInput input{.localDCIM = localDCIM,
                                .now = now,
                                .zone = zone,
                                .exiftool = exifCommand(),
                                .prefs = settings_.prefs,
                                .shootDates = state_->shootDates};
    SessionClockReport report(*this);
    ClockCheck::runStep(input, report);
}

}  // namespace ferrow
