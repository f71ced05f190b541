/*
 * Runs the clock check on a copied DCIM folder and turns what it reports into session events, log
 * lines and records. run() gathers the input from the session and its settings, and
 * ClockCheck::runStep() is given a report that leads back to the session. Status texts and log
 * lines go out at once; the rest passes through tell() or remember(), which act now or leave the
 * call in the hold.
 */
#include "engine/copy/SessionClockCheck.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "engine/copy/WithheldReports.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "metadata/clock/ClockCheckStep.hpp"

namespace ferrow::SessionClockCheck {

namespace {

// Where the clock check's words go in a card run. With a hold, what others
// take for fact (the clock's state, records, findings) waits in it.
class SessionClockReport : public ClockCheck::StepReport {
public:
    SessionClockReport(CardSession& session, WithheldReports* held) : s_(session), held_(held) {}
    void status(const std::string& text) override { s_.post(EngineEvent::Status{text}); }
    void clockLevel(std::int64_t errorSeconds, const std::string& summary) override {
        // The event carries an int, so a larger error is cut to the int's maximum: with 32 bits,
        // 3,000,000,000 seconds become 2,147,483,647.
        const std::int64_t capped = std::min<std::int64_t>(errorSeconds, std::numeric_limits<int>::max());
        // The call takes copies of the values and a reference to the session, not to this report,
        // which is a local of run() and may be gone when a held call runs. The session must
        // outlive the hold.
        tell([&s = s_, capped, summary] { s.post(EngineEvent::ClockLevel{static_cast<int>(capped), summary}); });
    }
    void clock(bool ok, const std::string& text) override {
        tell([&s = s_, ok, text] { s.post(EngineEvent::Clock{ok, text}); });
    }
    void log(const std::string& line, const std::string& tag) override { s_.log(line, tag); }
    void record(const std::string& event, std::vector<std::pair<std::string, JSONValue>> fields) override {
        tell([&s = s_, event, fields = std::move(fields)] { s.jlog(event, fields); });
    }
    void finding(const ClockCheck::Verdict& verdict) override {
        tell([&s = s_, verdict] { s.questions().reportClockFinding(verdict); });
    }
    void remember(const JSONFileStore& prefs, const ClockCheck::Verdict& verdict) override {
        if (!held_) return StepReport::remember(prefs, verdict);
        // When the held call runs, a second report without a hold does the remembering, so that it
        // takes the branch above instead of going into the hold again.
        held_->hold([&s = s_, prefs, verdict] {
            SessionClockReport now(s, nullptr);
            now.remember(prefs, verdict);
        });
    }

private:
    void tell(std::function<void()> what) {
        if (held_) {
            held_->hold(std::move(what));
        } else {
            what();
        }
    }

    CardSession& s_;
    WithheldReports* held_;
};

}  // namespace

void run(CardSession& session, const std::string& localDCIM, std::chrono::system_clock::time_point now,
         const TimeZone& zone, const std::string& shootDates, WithheldReports* held) {
    ClockCheck::StepInput input{.localDCIM = localDCIM,
                                .now = now,
                                .zone = zone,
                                .exiftool = session.exif().command(),
                                .prefs = session.settings().prefs,
                                .shootDates = shootDates};
    SessionClockReport report(session, held);
    ClockCheck::runStep(input, report);
}

}  // namespace ferrow::SessionClockCheck
