/*
 * Runs the clock check of one card folder and passes what it finds to a StepReport. runStep
 * samples the walked files, has evaluate() turn the samples into one verdict per device, and sends
 * each verdict out as a record, a log line and, when flagged, a finding. The order matters to the
 * receiver: clockLevel comes before the per-device lines, and the single clock row follows them
 * once it is known whether a device was flagged. This computer's own clock is measured last, and
 * only if there was a verdict at all.
 */
#include "metadata/clock/ClockCheckStep.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/FileWalk.hpp"
#include "metadata/clock/ClockText.hpp"
#include "metadata/clock/MacClock.hpp"

namespace ferrow::ClockCheck {

namespace {

// In seconds, either way; an offset of exactly 2.0 still passes without a word.
constexpr double kMacClockTolerance = 2.0;
using ClockText::joined;

// Writes an absent value as an explicit null, so the record keeps the same fields for each device.
JSONValue optionalInt(const std::optional<std::int64_t>& v) { return v ? JSONValue(*v) : JSONValue(nullptr); }

JSONArray texts(const std::vector<std::string>& values) {
    JSONArray out;
    for (const std::string& v : values) out.push_back(v);
    return out;
}

// Rewrites one device's entry inside a single update of the store and carries the other devices
// over. The entry is built afresh, so a tz_error_s from an earlier finding does not linger when
// the new verdict has none.
Result<void> rememberIn(const JSONFileStore& prefs, const Verdict& verdict) {
    return prefs.update([&](JSONObject& object) {
        JSONObject devices = object.getObject(clockDevicesKey).value_or(JSONObject());
        JSONObject entry;
        entry.set("flags", texts(verdict.flags));
        if (verdict.tzErrorSeconds) entry.set("tz_error_s", *verdict.tzErrorSeconds);
        if (verdict.futureSeconds) entry.set("future_s", *verdict.futureSeconds);
        entry.set("measured_at", isoNow(std::chrono::system_clock::now()));
        devices.set(verdict.device, std::move(entry));
        object.set(clockDevicesKey, std::move(devices));
    });
}

}  // namespace

void StepReport::remember(const JSONFileStore& prefs, const Verdict& verdict) {
    // A failed save ends as a log line and is not passed on, so the step goes on to the next
    // device.
    if (const Result<void> kept = rememberIn(prefs, verdict); !kept) {
        log("Warning: the clock finding for " + verdict.device + " could not be saved (" + kept.error().message + ").",
            "info");
    }
}

void runStep(const StepInput& input, StepReport& report) {
    // With the check switched off, the step ends before the status text, so the receiver hears
    // nothing.
    if (input.prefs && input.prefs->load().getBool(clockCheckKey) == false) return;
    if (!input.exiftool) return;
    report.status("Please stand by \u2014 checking that the camera's clock and time zone match this computer.");

    const std::vector<WalkedFile> files = FileWalk::sortedByPath(FileWalk::regularFiles(input.localDCIM));
    const std::vector<Sample> samples = readSamples(pickSample(files, sampleLimit), input.exiftool);
    const std::optional<ShootWindow> window = parseShootWindow(input.shootDates, input.zone);
    const std::vector<Verdict> verdicts = evaluate(samples, input.now, input.zone, window, futureSlack);
    // Without a verdict no clock row is sent, neither good nor bad, and the network time is not
    // asked for.
    if (verdicts.empty()) return;

    // Starts at 0, so the level reported is never negative.
    std::int64_t worst = 0;
    std::vector<std::string> summaries;
    for (const Verdict& v : verdicts) {
        worst = std::max(worst, v.errorSeconds);
        summaries.push_back(v.summary());
    }
    report.clockLevel(worst, joined(summaries, "\n"));

    std::vector<std::string> flagged;
    for (const Verdict& v : verdicts) {
        report.record("clock_check", {{"device", v.device},
                                      {"files", v.files},
                                      {"flags", texts(v.flags)},
                                      {"tz_error_s", optionalInt(v.tzErrorSeconds)},
                                      {"future_s", optionalInt(v.futureSeconds)}});
        if (v.ok()) {
            report.log("CLOCK \u2713 " + v.device + ": date, time and time zone look right (" +
                           std::to_string(v.files) + " file(s) checked).",
                       "ok");
            continue;
        }
        flagged.push_back(v.device + ": " + v.findingWords());
        // finding() has to come before remember(): a receiver may rely on that order to keep the
        // finding later.
        report.finding(v);
        report.log("CLOCK \u26a0 " + v.device + ": " + v.findingWords(), "fail");
        for (const std::string& note : v.notes) report.log("    " + note, "fail");
        if (input.prefs) report.remember(*input.prefs, v);
    }

    // One flagged device is enough to turn the whole row bad; the good row names the devices
    // checked.
    if (!flagged.empty()) {
        report.clock(false, joined(flagged, " \u00b7 "));
        report.log("CLOCK \u26a0 Nothing was changed. Fix the device clock before the next shoot (see the Date & Clock "
                   "policy); files from this card keep the dates they were recorded with.",
                   "fail");
    } else {
        std::vector<std::string> devices;
        for (const Verdict& v : verdicts) devices.push_back(v.device);
        report.clock(true, "OK \u2014 " + joined(devices, ", "));
    }

    MacClock& mac = input.macClock ? *input.macClock : MacClock::shared();
    const std::optional<double> offset = mac.offset(input.now);
    // No offset means the measurement failed; that is passed over and does not count as a wrong
    // clock.
    if (offset && std::fabs(*offset) > kMacClockTolerance) {
        char line[160];
        // snprintf cuts the text to the buffer, so an extreme offset cannot write past it.
        std::snprintf(line, sizeof line,
                      "CLOCK \u26a0 This computer's own clock is %.1f s off NTP \u2014 fix it before comparing devices.",
                      *offset);
        report.log(line, "fail");
        report.record("clock_check", {{"device", "mac"}, {"flags", JSONArray{JSONValue("mac_clock_off")}}, {"offset_s", *offset}});
    }
}

}  // namespace ferrow::ClockCheck
