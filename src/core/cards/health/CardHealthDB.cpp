/*
 * Keeps cards, the names they carried, their ingest sessions and their S.M.A.R.T. checks in one
 * SQLite database. Construction migrates the schema, then adds indexes and corrects old kinds.
 * upsertCard finds or creates the row of a card and returns the id that record needs to file a
 * session; on the way it may merge rows that turn out to be the same card. upsertCard, record and
 * noteSMART hold the database lock over all their statements. Tasks given to later run one after
 * another on a queue made at first use, which settle waits for and the destructor drains.
 */
#include "cards/health/CardHealthDB.hpp"

#include <regex>

#include "foundation/ASCII.hpp"
#include "foundation/SerialQueue.hpp"

namespace ferrow {

namespace {

// The unique constraints are part of the writers' logic: the ON CONFLICT clauses in upsertCard and
// record name the same columns, and SQLite rejects such a clause when no matching constraint
// exists. The one on (card_id, started) makes a repeated session an update instead of a second
// row.
const char* const kSchemaV1 = R"SQL(
CREATE TABLE cards (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  identity_key TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL DEFAULT 'unknown',
  mfr_id INTEGER,
  product_name TEXT NOT NULL DEFAULT '',
  revision TEXT NOT NULL DEFAULT '',
  serial TEXT NOT NULL DEFAULT '',
  mfg_date TEXT NOT NULL DEFAULT '',
  spec TEXT NOT NULL DEFAULT '',
  speed_class TEXT NOT NULL DEFAULT '',
  capacity_bytes INTEGER NOT NULL DEFAULT 0,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  last_ingest TEXT,
  current_label TEXT NOT NULL DEFAULT '',
  smart_last TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT ''
);
CREATE TABLE card_names (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  card_id INTEGER NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  volume_uuid TEXT NOT NULL DEFAULT '',
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  UNIQUE (card_id, label, volume_uuid)
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  card_id INTEGER NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
  started TEXT NOT NULL,
  ended TEXT NOT NULL,
  elapsed_s INTEGER NOT NULL DEFAULT 0,
  outcome TEXT NOT NULL DEFAULT '',
  label TEXT NOT NULL DEFAULT '',
  drone_unit TEXT NOT NULL DEFAULT '',
  videos INTEGER NOT NULL DEFAULT 0,
  photos INTEGER NOT NULL DEFAULT 0,
  other INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0,
  pass1_mbps REAL,
  pass2_clean INTEGER,
  failures INTEGER NOT NULL DEFAULT 0,
  reader TEXT NOT NULL DEFAULT '',
  bus_mode TEXT,
  smart TEXT,
  UNIQUE (card_id, started)
);
CREATE TABLE smart_checks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  card_id INTEGER NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
  at TEXT NOT NULL,
  status TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'macOS'
);
CREATE INDEX sessions_card ON sessions(card_id, started);
CREATE TABLE info (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
)SQL";

// Folder cards keep their kind whatever the caller judged.
std::string effectiveKind(const std::string& label, const std::string& kind) {
    static const std::regex folderPattern("^SDA?_FLD\\.[0-9]");
    // Compared in upper case, so "sd_fld.2" is a folder card just as "SDA_FLD.2" is.
    const std::string upper = ASCII::uppercased(label);
    if (upper.starts_with("FLD_PC") || upper.starts_with("FLD_MAC") || std::regex_search(upper, folderPattern))
        return "folder";
    return kind;
}

SQLValue text(const std::optional<std::string>& value) { return SQLValue::s(value); }

}  // namespace

const std::vector<Migration>& CardHealthDB::schema() {
    // Later steps alter the table of step 1, so the order matters. SQLite adds a NOT NULL column
    // only with a default that is not null, which also fills the rows already there.
    static const std::vector<Migration> migrations{
        {1, kSchemaV1},
        {2,
         "ALTER TABLE cards ADD COLUMN spec_version TEXT NOT NULL DEFAULT '';"
         "ALTER TABLE cards ADD COLUMN bus_mode TEXT NOT NULL DEFAULT '';"},
        {3,
         "ALTER TABLE cards ADD COLUMN note_text TEXT NOT NULL DEFAULT '';"
         "ALTER TABLE cards ADD COLUMN flag_stopped INTEGER NOT NULL DEFAULT 0;"
         "ALTER TABLE cards ADD COLUMN flag_hyperlapse INTEGER NOT NULL DEFAULT 0;"
         "ALTER TABLE cards ADD COLUMN note_updated TEXT NOT NULL DEFAULT '';"},
        {4, "ALTER TABLE cards ADD COLUMN kind_locked INTEGER NOT NULL DEFAULT 0;"},
        {5, "ALTER TABLE cards ADD COLUMN brand TEXT NOT NULL DEFAULT '';"},
    };
    return migrations;
}

const std::set<std::string>& CardHealthDB::genericLabels() {
    // Names too common to tell cards apart. They must be in lower case, because weakKey looks them
    // up with the lowered label.
    static const std::set<std::string> labels{"untitled", "no name", "noname", "android", "disk", "sd card", "card"};
    return labels;
}

CardHealthDB::Opened CardHealthDB::open(const std::string& path, std::chrono::system_clock::time_point now) {
    SQLiteDB::Recovered recovered = SQLiteDB::openRecovering(path, now);
    return {std::make_shared<CardHealthDB>(std::move(recovered.db)), std::move(recovered.movedAside)};
}

std::shared_ptr<CardHealthDB> CardHealthDB::inMemory() {
    // The content lives only as long as this connection.
    return std::make_shared<CardHealthDB>(std::make_shared<SQLiteDB>(":memory:"));
}

CardHealthDB::CardHealthDB(std::shared_ptr<SQLiteDB> db) : db_(std::move(db)) {
    // Must come first: the corrections below use kind_locked, which step 4 adds. It stands outside
    // the try blocks, so a failed migration ends the construction with an exception.
    db_->migrate(schema());
    // The card list (listQueries) walks every card in its order and every
    // session once; these indexes let it do so without a sort and without
    // touching the session rows: the list's order, the sessions' speeds by
    // card, and each card's sessions that name a device. They are not part
    // of the schema versions: any version of the file may carry them. The
    // list's pages stay in this connection's cache from one reading to the
    // next.
    for (const char* statement : {
             "PRAGMA cache_size = -8192",
             "DROP INDEX IF EXISTS sessions_card_list",
             "CREATE INDEX IF NOT EXISTS cards_list ON cards((last_ingest IS NULL), last_ingest DESC, last_seen DESC)",
             "CREATE INDEX IF NOT EXISTS sessions_card_speed ON sessions(card_id, pass1_mbps)",
             "CREATE INDEX IF NOT EXISTS sessions_card_drone ON sessions(card_id, started, drone_unit) "
             "WHERE drone_unit != ''",
         }) {
        // These statements affect speed, not results, so a failure is ignored. Each has its own
        // try, and one that fails does not hold back the next.
        try {
            db_->exec(statement);
        } catch (const SQLiteError&) {
        }
    }
    // Automatic kinds judged before the label rules knew folder cards and SD
    // names; a kind the user set is kept, except for the Mac's own folder
    // cards. Each one is tried again at the next opening when it fails.
    for (const char* fix : {
             "UPDATE cards SET kind = 'folder' WHERE kind != 'folder' AND kind_locked = 0 AND "
             "(upper(current_label) GLOB 'SD_FLD.[0-9]*' OR upper(current_label) GLOB 'SDA_FLD.[0-9]*')",
             "UPDATE cards SET kind = 'sd' WHERE kind = 'unknown' AND kind_locked = 0 AND "
             "(upper(current_label) GLOB 'SD_*' OR upper(current_label) GLOB 'SD[A-Z]_*' OR "
             "upper(current_label) GLOB 'SD[0-9]*')",
             "UPDATE cards SET kind = 'folder' WHERE kind != 'folder' AND "
             "upper(current_label) LIKE 'FLD\\_MAC%' ESCAPE '\\'",
         }) {
        // GLOB takes an underscore literally, while LIKE reads it as any one character; hence the
        // escape in the last statement.
        try {
            db_->exec(fix);
        } catch (const SQLiteError&) {
        }
    }
}

CardHealthDB::~CardHealthDB() {
    std::unique_ptr<SerialQueue> queue;
    {
        // The queue is moved out under the lock but destroyed after its release. A task still
        // queued may call later, which takes this lock, and would otherwise wait forever while the
        // destructor waits for it. The tasks can still use db_, since members go only after this
        // body.
        std::lock_guard guard(queueLock_);
        queue = std::move(queue_);
    }
    queue.reset();  // runs what is still queued
}

// ---- info ----

std::optional<std::string> CardHealthDB::info(const std::string& key) {
    // A failed read looks the same as a missing key. For the backfill markers that means the
    // import is tried again rather than taken as done.
    try {
        const auto rows = db_->query("SELECT v FROM info WHERE k = ?", {key});
        if (rows.empty()) return std::nullopt;
        return rows.front().string("v");
    } catch (const SQLiteError&) {
        return std::nullopt;
    }
}

Result<void> CardHealthDB::setInfo(const std::string& key, const std::string& value) {
    try {
        // One statement inserts or replaces, so a key keeps a single row. A database error comes
        // back as a value and does not leave as an exception.
        db_->run("INSERT INTO info (k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v", {key, value});
    } catch (const SQLiteError& e) {
        return Error{0, e.what()};
    }
    return {};
}

// ---- writers ----

std::optional<std::string> CardHealthDB::weakKey(const std::string& label, bool allowGeneric) {
    // " TF128_A " becomes "label:tf128_a", so case and outer blanks do not split a card in two. A
    // blank label gives no key even when generic names are allowed.
    const std::string trimmed = ASCII::trimmedBlanks(label);
    if (trimmed.empty()) return std::nullopt;
    const std::string lower = ASCII::lowercased(trimmed);
    if (!allowGeneric && genericLabels().count(lower)) return std::nullopt;
    return "label:" + lower;
}

std::optional<std::int64_t> CardHealthDB::cardID(const std::string& key) {
    return db_->scalarInt("SELECT id FROM cards WHERE identity_key = ?", {key});
}

std::string CardHealthDB::identityKeyOf(std::int64_t id, bool& failed) {
    // Both a missing row and a failed read return an empty text, which is no hardware key; the
    // flag tells them apart, so that upsertCard does not merge away a row whose key it could not
    // read.
    failed = false;
    try {
        const auto rows = db_->query("SELECT identity_key FROM cards WHERE id = ?", {id});
        if (rows.empty()) return "";
        return rows.front().string("identity_key").value_or("");
    } catch (const SQLiteError&) {
        failed = true;
        return "";
    }
}

// Looks for the card by hardware key, volume UUID and label, creates a row if none fits, folds
// weaker duplicates into the chosen one, then refreshes its columns and its list of names. Facts
// that the call does not bring mostly leave the stored ones as they are.
std::int64_t CardHealthDB::upsertCard(const std::optional<CardHardwareInfo>& hw, const std::string& label,
                                      const std::optional<std::string>& volumeUUID, std::int64_t capacityBytes,
                                      const std::string& kindArgument, const std::string& now,
                                      bool forceLabelKey) {
    // Held to the end, so no other writer gets between finding the row and changing it. noteSMART
    // takes the same lock again from in here, so it must stay re-entrant.
    auto held = db_->lock();
    const std::string kind = effectiveKind(label, kindArgument);
    const std::string uuid = volumeUUID.value_or("");
    // A capacity from the hardware goes before the caller's, which in the log import is only a
    // guess from the name.
    const std::int64_t capacity = hw && hw->capacityBytes ? *hw->capacityBytes : capacityBytes;

    const std::optional<std::string> hardKey = hw ? hw->identityKey() : std::nullopt;
    const std::optional<std::string> weak = weakKey(label, forceLabelKey);
    std::optional<std::int64_t> hardRow;
    if (hardKey) hardRow = cardID(*hardKey);

    std::vector<std::int64_t> candidates;
    // Matches by UUID go in ahead of the label match, so the UUID wins where only the first
    // candidate is used.
    if (!uuid.empty()) {
        for (const SQLRow& row : db_->query("SELECT DISTINCT card_id FROM card_names WHERE volume_uuid = ?", {uuid})) {
            if (auto id = row.int64("card_id")) candidates.push_back(*id);
        }
    }
    if (weak) {
        if (auto id = cardID(*weak)) candidates.push_back(*id);
    }

    std::optional<std::int64_t> chosen;
    // A known hardware key settles the choice. A new one takes over the first candidate without a
    // hardware key: a row "label:sd_01" gets the hardware key but keeps its id, and with it its
    // sessions and notes. A candidate with a hardware key of its own is a different card, even
    // under the same label, and is passed over. Without a hardware key the first candidate is
    // taken, whatever its key.
    if (hardRow) {
        chosen = hardRow;
    } else if (hardKey) {
        for (std::int64_t candidate : candidates) {
            bool failed = false;
            if (CardRecord::isHardwareKey(identityKeyOf(candidate, failed))) continue;
            // A row gone meanwhile is no candidate any more.
            if (db_->run("UPDATE cards SET identity_key = ? WHERE id = ?", {*hardKey, candidate}).changes == 0) continue;
            chosen = candidate;
            break;
        }
    } else if (!candidates.empty()) {
        chosen = candidates.front();
    }
    if (!chosen) {
        std::string key;
        // The strongest identity at hand names the new row. With none, the time fills in, and a
        // later call without better identity will not find this row again.
        if (hardKey) key = *hardKey;
        else if (!uuid.empty()) key = "uuid:" + uuid;
        else if (weak) key = *weak;
        else key = "unknown:" + now;
        chosen = db_->run("INSERT INTO cards (identity_key, kind, first_seen, last_seen) VALUES (?, ?, ?, ?)",
                          {key, kind, now, now})
                     .lastID;
    }
    const std::int64_t id = *chosen;

    if (hardKey) {
        // The other candidates are taken as earlier, weaker identities of this card and are merged
        // into it. One with a hardware key, or whose key could not be read, is left alone.
        for (std::int64_t candidate : candidates) {
            if (candidate == id) continue;
            bool failed = false;
            const std::string key = identityKeyOf(candidate, failed);
            if (failed || CardRecord::isHardwareKey(key)) continue;
            // The same id may stand twice among the candidates; the second
            // time it is already gone.
            if (!db_->scalarInt("SELECT id FROM cards WHERE id = ?", {candidate})) continue;
            db_->transaction([&] { merge(candidate, id); });
        }
    }

    // Each CASE keeps the stored value when the call brings nothing: an empty label, the kind
    // "unknown" or a capacity of 0. A locked kind does not change at all. Label, kind and capacity
    // are bound twice, once for the test and once for the value.
    db_->run(
        "UPDATE cards SET last_seen = ?, current_label = CASE WHEN ? = '' THEN current_label ELSE ? END, "
        "kind = CASE WHEN kind_locked = 1 THEN kind WHEN ? = 'unknown' THEN kind ELSE ? END, "
        "capacity_bytes = CASE WHEN ? > 0 THEN ? ELSE capacity_bytes END WHERE id = ?",
        {now, label, label, kind, kind, capacity, capacity, id});

    // Product name, revision, serial, dates and classes are overwritten even with an empty text,
    // whereas manufacturer id, bus mode and S.M.A.R.T. status survive a reading that lacks them.
    if (hw) {
        db_->run(
            "UPDATE cards SET mfr_id = COALESCE(?, mfr_id), product_name = ?, revision = ?, serial = ?, "
            "mfg_date = ?, spec_version = ?, spec = ?, speed_class = ?, "
            "bus_mode = CASE WHEN ? = '' THEN bus_mode ELSE ? END, "
            "smart_last = CASE WHEN ? = '' THEN smart_last ELSE ? END WHERE id = ?",
            {SQLValue::i(hw->mfrID), hw->productName.value_or(""), hw->revision.value_or(""),
             hw->serial.value_or(""), hw->mfgDate.value_or(""), hw->standardVersion.value_or(""),
             hw->family().value_or(""), hw->speedClassText().value_or(""), hw->busMode.value_or(""),
             hw->busMode.value_or(""), hw->smart.value_or(""), hw->smart.value_or(""), id});
        if (hw->smart && !hw->smart->empty()) noteSMART(id, *hw->smart, now);
    }

    if (!label.empty()) {
        // Label and volume UUID together make a name entry, so the same label on a new volume adds
        // a row, while a repeat only moves last_seen.
        db_->run(
            "INSERT INTO card_names (card_id, label, volume_uuid, first_seen, last_seen) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT(card_id, label, volume_uuid) DO UPDATE SET last_seen = excluded.last_seen",
            {id, label, uuid, now, now});
    }
    return id;
}

// Stores a session, or updates the one this card already has with the same start time. An update
// leaves label, drone unit, reader, bus mode and S.M.A.R.T. status as first stored, so a session
// recorded live does not turn into an imported one.
std::int64_t CardHealthDB::record(const CardIngest& s, std::int64_t cardID) {
    auto held = db_->lock();
    // Three states are stored: 1 for clean, 0 for a mismatch and NULL when no result is known.
    const SQLValue clean = s.pass2Clean ? SQLValue(std::int64_t{*s.pass2Clean ? 1 : 0}) : SQLValue();
    // RETURNING gives the row's id whether it was inserted or updated.
    const auto rows = db_->query(
        "INSERT INTO sessions (card_id, started, ended, elapsed_s, outcome, label, drone_unit, videos, photos, "
        "other, bytes, pass1_mbps, pass2_clean, failures, reader, bus_mode, smart) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(card_id, started) DO UPDATE SET ended = excluded.ended, elapsed_s = excluded.elapsed_s, "
        "outcome = excluded.outcome, videos = excluded.videos, photos = excluded.photos, other = excluded.other, "
        "bytes = excluded.bytes, pass1_mbps = excluded.pass1_mbps, pass2_clean = excluded.pass2_clean, "
        "failures = excluded.failures RETURNING id",
        {cardID, s.started, s.ended, std::int64_t{s.elapsedSec}, s.outcome, s.label, s.droneUnit,
         std::int64_t{s.videos}, std::int64_t{s.photos}, std::int64_t{s.other}, s.bytes, SQLValue::d(s.pass1Mbps),
         clean, std::int64_t{s.failures}, s.reader, text(s.busMode), text(s.smart)});
    // Only these outcomes count as an ingest. The date moves forward only, so an older run stored
    // later does not pull it back.
    if (s.outcome == "success" || s.outcome == "failure" || s.outcome == "skipped") {
        db_->run(
            "UPDATE cards SET last_ingest = CASE WHEN last_ingest IS NULL OR last_ingest < ? THEN ? ELSE "
            "last_ingest END WHERE id = ?",
            {s.started, s.started, cardID});
    }
    return rows.empty() ? 0 : rows.front().int64("id").value_or(0);
}

void CardHealthDB::noteSMART(std::int64_t cardID, const std::string& status, const std::string& at) {
    auto held = db_->lock();
    const auto rows =
        db_->query("SELECT status FROM smart_checks WHERE card_id = ? ORDER BY id DESC LIMIT 1", {cardID});
    // Only changes are kept: the readings Verified, Verified, Failing, Verified leave three rows.
    // The comparison is with the newest row of this card.
    if (!rows.empty() && rows.front().string("status") == status) return;
    db_->run("INSERT INTO smart_checks (card_id, at, status) VALUES (?, ?, ?)", {cardID, at, status});
}

// Moves the history of one card to another and deletes the emptied row. OR IGNORE passes over a
// name or session that the target already has, which then stays with the old card. The order
// counts: sessions move before last_ingest is computed from them, and the old row goes last
// because the card update still reads its note, flags and first_seen.
void CardHealthDB::merge(std::int64_t from, std::int64_t into) {
    db_->transaction([&] {
        db_->run("UPDATE OR IGNORE card_names SET card_id = ? WHERE card_id = ?", {into, from});
        db_->run("UPDATE OR IGNORE sessions SET card_id = ? WHERE card_id = ?", {into, from});
        db_->run("UPDATE smart_checks SET card_id = ? WHERE card_id = ?", {into, from});
        // The target's own note wins and an empty one is filled from the old card. A flag set on
        // either card is set afterwards, and the earlier first_seen is kept. The numbered
        // parameters let two values serve all the places.
        db_->run(
            "UPDATE cards SET "
            "note_text = CASE WHEN note_text = '' THEN (SELECT note_text FROM cards WHERE id = ?1) ELSE note_text END, "
            "flag_stopped = MAX(flag_stopped, (SELECT flag_stopped FROM cards WHERE id = ?1)), "
            "flag_hyperlapse = MAX(flag_hyperlapse, (SELECT flag_hyperlapse FROM cards WHERE id = ?1)), "
            "first_seen = MIN(first_seen, (SELECT first_seen FROM cards WHERE id = ?1)), "
            "last_ingest = (SELECT MAX(started) FROM sessions WHERE card_id = ?2) "
            "WHERE id = ?2",
            {from, into});
        db_->run("DELETE FROM cards WHERE id = ?", {from});
    });
}

// ---- the recording queue ----

void CardHealthDB::later(std::function<void()> task) {
    // Creating the queue and adding the task happen under one lock, so two threads cannot create
    // two queues and the destructor cannot take the queue away in between.
    std::lock_guard guard(queueLock_);
    if (!queue_) queue_ = std::make_unique<SerialQueue>("card-health");
    // A task that throws must not end the queue's thread.
    queue_->async([task = std::move(task)] {
        try {
            task();
        } catch (...) {
        }
    });
}

void CardHealthDB::settle() {
    // The pointer is copied under the lock but the wait happens without it, so a running task can
    // still call later. The object must not be destroyed during the wait, since the destructor
    // takes the queue. Without a queue there is nothing to wait for.
    SerialQueue* queue = nullptr;
    {
        std::lock_guard guard(queueLock_);
        queue = queue_.get();
    }
    if (queue) queue->sync();
}

}  // namespace ferrow
