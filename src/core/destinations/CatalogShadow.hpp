#pragma once
// The catalog shadow: while cards still go up as received, the catalog names
// they would get are recorded, one expectation file per card run, so that an
// outside filing tool's own dated library can later be compared with them
// before the catalog takes over the filing. The library is only ever read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "destinations/CatalogLayout.hpp"
#include "foundation/Result.hpp"

namespace ferrow::CatalogShadow {

struct Item {
    std::string rel;          // below the card's DCIM folder
    std::string destination;  // its catalog destination
    std::int64_t size = 0;    // bytes on the verified copy

    bool operator==(const Item&) const = default;
};

struct Expectation {
    std::string card;
    std::string date;
    std::string recorded;  // ISO 8601 in UTC, "…Z"
    std::vector<Item> items;

    bool operator==(const Expectation&) const = default;
};

namespace Verdict {
struct Exact {
    bool operator==(const Exact&) const = default;
};
struct Intentional {
    std::string reason;
    bool operator==(const Intentional&) const = default;
};
struct Mismatch {
    std::string reason;
    bool operator==(const Mismatch&) const = default;
};
struct NotFiled {
    bool operator==(const NotFiled&) const = default;
};
}  // namespace Verdict
using VerdictKind = std::variant<Verdict::Exact, Verdict::Intentional, Verdict::Mismatch, Verdict::NotFiled>;

// What the library holds for one item.
struct Finding {
    Item item;
    VerdictKind verdict;
    std::optional<std::string> found;  // the library file the verdict is about

    bool operator==(const Finding&) const = default;
};

// Kind folder of a catalog destination ("Videos", "Photographs") to the
// library folder that stands for its "Catalog" folder.
using Roots = std::map<std::string, std::filesystem::path>;

inline constexpr std::int64_t timeWindow = 54000;

// Writes the expectation of one card run into `folder`; the file written, or
// the error when no entry's file could be sized or the write failed. `now`
// is the recording time (the system clock when not given). The entries are
// taken: their names become the items' (a card of many files would hold
// them twice).
[[nodiscard]] Result<std::filesystem::path> record(const std::string& card, const std::string& date,
                                                   const std::filesystem::path& dcim,
                                                   std::vector<CatalogLayout::Entry> entries,
                                                   const std::filesystem::path& folder,
                                                   std::optional<std::int64_t> now = std::nullopt);

// Every readable expectation of the folder, in file-name order.
std::vector<Expectation> load(const std::filesystem::path& folder);

// One finding per item, in item order.
std::vector<Finding> compare(const Expectation& expectation, const Roots& roots);

// The comparison of every expectation as the report text.
std::string report(const std::vector<Expectation>& expectations, const Roots& roots, int bar);

// Seconds since 1970 of the "yyyy-MM-dd_HH.mm.ss" stamp a name begins with,
// read as UTC.
std::optional<std::int64_t> nameEpoch(const std::string& name);

// Sizes match exactly for video and subtitle files, within a tolerance for
// all others.
bool sizeMatches(std::int64_t expected, std::int64_t found, const std::string& ext);

}  // namespace ferrow::CatalogShadow
