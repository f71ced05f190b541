/*
 * Sends a run's records to the log server by two paths that share one LiveShipped.
 * startLiveShipping wires the session so that each record is handed over as it is written;
 * shipToVictoriaLogs later rereads both log files and posts what remains in a single request. The
 * lines LiveShipped reports as delivered are what keeps the second path from repeating the first.
 */
#include "engine/upload/RunLogShipping.hpp"

#include "foundation/Clock.hpp"
#include "platform/LogShipping.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow::LogShipping {

namespace {

// A file that cannot be read gives none, and the batch goes out without it. Bytes that are not
// valid UTF-8 are replaced instead of failing the whole file.
std::optional<std::string> readText(const std::filesystem::path& file) {
    const auto read = SafeWrite::readFile(file);
    if (read.status != SafeWrite::ReadStatus::ok) return std::nullopt;
    return UnicodeText::decodeUTF8Lossy(read.bytes);
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

}  // namespace

void startLiveShipping(CardSession& session, const std::optional<std::string>& victoriaBase,
                       const std::map<std::string, std::string>& victoriaHeaders,
                       const std::shared_ptr<HTTPPosting>& http, const std::shared_ptr<LiveShipped>& liveShipped) {
    if (!victoriaBase || !http || !liveShipped) return;
    // The target is configured before the sink is installed, since a record may arrive as soon as
    // the session has the sink.
    liveShipped->configure(ingestURL(*victoriaBase), requestHeaders(victoriaHeaders), http);
    // The sink holds its own shared pointer, which keeps the shipper alive as long as the session
    // keeps the sink.
    session.setLiveSink([liveShipped](const std::string& text) { liveShipped->ship(text); });
}

void shipToVictoriaLogs(CardSession& session, const std::optional<std::string>& victoriaBase,
                        const std::map<std::string, std::string>& victoriaHeaders,
                        const std::shared_ptr<HTTPPosting>& http, LiveShipped& liveShipped) {
    if (!victoriaBase || !http) return;
    std::vector<std::string> body;

    if (const auto jsonl = readText(session.jsonlFile())) {
        // Draining has to come before `lines()`: a post still in the queue would be missing from
        // the delivered set and its record sent twice.
        liveShipped.drain();
        const std::set<std::string> delivered = liveShipped.lines();
        std::size_t start = 0;
        // Going up to and including the size also takes a last line without a newline. For
        // "a\nb\n" the pieces are "a", "b" and an empty one at offset 4, which is skipped.
        while (start <= jsonl->size()) {
            std::size_t end = jsonl->find('\n', start);
            if (end == std::string::npos) end = jsonl->size();
            const std::string piece = jsonl->substr(start, end - start);
            start = end + 1;
            if (piece.empty() || delivered.contains(piece)) continue;
            // A piece that shippedLine turns down is left out of the batch.
            if (auto line = shippedLine(piece)) body.push_back(std::move(*line));
        }
    }

    if (const auto log = readText(session.logFile())) {
        // Taken once, so every line of the human log carries the time of shipping, not the time it
        // was written.
        const std::string time = Clock::fmt("yyyy-MM-dd'T'HH:mm:ss", Clock::Zone::utc) + "Z";
        const std::string card = session.card();
        const std::string lane = session.role();
        for (const std::string& line : UnicodeText::splitLines(*log)) {
            if (blank(line)) continue;
            JSONObject record{{"_time", time},
                              {"_msg", line},
                              {"job", "ferrow-log"},
                              {"card", card},
                              {"pilot_id", session.settings().pilotID},
                              {"lane", lane},
                              {"host", session.settings().hostname},
                              {"app_version", session.settings().appVersion},
                              {"shipped_via", "app-direct"}};
            body.push_back(record.dumps());
        }
    }

    // With nothing to send, no request is made.
    if (body.empty()) return;
    std::string text;
    for (const auto& line : body) text += line + "\n";
    // Shipping is best effort and writes nothing to the run's logs: a batch
    // the server did not take is not sent again.
    (void)http->post(ingestURL(*victoriaBase), requestHeaders(victoriaHeaders), text, timeoutSec);
}

}  // namespace ferrow::LogShipping
