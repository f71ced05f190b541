/*
 * Records per card name how verification and copying went, as one JSON object with a member for
 * each card. record() makes its whole change inside one store.update call: it takes the stored
 * member or a new one, changes only what the given values concern, and stamps the time in either
 * case.
 */
#include "cards/CardHealthStore.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace ferrow {

namespace {

// The speed rounded to two decimals as "%.2f" prints it, read back.
double twoDecimals(double value) {
    // Large enough for the longest double in this notation: 309 digits, sign, point and two
    // decimals.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    double back = value;
    std::from_chars(buf, res.ptr, back);
    return back;
}

}  // namespace

JSONObject CardHealthStore::newMember() {
    return JSONObject{{"p2_clean_streak", JSONValue(0)},
                      {"p2_ever_mismatch", JSONValue(false)},
                      {"p2_last_mismatch", JSONValue(nullptr)},
                      {"p1_mbps_samples", JSONValue(JSONArray{})},
                      {"last_seen", JSONValue(nullptr)}};
}

bool CardHealthStore::record(std::string_view card, std::optional<bool> p2Clean,
                             std::optional<double> p1Mbps) const {
    return store.update([&](JSONObject& object) {
        JSONObject member;
        // A stored value that is not an object is replaced by a fresh member.
        if (const JSONValue* existing = object.get(card); existing && existing->isObject())
            member = *existing->objectValue();
        else
            member = newMember();

        if (p2Clean.has_value()) {
            if (*p2Clean) {
                std::int64_t streak = member.getInt("p2_clean_streak").value_or(0);
                // Stops at the largest value, because signed overflow is undefined.
                if (streak < std::numeric_limits<std::int64_t>::max()) ++streak;
                member.set("p2_clean_streak", JSONValue(static_cast<long long>(streak)));
            } else {
                member.set("p2_clean_streak", JSONValue(0));
                // A later clean pass raises the streak again but leaves this flag and the mismatch
                // time as they are.
                member.set("p2_ever_mismatch", JSONValue(true));
                member.set("p2_last_mismatch", JSONValue(clock.localISO()));
            }
        }

        if (p1Mbps.has_value()) {
            JSONArray samples;
            if (const JSONValue* s = member.get("p1_mbps_samples"); s && s->isArray())
                samples = *s->arrayValue();
            samples.emplace_back(twoDecimals(*p1Mbps));
            // Drops the oldest samples from the front: with ten stored, the eleventh pushes out
            // the first. A longer stored list is cut to the window too.
            if (samples.size() > static_cast<size_t>(p1Window))
                samples.erase(samples.begin(), samples.end() - p1Window);
            member.set("p1_mbps_samples", JSONValue(std::move(samples)));
        }

        member.set("last_seen", JSONValue(clock.localISO()));
        object.set(card, JSONValue(std::move(member)));
    }).ok();
}

std::vector<std::string> CardHealthStore::cardNames() const { return store.load().keys(); }

}  // namespace ferrow
