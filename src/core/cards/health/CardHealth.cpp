/*
 * Judges a card in two stages. base looks at the S.M.A.R.T. text, then at recent failures, then at
 * the read speed, and the first of these to find a problem decides. evaluate takes that verdict
 * and adds the user's flags and the name warning, which can worsen the level but not improve it.
 * Nothing is kept between calls.
 */
#include "cards/health/CardHealth.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/ASCII.hpp"

namespace ferrow {

std::string_view rawValue(CardHealthLevel level) {
    switch (level) {
        case CardHealthLevel::green: return "green";
        case CardHealthLevel::yellow: return "yellow";
        case CardHealthLevel::red: return "red";
        case CardHealthLevel::unknown: break;
    }
    return "unknown";
}

std::optional<CardHealthLevel> cardHealthLevel(std::string_view raw) {
    // Searches through rawValue itself, so the two directions cannot disagree. The match is exact:
    // "Green" gives none.
    for (CardHealthLevel level :
         {CardHealthLevel::green, CardHealthLevel::yellow, CardHealthLevel::red, CardHealthLevel::unknown}) {
        if (rawValue(level) == raw) return level;
    }
    return std::nullopt;
}

namespace {

// Cuts the fraction off rather than rounding, so 59.9 reads "59".
std::string whole(double value) { return std::to_string(static_cast<long long>(std::trunc(value))); }

// An unset pass2Clean is not bad; only a stored false is.
bool isBad(const CardIngest& s) { return s.pass2Clean == false || s.outcome == "failure" || s.failures > 0; }

}  // namespace

CardHealth::Verdict CardHealth::base(const std::string& smart, const std::vector<CardIngest>& sessions) {
    const std::string s = ASCII::lowercased(ASCII::trimmedBlanks(smart));
    // An empty status or one containing "not supported" is no information, not a fault. Other
    // texts give red before the history is even looked at.
    if (!s.empty() && s != "verified" && s.find("not supported") == std::string::npos) {
        return {CardHealthLevel::red, "The system reports S.M.A.R.T. status “" + smart + "”."};
    }

    const std::size_t n = std::min<std::size_t>(sessions.size(), 10);
    const auto bad = std::count_if(sessions.begin(), sessions.begin() + static_cast<long>(n), isBad);
    if (bad >= 2) {
        return {CardHealthLevel::red, std::to_string(bad) + " of the last " + std::to_string(n) +
                                          " ingests had a failure or a verification mismatch."};
    }
    if (bad == 1) {
        return {CardHealthLevel::yellow,
                "One of the last " + std::to_string(n) + " ingests had a failure or a verification mismatch."};
    }

    std::vector<double> speeds;
    for (const CardIngest& session : sessions) {
        // Speeds come from the whole history, not only the last ten runs. Runs without a speed are
        // skipped, so the newest speed may belong to an older run.
        if (session.pass1Mbps && *session.pass1Mbps > 0) speeds.push_back(*session.pass1Mbps);
    }
    if (speeds.size() >= 4) {
        const double newest = speeds.front();
        std::vector<double> sorted = speeds;
        std::sort(sorted.begin(), sorted.end());
        // With an even count this is the upper of the two middle values. Speeds of 40, 80, 90 and
        // 100 give 90 and a limit of 54, so a newest speed of 40 warns.
        const double median = sorted[sorted.size() / 2];
        if (newest < 0.6 * median) {
            return {CardHealthLevel::yellow, "The last read speed (" + whole(newest) +
                                                 " MB/s) is well under this card's usual " + whole(median) +
                                                 " MB/s."};
        }
    }

    if (n > 0) {
        if (s == "verified") {
            return {CardHealthLevel::green,
                    "S.M.A.R.T. verified and the last " + std::to_string(n) + " ingests were clean."};
        }
        return {CardHealthLevel::green, "The last " + std::to_string(n) + " ingests were clean."};
    }
    if (s == "verified") return {CardHealthLevel::green, "S.M.A.R.T. verified; no ingests recorded yet."};
    return {CardHealthLevel::unknown, "No ingests recorded yet."};
}

CardHealth::Verdict CardHealth::evaluate(const std::string& smart, const std::vector<CardIngest>& sessions,
                                         bool stopped, bool hyperlapse,
                                         const std::optional<std::string>& nameWarning) {
    Verdict v = base(smart, sessions);
    // A finding that makes a card at least yellow: it replaces a clean
    // sentence, joins a yellow one, and leaves a red verdict alone.
    const auto raise = [&v](const std::string& sentence) {
        switch (v.level) {
            case CardHealthLevel::green:
            case CardHealthLevel::unknown:
                v = {CardHealthLevel::yellow, sentence};
                break;
            case CardHealthLevel::yellow:
                v.why += " " + sentence;
                break;
            case CardHealthLevel::red:
                break;
        }
    };
    if (stopped && hyperlapse) {
        const std::string both = "You noted that it stopped recording early and halted a hyper-lapse early.";
        // Both flags together mean red. A red reason stays in front; a yellow or clean sentence is
        // replaced.
        v.why = v.level == CardHealthLevel::red ? v.why + " " + both : both;
        v.level = CardHealthLevel::red;
    } else if (stopped) {
        raise("You noted that it stopped recording prematurely.");
    } else if (hyperlapse) {
        raise("You noted that a hyper-lapse sequence halted too soon.");
    }
    if (nameWarning) raise(*nameWarning);
    return v;
}

}  // namespace ferrow
