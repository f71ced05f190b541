#include "engine/copy/SessionClockCheck.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "metadata/clock/ClockCheckStep.hpp"

namespace ferrow::SessionClockCheck {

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
    void finding(const ClockCheck::Verdict& verdict) override { s_.questions().reportClockFinding(verdict); }

private:
    CardSession& s_;
};

}  // namespace

void run(CardSession& session, const std::string& localDCIM, std::chrono::system_clock::time_point now,
         const TimeZone& zone, const std::string& shootDates) {
    ClockCheck::StepInput input{.localDCIM = localDCIM,
                                .now = now,
                                .zone = zone,
                                .exiftool = session.exif().command(),
                                .prefs = session.settings().prefs,
                                .shootDates = shootDates};
    SessionClockReport report(session);
    ClockCheck::runStep(input, report);
}

}  // namespace ferrow::SessionClockCheck
