#pragma once
// The records of one card's offload run: its settings, its name (which may
// change during the run), its two run logs (the human ".log" and the
// JSON-lines ".jsonl"), the event sink through which every EngineEvent
// reaches the app after it has been folded into the live progress, the
// cancel handle of the running tool, the card's health and what the run
// proved of each card file (its CardWipe). The run's other services are
// objects of their own that the session only hands out: the questions to
// the run's owner, the card's medium, the card walks and the exiftool.
//
// A session is shared by the run thread and the run's helper threads, so it
// only exists behind a shared_ptr (create()); a sink or callback handed to a
// helper keeps the session alive for as long as the helper holds it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/records/CardHealthRun.hpp"
#include "engine/records/CardMedium.hpp"
#include "engine/records/CardWipe.hpp"
#include "engine/records/DestinationDrive.hpp"
#include "engine/records/LiveProgress.hpp"
#include "engine/records/LogFields.hpp"
#include "engine/records/EngineSettings.hpp"
#include "engine/shared/CardWalks.hpp"
#include "engine/shared/RunExifTool.hpp"
#include "engine/shared/RunningFlag.hpp"
#include "engine/shared/RunQuestions.hpp"
#include "foundation/ToolCommand.hpp"

namespace ferrow {
class ChildHandle;
struct EngineEvent;
}  // namespace ferrow

namespace ferrow {

class CardSession : public std::enable_shared_from_this<CardSession> {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Now = std::function<TimePoint()>;
    using Sink = std::function<void(const EngineEvent&)>;

    // The preference that switches the skipping of duplicate clips.
    static constexpr std::string_view skipDuplicatesKey = "skip_duplicate_clips";

    // mount: where the card (or the folder card) is; role: the card's lane;
    // date "yyyyMMdd" and stamp "yyyyMMdd-HHmmss" of the run's local start;
    // logDir: the log folder (created when missing); cardName: given only
    // for a folder card. `now` is the session's time source (tests fix it).
    static std::shared_ptr<CardSession> create(std::filesystem::path mount, std::string role, std::string date,
                                               std::string stamp, const std::filesystem::path& logDir,
                                               EngineSettings settings,
                                               std::optional<std::string> cardName = std::nullopt,
                                               Now now = {});

    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;
    ~CardSession();

    // ---- Facts fixed at create ----
    // Where the card (or the folder card) is.
    const std::filesystem::path& mount() const { return mount_; }
    // The run's local start: date "yyyyMMdd" and stamp "yyyyMMdd-HHmmss".
    const std::string& date() const { return date_; }
    const std::string& stamp() const { return stamp_; }
    const EngineSettings& settings() const { return settings_; }
    // Where the run stages its copies from now on, once the first place
    // had too little room (run thread only).
    void setStagingRoot(std::filesystem::path root);

    // ---- Name ----
    std::string card() const;
    // Changes the run's card name; logs, records "card_renamed" and posts
    // cardRenamed when it differs. The log files keep their first name.
    void setCard(const std::string& name, std::string_view source, std::optional<std::string> uuid = std::nullopt);

    // The card's lane ("fpv", "pilot", "photographer" or "360"); the run
    // replaces the app's first guess once the card role is known. Guarded,
    // since every record of every thread carries it.
    std::string role() const;
    void setRole(std::string lane);

    // ---- Logs ----
    // The current local time as "HH:mm:ss".
    static std::string ts();
    // "[HH:mm:ss] ", the prefix of every line in the window's log.
    static std::string tsPrefix();
    // "[HH:mm:ss] " + text: posted as a log event, then appended to the ".log".
    // Control characters (a line break in a file name) are written escaped,
    // so one call is always one line.
    void log(std::string_view text, std::string_view tag = "");
    // The line drawn across the log between a run's parts.
    static std::string rule();
    // The same line, appended to the ".log" only.
    void logQuiet(std::string_view text);
    // A text of several lines on purpose: its line feeds stay, every other
    // control character is escaped.
    void logLines(std::string_view text, std::string_view tag = "");
    // True once a line could not be appended to one of the run's log files;
    // the first failure is also posted as a "fail" line.
    bool logWriteFailed() const { return logWriteFailed_.load(); }
    // `text` with every control character but those in `keep` escaped:
    // "\n", "\r", "\t" or "\x" and two hex digits.
    static std::string escapedControls(std::string_view text, std::string_view keep = "");
    // Text appended to the ".log" as it stands, no stamp (a tool's own
    // output, such as rsync's statistics).
    void logVerbatim(std::string_view text) const;
    // One JSON-lines record: the base members, "session", then the fields
    // (a field with a base member's name takes that member's place).
    void jlog(std::string_view event, const LogFields& fields = {});

    // ---- Events ----
    // The sink: folds the event into the live progress (writing a "progress"
    // record when one is due), then hands it to the post handler. The
    // returned callable keeps the session alive.
    Sink post();
    void post(const EngineEvent& event);
    // Replaces where posted events go (the app's handler).
    void setPost(Sink handler);
    // Folds an event into the live progress without posting it.
    void observeLive(const EngineEvent& event);

    void setLiveSink(std::function<void(const std::string&)> sink);

    // ---- Cancel ----
    // Stops the running tool (SIGTERM to that process only; a tool that
    // starts later is stopped the moment its pid is known) and asks the
    // session's stop source to stop. Cancelling is one-way: the callbacks
    // run once, on the first cancel.
    void cancel();
    bool cancelled() const { return stop_.stop_requested(); }
    // Every owner that has something to end on a cancel (the run, a cloud
    // download, a tool run outside the session's child handle) keeps a
    // std::stop_callback on this token; one registered after the cancel
    // runs at once.
    std::stop_token stopToken() const { return stop_.get_token(); }
    using StopCallback = std::stop_callback<std::function<void()>>;

    // ---- Services the session hands to the run's steps ----
    // The questions the steps ask the run's owner, and the findings they
    // tell it.
    RunQuestions& questions() { return questions_; }
    const RunQuestions& questions() const { return questions_; }
    // The medium the card is on: its probed facts, onboard storage, the
    // device that types it.
    CardMedium& medium() { return medium_; }
    // The run's one walk of each card folder.
    CardWalks& walks() { return walks_; }
    // The run's one exiftool, for every read and write.
    RunExifTool& exif() { return exif_; }
    // What this run proved of each card file: the only way anything is
    // deleted from the card (run thread only).
    CardWipe& wipe() { return wipe_; }
    const CardWipe& wipe() const { return wipe_; }
    // The file system a local-folder destination was on at the preflight.
    DestinationDrive& destinationDrive() { return destinationDrive_; }
    const DestinationDrive& destinationDrive() const { return destinationDrive_; }
    // The card folders (by their key) whose ledger entry this run could not
    // confirm at the destination: they are offloaded as new footage, never
    // skipped on the ledger's word (run thread only).
    std::set<std::string>& unconfirmedInLedger() { return unconfirmedInLedger_; }

    // ---- Health ----
    // Notes one pass result on the run's health recorder and in
    // "card-health.json".
    void recordHealth(const std::string& card, std::optional<bool> p2Clean, std::optional<double> p1Mbps);

    // ---- Card facts ----
    // The medium's facts and the card's type, as record fields.
    LogFields cardFields();
    bool isOnboardStorage() { return medium_.isOnboardStorage(card()); }
    bool isRunning() const { return runningFlag_.get(); }
    void setRunning(bool value) { runningFlag_.set(value); }

    // The running tool of the run: a cancel stops it.
    const std::shared_ptr<ChildHandle>& child() const { return child_; }
    // The run's health recorder.
    CardHealthRun& healthRun() { return healthRun_; }

    const std::string& sessionID() const { return sessionID_; }
    bool sessionOpen() const { return sessionOpen_.load(); }
    const std::filesystem::path& logFile() const { return logFile_; }
    const std::filesystem::path& jsonlFile() const { return jsonlFile_; }
    bool isFolderCard() const { return isFolderCard_; }

    // "offload-" + the card name made one safe path component + "-" + stamp
    // + extension, cut to fit a file system's name limit.
    static std::string logFileName(std::string_view card, std::string_view stamp, std::string_view extension);

private:
    CardSession(std::filesystem::path mount, std::string role, std::string date, std::string stamp,
                const std::filesystem::path& logDir, EngineSettings settings, std::optional<std::string> cardName,
                Now now);

    // False when the text could not be written whole; the first failure
    // is posted as a "fail" line, so callers need not report it again.
    bool append(const std::filesystem::path& file, std::string_view text) const;
    TimePoint now() const { return now_(); }
    std::string stampedLine(std::string_view text) const;

    const std::filesystem::path mount_;
    const std::string date_;
    const std::string stamp_;
    EngineSettings settings_;
    LiveProgress live_;
    const std::shared_ptr<ChildHandle> child_;
    RunningFlag runningFlag_;
    CardHealthRun healthRun_;
    RunQuestions questions_;
    CardMedium medium_;
    CardWalks walks_;
    CardWipe wipe_;
    DestinationDrive destinationDrive_;
    std::set<std::string> unconfirmedInLedger_;

    mutable std::mutex nameLock_;
    std::string card_;
    std::string role_;
    const bool isFolderCard_;
    const Now now_;
    const std::string sessionID_;
    std::filesystem::path logFile_;
    std::filesystem::path jsonlFile_;
    std::atomic<bool> sessionOpen_{false};
    mutable std::atomic<bool> logWriteFailed_{false};

    mutable std::mutex hooksLock_;
    Sink postHandler_ = [](const EngineEvent&) {};
    std::function<void(const std::string&)> liveSink_;
    std::stop_source stop_;
    RunExifTool exif_;
};

}  // namespace ferrow
