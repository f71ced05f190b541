// The reading and editing side of the card-health database: the card list,
// a card's sessions, names and S.M.A.R.T. history, the user's notes, flags
// and overrides, forgetting a card and merging entries of one physical card.

#include <cmath>
#include <cstdlib>
#include <algorithm>

#include "cards/CardTypeClassifier.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/ASCII.hpp"

namespace ferrow {

namespace {

// The columns of the list's card walk (listQueries()[2]), in its order.
enum CardColumn : int {
    // These values are the column positions fillCard reads by, counted from 0, so a column added
    // or moved in the third statement must be added or moved here too. A mismatch raises no error;
    // fields would simply take each other's values.
    kID,
    kIdentityKey,
    kKind,
    kMfrID,
    kProductName,
    kRevision,
    kSerial,
    kMfgDate,
    kStandard,
    kSpeedClass,
    kStandardVersion,
    kBusMode,
    kNoteText,
    kFlagStopped,
    kFlagHyperlapse,
    kKindLocked,
    kBrand,
    kCapacityBytes,
    kFirstSeen,
    kLastSeen,
    kLastIngest,
    kLabel,
    kSmart,
    kDroneCode,
};

// Fills a listed card from the card walk's row, in place: the list is
// made once, at its full size, and each card written where it belongs.
void fillCard(CardRecord& c, const SQLCursor& row) {
    // Reads into the string the record already owns and empties it when the cursor yields no text,
    // so a missing column reads as "".
    const auto text = [&](int column, std::string& into) {
        if (!row.string(column, into)) into.clear();
    };
    const auto flag = [&](int column) { return row.int64(column).value_or(0) != 0; };
    c.id = row.int64(kID).value_or(0);
    text(kIdentityKey, c.identityKey);
    // A card without a stored kind becomes "unknown", the word mergeCandidates accepts beside
    // other kinds.
    if (!row.string(kKind, c.kind)) c.kind = "unknown";
    // Kept optional, so that a maker number never read stays distinct from a stored 0.
    c.mfrID = row.int64(kMfrID);
    text(kProductName, c.productName);
    text(kRevision, c.revision);
    text(kSerial, c.serial);
    text(kMfgDate, c.mfgDate);
    text(kStandard, c.standard);
    text(kSpeedClass, c.speedClass);
    text(kStandardVersion, c.standardVersion);
    text(kBusMode, c.busMode);
    text(kNoteText, c.noteText);
    c.flagStopped = flag(kFlagStopped);
    c.flagHyperlapse = flag(kFlagHyperlapse);
    // The sub-select yields null when no session of the card names a device; the code is then
    // empty and CardRecord::droneFamily falls back on the volume name.
    text(kDroneCode, c.droneCode);
    c.kindLocked = flag(kKindLocked);
    text(kBrand, c.brand);
    c.capacityBytes = row.int64(kCapacityBytes).value_or(0);
    text(kFirstSeen, c.firstSeen);
    text(kLastSeen, c.lastSeen);
    c.lastIngest = row.string(kLastIngest);
    text(kLabel, c.label);
    text(kSmart, c.smart);
}

// Looks columns up by name because sessions() selects "*", so the table's column order does not
// matter here. Missing counts and texts become 0 or "", while speed, bus mode and S.M.A.R.T.
// status stay optional.
CardIngest ingestFrom(const SQLRow& row) {
    CardIngest s;
    s.started = row.string("started").value_or("");
    s.ended = row.string("ended").value_or("");
    s.elapsedSec = static_cast<int>(row.int64("elapsed_s").value_or(0));
    s.outcome = row.string("outcome").value_or("");
    s.label = row.string("label").value_or("");
    s.droneUnit = row.string("drone_unit").value_or("");
    s.videos = static_cast<int>(row.int64("videos").value_or(0));
    s.photos = static_cast<int>(row.int64("photos").value_or(0));
    s.other = static_cast<int>(row.int64("other").value_or(0));
    s.bytes = row.int64("bytes").value_or(0);
    s.pass1Mbps = row.doubleValue("pass1_mbps");
    // Three states survive: null leaves the value unset, 0 gives false and any other number gives
    // true.
    if (auto clean = row.int64("pass2_clean")) s.pass2Clean = *clean != 0;
    s.failures = static_cast<int>(row.int64("failures").value_or(0));
    s.reader = row.string("reader").value_or("");
    s.busMode = row.string("bus_mode");
    s.smart = row.string("smart");
    return s;
}

// "tf_drone" and "tf_osmo" are one physical kind of card.
std::string physicalKind(const std::string& kind) {
    // Only these two words are folded together; any other kind is returned as it came and so
    // matches nothing but itself.
    return kind == "tf_drone" || kind == "tf_osmo" ? "tf" : kind;
}

// The pointer aims into the list passed in and dies when that vector is reassigned, which is why
// mergeCards copies the record before it reads the list again. Null means the id is not listed.
const CardRecord* findCard(const std::vector<CardRecord>& list, std::int64_t id) {
    for (const CardRecord& c : list) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

}  // namespace

// cards() picks these statements by position, 0 to 2, and its merging of the walks relies on the
// second and third both running in ascending card id. The average leaves out speeds that are not
// above zero: sessions at 100, 0 and 200 count as three but average 150, and a card with no
// positive speed gets null.
const std::vector<std::string>& CardHealthDB::listQueries() {
    // Three walks read as one, each in the order of an index and none of
    // them sorting: the cards in the list's order (ingested cards first,
    // newest ingest first, then the others by their latest sighting), each
    // card's session count and average PASS 1 speed from one walk over the
    // sessions by card, and every card's columns by id, with the device of
    // its newest session that names one. Reading the cards by id rather than
    // in the list's order keeps their table pages in sequence, and the
    // device look-ups of neighbouring cards in the same index pages.
    static const std::vector<std::string> sql{
        "SELECT c.id FROM cards c ORDER BY (c.last_ingest IS NULL), c.last_ingest DESC, c.last_seen DESC",
        "SELECT card_id, COUNT(*) AS n, AVG(pass1_mbps) FILTER (WHERE pass1_mbps > 0.0) AS avg_mbps "
        "FROM sessions GROUP BY card_id ORDER BY card_id",
        "SELECT c.id, c.identity_key, c.kind, c.mfr_id, c.product_name, c.revision, c.serial, c.mfg_date, c.spec, "
        "c.speed_class, c.spec_version, c.bus_mode, c.note_text, c.flag_stopped, c.flag_hyperlapse, c.kind_locked, "
        "c.brand, c.capacity_bytes, c.first_seen, c.last_seen, c.last_ingest, c.current_label, c.smart_last, "
        "(SELECT s.drone_unit FROM sessions s WHERE s.card_id = c.id AND s.drone_unit != '' "
        "ORDER BY s.started DESC LIMIT 1) AS drone_code FROM cards c ORDER BY c.id",
    };
    return sql;
}

// The list order is read first as bare ids, then sorted by id so that the other two walks can be
// joined to it in a single forward pass. A list order of 7, 3, 5 gives the places (7,0), (3,1),
// (5,2), sorted to (3,1), (5,2), (7,0); card 3 is then met first but written to slot 1.
std::vector<CardRecord> CardHealthDB::cards(const std::optional<std::set<std::string>>& kinds) {
    std::vector<CardRecord> out;
    // Held until the function returns, so that no statement from another thread can slip in
    // between the walks or into the transaction opened below.
    auto held = db_->lock();
    // The walks read the same state of the file: one read transaction,
    // unless the caller already holds one.
    bool began = false;
    // SQLite refuses a BEGIN inside an open transaction. In that case `began` stays false, and the
    // COMMIT at the end is skipped so that the caller's transaction is not closed early.
    try {
        db_->exec("BEGIN");
        began = true;
    } catch (const SQLiteError&) {
    }
    try {
        // Each card's place in the list, by card id.
        struct Place {
            std::int64_t cardID = 0;
            std::size_t at = 0;
        };
        std::vector<Place> places;
        db_->each(listQueries()[0], {}, [&](const SQLCursor& row) {
            // The size is taken before the new entry goes in, so it is the card's zero-based
            // position in the list.
            if (const auto id = row.int64(0)) places.push_back({*id, places.size()});
        });
        const std::size_t listed = places.size();
        std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.cardID < b.cardID; });
        // By card id, ascending (the order of the walk).
        struct Totals {
            std::int64_t cardID = 0;
            std::int64_t n = 0;
            std::optional<double> avgMbps;
        };
        std::vector<Totals> totals;
        db_->each(listQueries()[1], {}, [&](const SQLCursor& row) {
            if (const auto id = row.int64(0)) totals.push_back({*id, row.int64(1).value_or(0), row.number(2)});
        });
        // The card walk runs by id too: its places and totals are met in
        // step.
        out.resize(listed);
        // Marks the slots that really received a wanted card; the others are squeezed out after
        // the walk.
        std::vector<bool> kept(listed, false);
        auto place = places.begin();
        auto total = totals.begin();
        db_->each(listQueries()[2], {}, [&](const SQLCursor& row) {
            const auto id = row.int64(kID);
            if (!id) return;
            while (place != places.end() && place->cardID < *id) ++place;
            // An id without a place has no slot to be written to, so its row is passed over. The
            // iterator stands at the next larger id, ready for the rows that follow.
            if (place == places.end() || place->cardID != *id) return;
            CardRecord& card = out[place->at];
            // Filled before the filter is applied, because the test needs the kind with its
            // "unknown" fallback. A rejected card leaves its data in the slot, but the slot stays
            // unmarked.
            fillCard(card, row);
            if (kinds && !kinds->count(card.kind)) return;
            while (total != totals.end() && total->cardID < *id) ++total;
            // A card with no sessions has no totals row and keeps the defaults, 0 sessions and no
            // average.
            if (total != totals.end() && total->cardID == *id) {
                card.sessions = static_cast<int>(total->n);
                card.avgMbps = total->avgMbps;
            }
            kept[place->at] = true;
        });
        // Closes the gaps without changing the order: with slots 0 and 2 of three kept, slot 2
        // moves to 1 and the list shrinks to two. The index test avoids moving a record onto
        // itself.
        std::size_t next = 0;
        for (std::size_t i = 0; i < listed; ++i) {
            if (!kept[i]) continue;
            if (i != next) out[next] = std::move(out[i]);
            ++next;
        }
        out.resize(next);
    } catch (const SQLiteError&) {
        // A failure in one of the walks gives an empty list rather than a partly filled one.
        out.clear();
    }
    // Reached after a failed walk as well, so a transaction begun here does not stay open. It only
    // read, so there is nothing to undo.
    if (began) {
        try {
            db_->exec("COMMIT");
        } catch (const SQLiteError&) {
        }
    }
    return out;
}

// An SQLite error drops the rows gathered so far, so a caller gets the full history or an empty
// one.
std::vector<CardIngest> CardHealthDB::sessions(std::int64_t cardID) {
    std::vector<CardIngest> out;
    try {
        for (const SQLRow& row : db_->query("SELECT * FROM sessions WHERE card_id = ? ORDER BY started DESC", {cardID})) {
            out.push_back(ingestFrom(row));
        }
    } catch (const SQLiteError&) {
        return {};
    }
    return out;
}

std::vector<CardHealthDB::NameSeen> CardHealthDB::names(std::int64_t cardID) {
    std::vector<NameSeen> out;
    try {
        for (const SQLRow& row : db_->query("SELECT label, volume_uuid, first_seen, last_seen FROM card_names "
                                            "WHERE card_id = ? ORDER BY first_seen",
                                            {cardID})) {
            out.push_back({row.string("label").value_or(""), row.string("volume_uuid").value_or(""),
                           row.string("first_seen").value_or(""), row.string("last_seen").value_or("")});
        }
    } catch (const SQLiteError&) {
        return {};
    }
    return out;
}

// Sorted by row id instead of by stamp, which keeps a fixed order among checks that carry the same
// stamp.
std::vector<CardHealthDB::SmartCheck> CardHealthDB::smartHistory(std::int64_t cardID) {
    std::vector<SmartCheck> out;
    try {
        for (const SQLRow& row :
             db_->query("SELECT at, status FROM smart_checks WHERE card_id = ? ORDER BY id DESC", {cardID})) {
            out.push_back({row.string("at").value_or(""), row.string("status").value_or("")});
        }
    } catch (const SQLiteError&) {
        return {};
    }
    return out;
}

// Writes the text and both flags together, so a caller changing one of them must pass the current
// values of the others. An id that matches no row changes nothing and still counts as success.
Result<void> CardHealthDB::setNote(std::int64_t cardID, const std::string& text, bool stopped, bool hyperlapse,
                                   const std::string& now) {
    try {
        db_->run("UPDATE cards SET note_text = ?, flag_stopped = ?, flag_hyperlapse = ?, note_updated = ? WHERE id = ?",
                 {text, std::int64_t{stopped ? 1 : 0}, std::int64_t{hyperlapse ? 1 : 0}, now, cardID});
    } catch (const SQLiteError& e) {
        return Error{0, e.what()};
    }
    return {};
}

Result<void> CardHealthDB::setBrand(std::int64_t cardID, const std::string& brand) {
    try {
        // A brand of blanks is stored as "", which mergeCards treats as unset and fills from the
        // other card.
        db_->run("UPDATE cards SET brand = ? WHERE id = ?", {ASCII::trimmed(brand), cardID});
    } catch (const SQLiteError& e) {
        return Error{0, e.what()};
    }
    return {};
}

Result<void> CardHealthDB::setKind(std::int64_t cardID, const std::optional<std::string>& kind) {
    try {
        if (kind) {
            db_->run("UPDATE cards SET kind = ?, kind_locked = 1 WHERE id = ?", {*kind, cardID});
            return {};
        }
        std::string label;
        // A failed look-up is swallowed on purpose: the label stays empty and the kind is still
        // derived and unlocked. Only a failure of the update below reaches the caller.
        try {
            const auto rows = db_->query("SELECT current_label FROM cards WHERE id = ?", {cardID});
            if (!rows.empty()) label = rows.front().string("current_label").value_or("");
        } catch (const SQLiteError&) {
        }
        // The probe is a blank one, so the stored volume name is the only thing the classifier
        // learns about this card.
        const std::string automatic = CardTypeClassifier::classify(CardMediaProbe{}, label, "", "", "").type;
        db_->run("UPDATE cards SET kind = ?, kind_locked = 0 WHERE id = ?", {automatic, cardID});
    } catch (const SQLiteError& e) {
        return Error{0, e.what()};
    }
    return {};
}

Result<void> CardHealthDB::forget(std::int64_t cardID) {
    try {
        db_->run("DELETE FROM cards WHERE id = ?", {cardID});
    } catch (const SQLiteError& e) {
        return Error{0, e.what()};
    }
    return {};
}

std::vector<CardRecord> CardHealthDB::mergeCandidates(std::int64_t cardID) {
    const std::vector<CardRecord> all = cards();
    const CardRecord* target = findCard(all, cardID);
    if (!target) return {};
    const auto standsApart = [](const std::string& kind) { return kind == "folder" || kind == "onboard"; };
    std::vector<CardRecord> out;
    for (const CardRecord& c : all) {
        if (c.id == target->id) continue;
        // Folders and onboard storage take no part in merging, whichever side they are on.
        if (standsApart(c.kind) || standsApart(target->kind)) continue;
        if (c.kind != "unknown" && target->kind != "unknown" && physicalKind(c.kind) != physicalKind(target->kind)) {
            continue;
        }
        // Two different hardware keys prove two cards. A weak entry may still pair with a verified
        // one.
        if (c.verified() && target->verified() && c.identityKey != target->identityKey) continue;
        if (c.capacityBytes > 0 && target->capacityBytes > 0) {
            const double a = static_cast<double>(c.capacityBytes);
            const double b = static_cast<double>(target->capacityBytes);
            // The gap is measured against the larger size: 128 and 121 GB differ by 5.5 % and
            // pass, 128 and 120 GB by 6.25 % and do not. A size of 0 on either side skips the
            // test.
            if (std::fabs(a - b) / std::max(a, b) > 0.06) continue;
        }
        out.push_back(c);
    }
    return out;
}

// Works through the ids one by one, and the survivor may change on the way. With a weak card 4 as
// `into` and a verified card 9 in `ids`, the two swap roles, 4 is deleted and 9 is returned, so
// callers must go on with the returned id.
Result<std::int64_t> CardHealthDB::mergeCards(const std::vector<std::int64_t>& ids, std::int64_t into) {
    std::vector<CardRecord> all = cards();
    const CardRecord* found = findCard(all, into);
    if (!found) return Error{0, "That card is no longer listed."};
    CardRecord survivor = *found;
    for (std::int64_t id : ids) {
        if (id == survivor.id) continue;
        const CardRecord* listed = findCard(all, id);
        // Also covers an id given twice: its first merge deleted the row, so the second finds
        // nothing and is skipped.
        if (!listed) continue;
        CardRecord other = *listed;
        if (survivor.verified() && other.verified() && survivor.identityKey != other.identityKey) {
            return Error{0, survivor.label + " and " + other.label +
                                " have different serial numbers, so they are two different cards."};
        }
        // A card known by its own registers always survives a weak entry.
        if (!survivor.verified() && other.verified()) std::swap(survivor, other);
        try {
            merge(other.id, survivor.id);
            // The survivor's own brand wins unless it is empty. Its kind is replaced only when it
            // is unlocked and the other's is locked, and the lock then carries over. SQLite
            // evaluates all the right-hand sides against the old row, so the new lock does not
            // disturb the kind test.
            db_->run(
                "UPDATE cards SET brand = CASE WHEN brand = '' THEN ? ELSE brand END, "
                "kind = CASE WHEN kind_locked = 0 AND ? = 1 THEN ? ELSE kind END, "
                "kind_locked = MAX(kind_locked, ?) WHERE id = ?",
                {other.brand, std::int64_t{other.kindLocked ? 1 : 0}, other.kind,
                 std::int64_t{other.kindLocked ? 1 : 0}, survivor.id});
        } catch (const SQLiteError& error) {
            return Error{0, "The merge failed: " + error.description()};
        }
        // Read again so that the next round compares against the merged row, for example a brand
        // or capacity it has just gained.
        all = cards();
        if (const CardRecord* fresh = findCard(all, survivor.id)) survivor = *fresh;
    }
    return survivor.id;
}

CardHealth::Verdict CardHealthDB::health(const CardRecord& card) {
    // Sessions are read afresh on each call, while status, flags and name come from the record
    // passed in, so an edit made after the listing shows only once the card is listed again.
    return CardHealth::evaluate(card.smart, sessions(card.id), card.flagStopped, card.flagHyperlapse,
                                card.nameMismatch());
}

}  // namespace ferrow
