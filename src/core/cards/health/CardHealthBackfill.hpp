#pragma once
// The one-time import of past runs from the run logs ("offload-*.jsonl") into
// the card-health database, and the size a volume name claims.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrow {

class CardHealthDB;

namespace CardHealthBackfill {

// What one run log says about its run.
struct Parsed {
    std::string started;
    std::string ended;
    std::string card;
    std::string lane;
    std::string outcome;
    std::string unit;
    int failures = 0;
    int elapsed = 0;
    std::int64_t bytes = 0;
    std::vector<double> mbps;
    std::optional<std::string> renamedTo;
    std::optional<bool> p2Clean;

    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// Imports every completed run of the log folder once per database and
// returns the number of sessions imported (0 when it had run before). The
// database is marked done ("backfill_v2") only when every write succeeded,
// so an import with a failed write runs again at the next start. Never
// throws.
int run(CardHealthDB& db, const std::filesystem::path& logDir);

// One run log; none when it cannot be read as UTF-8 text.
std::optional<Parsed> parse(const std::filesystem::path& file);

// The bytes a volume name claims ("TF128_A3S.7" → 128 GB, "SD 1TB" → 1 TB);
// 0 when it claims none.
std::int64_t capacityGuess(const std::string& label);

}  // namespace CardHealthBackfill

}  // namespace ferrow
