#pragma once
// What the Card Health window and its sheets show, as pure functions of the
// model's items and the database's readings: texts, colours, sizes and
// enabled flags that the widgets apply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "app/models/CardHealthModel.hpp"
#include "cards/health/CardHealthDB.hpp"

namespace ferrow::CardHealthView {

// ---- the window --------------------------------------------------------------
// "26 items · newest ingest first".
std::string countText(std::size_t visible);
// How many tiles the grid holds.
std::size_t tileCount(std::size_t visible, bool showAll);
// The button below the grid: "Older Cards (n more)" or "Recent Cards Only";
// none with 25 cards or fewer.
std::optional<std::string> olderButton(std::size_t visible, bool showAll);
// The tile width for a body W wide: floor((W − 92) / 5), kept within 90…170.
int tileWidth(double bodyWidth);
// The tile's tooltip: why, plus a note for a card known by its name.
std::string tileTooltip(const CardHealthModel::Item& item);
// While the window is shown it reads the cards again this often.
inline constexpr int reloadSeconds = 5;
inline constexpr const char* emptyTitle = "No cards recorded yet";
inline constexpr const char* emptyDetail = "Each card is added the first time Ferrow reads it.";
const std::string& footer();

// ---- the notes button and popover -------------------------------------------
bool hasNotes(const CardRecord& card);
std::string ledgerTooltip(const CardRecord& card);
std::string notesTitle(const CardRecord& card);

// ---- the detail sheet --------------------------------------------------------
struct Fact {
    std::string label;
    std::string value;  // "—" when empty
    bool operator==(const Fact&) const = default;
};
struct SessionRow {
    std::vector<std::string> cells;  // When, Took, Videos, Photos, Size, MB/s, Result
    bool resultPlain = true;         // else orange
    bool operator==(const SessionRow&) const = default;
};
struct Detail {
    std::string title;
    std::string why;
    ThemeColor whyColour;
    std::string source;
    ThemeColor sourceColour;
    bool overrides = false;  // brand row and card-type menu
    std::string typeChoice;  // "auto", "sd", "tf_drone", "cfexpress"
    std::vector<Fact> facts;
    std::vector<std::string> notes;  // empty: no notes block
    std::vector<std::string> names;  // empty: no names block
    std::vector<std::string> smart;  // empty: no history block
    std::vector<double> speeds;      // oldest first; a chart from 2
    std::string sessionsTitle;
    std::vector<SessionRow> sessions;
};
struct DetailInput {
    CardHealthModel::Item item;
    std::vector<CardIngest> sessions;           // newest first
    std::vector<CardHealthDB::NameSeen> names;  // oldest first
    std::vector<CardHealthDB::SmartCheck> smart;
    std::string typeChoice;  // what the pilot chose in this sheet, or empty
};
Detail detail(const DetailInput& input);
// The card-type menu: value and title, in order.
const std::vector<std::pair<std::string, std::string>>& typeChoices();
bool brandSaveEnabled(const std::string& typed, const CardRecord& card);
std::string forgetTitle(const CardRecord& card);
inline constexpr const char* forgetMessage =
    "Removes this card’s history from the Card Health list. Nothing on the card or in your library is touched.";
// The sparkline's points in a W × H area.
std::vector<std::pair<double, double>> sparkline(const std::vector<double>& values, double width, double height);
// "1.5 GB", "812 MB": decimal units.
std::string byteCount(std::int64_t bytes);

// ---- the merge sheet ---------------------------------------------------------
std::string mergeTitle(const CardRecord& card);
inline constexpr const char* mergeExplanation =
    "Tick the entries that are the same physical card (for example, the same card before it was renamed). Their "
    "sessions, names and notes move here, and the extra entries disappear. Nothing on any card is touched. Entries "
    "with a different serial number are never listed.";
// The list's height for a number of candidates.
int mergeListHeight(std::size_t candidates);
struct Candidate {
    std::string name;
    std::string size;
    std::string sessions;
    std::string source;  // "verified" or "from the name"
    bool verified = false;
    bool operator==(const Candidate&) const = default;
};
Candidate candidate(const CardRecord& card);
std::string mergeButton(std::size_t picked);

}  // namespace ferrow::CardHealthView
