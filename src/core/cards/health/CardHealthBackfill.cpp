/*
 * Turns old run logs into cards and sessions of the card-health database. run first tidies what an
 * earlier import left, then reduces each log to a Parsed, sorts the runs by start time and stores
 * each through upsertCard and record in its own transaction. The info keys backfill_v1 and
 * backfill_v2 steer it: the first asks for the tidying, the second ends the call at once. A failed
 * write skips that run or step but not the rest.
 */
#include "cards/health/CardHealthBackfill.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <system_error>

#include "cards/CardTypeClassifier.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/Clock.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/UTF8.hpp"

namespace ferrow {

namespace {

// As a double this is 2^63, one more than the largest 64-bit integer, so a value equal to it does
// not fit and the comparisons with it must be strict.
constexpr double kInt64Limit = 9223372036854775807.0;

// A number from an integer, a double, a raw number or a text that reads as
// a double; none otherwise.
std::optional<double> number(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (value->isInt()) return static_cast<double>(*value->intValue());
    if (auto d = value->doubleValue()) return *d;
    std::string text;
    if (const auto* raw = std::get_if<JSONRawNumber>(&value->v)) text = raw->text;
    else if (const std::string* s = value->stringValue()) text = *s;
    else return std::nullopt;
    if (text.empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const double d = std::stod(text, &used);
        // The whole text must be the number: "12 MB" stops after two characters and gives none.
        if (used != text.size()) return std::nullopt;
        return d;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string textOf(const JSONObject& record, std::string_view key) { return record.getString(key).value_or(""); }

int integerOf(const JSONObject& record, std::string_view key) {
    const auto value = record.getInt(key);
    // A value outside the int range counts as 0, the same as a missing one.
    if (!value || *value > std::numeric_limits<int>::max() || *value < std::numeric_limits<int>::min()) return 0;
    return static_cast<int>(*value);
}

std::int64_t guessTimes(double number, double scale) {
    const double bytes = number * scale;
    // Converting a double beyond the 64-bit range is undefined behaviour, so the check has to come
    // before the cast.
    if (!std::isfinite(bytes) || bytes >= kInt64Limit) return 0;
    return static_cast<std::int64_t>(bytes);
}

}  // namespace

std::int64_t CardHealthBackfill::capacityGuess(const std::string& label) {
    // The patterns are tried from the most explicit to the least: terabytes, gigabytes, then a
    // number right after a known prefix at the start of the name. The lookahead refuses a unit
    // letter that begins a word, so "3 Tests" claims no terabytes. "1.5T" gives 1.5e12 bytes;
    // "CFX512" has no unit and gives 512e9 through the prefix.
    static const std::regex tera("(\\d+(?:\\.\\d+)?)\\s*T(?:B)?(?![A-Za-z])", std::regex::icase);
    static const std::regex giga("(\\d+)\\s*G(?:B)?(?![A-Za-z])", std::regex::icase);
    static const std::regex prefix("^(?:TF|SD|SDX|CFX|CF|FJX|FJ|ONB)(\\d+)", std::regex::icase);
    std::smatch match;
    try {
        if (std::regex_search(label, match, tera)) return guessTimes(std::stod(match[1].str()), 1e12);
        if (std::regex_search(label, match, giga)) return guessTimes(std::stod(match[1].str()), 1e9);
        if (std::regex_search(label, match, prefix)) return guessTimes(std::stod(match[1].str()), 1e9);
    } catch (const std::exception&) {
        // A number too long for a double claims nothing.
    }
    return 0;
}

std::optional<CardHealthBackfill::Parsed> CardHealthBackfill::parse(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (!utf8::isValid(text)) return std::nullopt;

    Parsed p;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::optional<JSONValue> value = JSONValue::parse(line);
        const JSONObject* record = value ? value->objectValue() : nullptr;
        // A line that is no JSON object is skipped, so a log cut off in the middle of its last
        // line still yields the earlier events.
        if (!record) continue;
        const std::string event = textOf(*record, "event");
        const std::string time = textOf(*record, "_time");
        if (event == "session_start") {
            p.started = time;
            p.card = textOf(*record, "card");
            p.lane = textOf(*record, "lane");
            p.unit = textOf(*record, "shortcode");
        } else if (event == "card_renamed") {
            // The last non-empty new name wins; run prefers it to the card name of the session
            // start.
            if (auto to = record->getString("to"); to && !to->empty()) p.renamedTo = *to;
        } else if (event == "pass1_complete") {
            // Only passes that ended "ok" add a speed and their bytes. A log with several of them
            // collects each speed and the sum of the bytes.
            if (record->getString("outcome") != "ok") continue;
            if (auto speed = number(record->get("speed_mbps"))) p.mbps.push_back(*speed);
            // A value beyond the 64-bit range, or a total that would pass
            // it, adds nothing.
            const double bytes = number(record->get("bytes")).value_or(0);
            if (std::isfinite(bytes) && bytes > -kInt64Limit && bytes < kInt64Limit) {
                const auto add = static_cast<std::int64_t>(bytes);
                std::int64_t sum = 0;
                if (!__builtin_add_overflow(p.bytes, add, &sum)) p.bytes = sum;
            }
        } else if (event == "pass2_complete") {
            const auto outcome = record->getString("outcome");
            if (!outcome) continue;
            // A bad outcome sticks, because a good one is stored only while nothing is set yet:
            // ok, mismatch, ok ends as false. Without any outcome the value stays unset.
            if (*outcome == "mismatch" || *outcome == "fail") p.p2Clean = false;
            else if (!p.p2Clean) p.p2Clean = true;
        } else if (event == "session_complete") {
            p.outcome = textOf(*record, "outcome");
            p.failures = integerOf(*record, "failures");
            p.elapsed = integerOf(*record, "elapsed_s");
            p.ended = time;
        }
    }
    return p;
}

int CardHealthBackfill::run(CardHealthDB& db, const std::filesystem::path& logDir) {
    if (db.info("backfill_v2")) return 0;
    // Marked done only when every write landed; otherwise the next start
    // tries again.
    bool whole = true;
    // The first statement drops cards without a cid key, note or flag whose sessions all came from
    // the logs; cards with no session at all are not in the subquery and stay. The second cuts
    // "label:x|y" to "label:x", and OR IGNORE leaves a row as it is when the short key is already
    // taken.
    if (db.info("backfill_v1")) {
        // What an earlier import left: cards known only from the logs, and
        // weak keys that carried more than the name.
        for (const char* tidy : {
                 "DELETE FROM cards WHERE identity_key NOT LIKE 'cid:%' AND note_text = '' AND flag_stopped = 0 "
                 "AND flag_hyperlapse = 0 AND id IN (SELECT card_id FROM sessions GROUP BY card_id "
                 "HAVING SUM(CASE WHEN reader != 'imported from logs' THEN 1 ELSE 0 END) = 0)",
                 "UPDATE OR IGNORE cards SET identity_key = substr(identity_key, 1, instr(identity_key, '|') - 1) "
                 "WHERE identity_key LIKE 'label:%|%'",
             }) {
            try {
                db.sql().exec(tidy);
            } catch (const SQLiteError&) {
                whole = false;
            }
        }
    }

    std::vector<std::filesystem::path> logs;
    std::error_code ec;
    // The error code keeps a missing or unreadable folder from throwing; the loop then simply ends
    // with the logs found so far.
    for (std::filesystem::directory_iterator it(logDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("offload-", 0) == 0 && it->path().extension() == ".jsonl") logs.push_back(it->path());
    }

    std::vector<Parsed> runs;
    for (const auto& file : logs) {
        std::optional<Parsed> parsed = parse(file);
        // The end time comes only from session_complete, so a run that never completed is left out
        // here.
        if (parsed && !parsed->started.empty() && !parsed->ended.empty()) runs.push_back(std::move(*parsed));
    }
    // Oldest first, so the newest run is written last and its label is the one left on the card.
    // The times are compared as text.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Parsed& a, const Parsed& b) { return a.started < b.started; });

    int count = 0;
    for (const Parsed& run : runs) {
        const std::string label = run.renamedTo.value_or(run.card);
        if (label.empty()) continue;
        // A log holds no hardware probe, so the kind is judged from the label and the lane alone.
        const std::string kind = CardTypeClassifier::classify(CardMediaProbe{}, label, run.lane, "", "").type;
        CardIngest session;
        session.started = run.started;
        session.ended = run.ended;
        session.elapsedSec = run.elapsed;
        session.outcome = run.outcome;
        session.label = label;
        session.droneUnit = run.unit;
        // parse gathers no file counts; -1 keeps that apart from a real count of 0.
        session.videos = session.photos = session.other = -1;
        session.bytes = run.bytes;
        if (!run.mbps.empty()) {
            // A plain mean of the passes, not weighted by their bytes: 100 and 50 give 75. Without
            // speeds the field stays unset.
            double sum = 0;
            for (double v : run.mbps) sum += v;
            session.pass1Mbps = sum / static_cast<double>(run.mbps.size());
        }
        session.pass2Clean = run.p2Clean;
        session.failures = run.failures;
        // The tidying statement above looks for exactly this text, so the two must change
        // together.
        session.reader = "imported from logs";
        try {
            // The card and its session land together or not at all.
            db.sql().transaction([&] {
                // With neither hardware nor volume UUID the label is the only identity. The final
                // true allows even a generic name such as "untitled" as a key, so runs under equal
                // names share one card.
                const std::int64_t card = db.upsertCard(std::nullopt, label, std::nullopt,
                                                        capacityGuess(label), kind, run.ended, true);
                db.record(session, card);
            });
            ++count;
        } catch (const std::exception&) {
            // This run is skipped; the others still count.
            whole = false;
        }
    }
    // Unmarked, the import runs again at the next start: it finds the same
    // rows and updates them, so nothing is counted twice. A marker that cannot
    // be written leaves it unmarked in the same way.
    if (whole) (void)db.setInfo("backfill_v2", Clock::system().utcISOZ() + " " + std::to_string(count));
    return count;
}

}  // namespace ferrow
