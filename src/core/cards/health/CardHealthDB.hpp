#pragma once
// The card-health database "cards.sqlite": one row per physical card (as far
// as a card can be told apart), every volume name it carried, one row per
// offload run ("session") and each change of its S.M.A.R.T. status. Runs,
// card sightings and the one-time log import write it; the Card Health
// window reads, annotates and merges through it. One instance per process,
// usable from any thread (every statement runs under the SQLite layer's lock).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cards/CardHardware.hpp"
#include "cards/health/CardHealth.hpp"
#include "cards/health/CardIngest.hpp"
#include "cards/health/CardRecord.hpp"
#include "foundation/Result.hpp"
#include "foundation/SQLiteDB.hpp"

namespace ferrow {

class SerialQueue;

class CardHealthDB {
public:
    static constexpr int schemaVersion = 5;
    static const std::vector<Migration>& schema();
    // Volume names too many cards share to identify one (lower case).
    static const std::set<std::string>& genericLabels();

    struct Opened {
        std::shared_ptr<CardHealthDB> db;
        std::optional<std::string> backup;  // where a damaged file was moved
    };
    // Opens (or creates) the file, setting a damaged one aside and starting
    // afresh. Throws SQLiteError: a file of a newer schema ("database schema
    // v6 is newer than this app understands (v5)") is left untouched, and so
    // is a file another process keeps locked past the busy time-out.
    static Opened open(const std::string& path,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // The same schema in memory, for when the file cannot be opened.
    static std::shared_ptr<CardHealthDB> inMemory();

    // Brings the schema up to date and applies the automatic kind fix-ups.
    explicit CardHealthDB(std::shared_ptr<SQLiteDB> db);
    ~CardHealthDB();
    CardHealthDB(const CardHealthDB&) = delete;
    CardHealthDB& operator=(const CardHealthDB&) = delete;

    const std::string& path() const { return db_->path(); }
    SQLiteDB& sql() { return *db_; }

    // ---- info table ----
    std::optional<std::string> info(const std::string& key);
    Result<void> setInfo(const std::string& key, const std::string& value);

    // ---- writers ----
    // They throw SQLiteError, so that a transaction around several of them
    // is rolled back whole; their callers report the error.
    // "label:" + the trimmed, lower-cased name; none for an empty name or,
    // unless allowed, a generic one.
    static std::optional<std::string> weakKey(const std::string& label, bool allowGeneric);
    // Finds or creates the card row of one sighting, updates it and returns
    // its id. A weak row met by the card's hardware key is re-keyed, and
    // further weak rows of the same volume UUID or name are absorbed.
    std::int64_t upsertCard(const std::optional<CardHardwareInfo>& hw, const std::string& label,
                            const std::optional<std::string>& volumeUUID, std::int64_t capacityBytes,
                            const std::string& kind, const std::string& now, bool forceLabelKey);
    // Stores one run; the same card and start stamp again updates that row.
    // Returns the session's row id.
    std::int64_t record(const CardIngest& session, std::int64_t cardID);
    // Logs the status when it differs from the card's latest one.
    void noteSMART(std::int64_t cardID, const std::string& status, const std::string& at);
    // Moves names, sessions, S.M.A.R.T. checks, note and flags of `from` into
    // `into` and deletes `from`, in one transaction.
    void merge(std::int64_t from, std::int64_t into);

    // ---- reading and editing (never throw; an edit returns the SQLite error) ----
    // The card list's statements, read in one transaction: the cards in the
    // list's order (ingested cards first, newest ingest first, then the
    // others by their latest sighting), the session count and average PASS 1
    // speed of every card, and every card's columns with its latest device.
    static const std::vector<std::string>& listQueries();
    std::vector<CardRecord> cards(const std::optional<std::set<std::string>>& kinds = std::nullopt);
    std::vector<CardIngest> sessions(std::int64_t cardID);  // newest first
    struct NameSeen {
        std::string label, uuid, firstSeen, lastSeen;
        friend bool operator==(const NameSeen&, const NameSeen&) = default;
    };
    std::vector<NameSeen> names(std::int64_t cardID);  // oldest first
    struct SmartCheck {
        std::string at, status;
        friend bool operator==(const SmartCheck&, const SmartCheck&) = default;
    };
    std::vector<SmartCheck> smartHistory(std::int64_t cardID);  // newest first
    Result<void> setNote(std::int64_t cardID, const std::string& text, bool stopped, bool hyperlapse,
                         const std::string& now);
    Result<void> setBrand(std::int64_t cardID, const std::string& brand);
    // A kind locks it; none derives it again from the stored volume name.
    Result<void> setKind(std::int64_t cardID, const std::optional<std::string>& kind);
    Result<void> forget(std::int64_t cardID);
    // The other cards the user may mark as the same physical card.
    std::vector<CardRecord> mergeCandidates(std::int64_t cardID);
    // Merges the cards `ids` into `into`; the id of the card that survives,
    // or the sentence that refuses the merge (cards merged before it stay
    // merged).
    [[nodiscard]] Result<std::int64_t> mergeCards(const std::vector<std::int64_t>& ids, std::int64_t into);

    // The verdict of a listed card.
    CardHealth::Verdict health(const CardRecord& card);

    // ---- the recording queue ----
    // Runs `task` on the database's own background thread, after the tasks
    // added before it. Tasks still queued run before the database goes away.
    void later(std::function<void()> task);
    // Waits until every task added so far has run.
    void settle();

private:
    std::optional<std::int64_t> cardID(const std::string& key);
    std::string identityKeyOf(std::int64_t cardID, bool& failed);

    std::shared_ptr<SQLiteDB> db_;
    std::mutex queueLock_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace ferrow
