#pragma once
// The model behind the Card Health window: the cards of the card-health
// database with each card's verdict, the kind filter, the search text, the
// switch that shows older cards and the card whose detail sheet is open.
// Reloads read the database on a background thread and publish on the main
// queue; only the newest reload publishes, so a late one never brings back
// a card forgotten since it started. Everything else is main thread only.
// It reads when asked (the window's opening, an edit, a filter) and when a
// run ends, never on a timer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/BackgroundWork.hpp"
#include "app/base/Changed.hpp"
#include "app/base/MainQueue.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "cards/health/CardHealth.hpp"
#include "cards/health/CardRecord.hpp"
#include "foundation/Result.hpp"

namespace ferrow {


class CardHealthModel {
public:
    struct Item {
        CardRecord card;
        CardHealthLevel level = CardHealthLevel::unknown;
        std::string why;
        bool operator==(const Item&) const = default;
    };

    // In the order of the window's segmented control.
    enum class Filter { cards, drone, folders, all };
    static const std::vector<Filter>& filters();
    static const char* label(Filter filter);  // "Cards", "Drone Storage", "Folders", "All"
    // The kinds handed to the database; none for every kind.
    static std::optional<std::set<std::string>> kinds(Filter filter);
    // The first filter of a launch: "--demo-cardhealth-drone" and then
    // "--demo-cardhealth-folders" choose another than "Cards".
    static Filter initialFilter(const std::vector<std::string>& arguments);

    // Folder entries not ingested (or, never ingested, not seen) for this
    // long drop out of every filter.
    static constexpr std::int64_t folderCutoffSec = 5'184'000;
    // Only the newest this many are listed until the pilot asks for all.
    static constexpr std::size_t recentCount = 25;

    // Reads nothing until the first reload.
    CardHealthModel(CardHealthDB& db, MainQueue& queue, Filter filter = Filter::cards);
    ~CardHealthModel();
    CardHealthModel(const CardHealthModel&) = delete;
    CardHealthModel& operator=(const CardHealthModel&) = delete;

    MainQueue& queue() { return queue_; }

    const std::vector<Item>& items() const { return items_; }
    Filter filter() const { return filter_; }
    const std::string& search() const { return search_; }
    // Whether the older cards beyond the newest `recentCount` are listed.
    bool showAll() const { return showAll_; }
    // The card whose detail sheet is shown.
    const std::optional<Item>& selected() const { return selected_; }

    // Raised by every action below and after a reload published.
    const Changed& changes() const { return changed_; }

    // A new filter reloads.
    void setFilter(Filter filter);
    void setSearch(const std::string& text);
    void setShowAll(bool on);
    // Opens the sheet of a listed card; false, and nothing changes, when the
    // card is not listed.
    bool select(std::int64_t cardID);
    // Closes the sheet.
    void deselect();

    // The items the window lists: those matching the search.
    std::vector<Item> visible() const;
    // What the detail sheet shows of the selected card beyond its record:
    // read in the background when the card is selected and after every
    // reload that keeps it selected.
    struct Detail {
        std::int64_t cardID = 0;
        std::vector<CardIngest> sessions;           // newest first
        std::vector<CardHealthDB::NameSeen> names;  // oldest first
        std::vector<CardHealthDB::SmartCheck> smart;
        bool mergeable = false;  // another card may be marked the same physical card
    };
    // The selected card's detail as last read; none before its first
    // reading arrives.
    const std::optional<Detail>& detail() const { return detail_; }
    // The number of detail readings published so far.
    int detailsRead() const { return detailsRead_; }

    // One card's history, as the database holds it (read where it is called).
    std::vector<CardIngest> sessions(std::int64_t cardID) const { return db_.sessions(cardID); }
    std::vector<CardHealthDB::NameSeen> names(std::int64_t cardID) const { return db_.names(cardID); }
    std::vector<CardHealthDB::SmartCheck> smartHistory(std::int64_t cardID) const { return db_.smartHistory(cardID); }
    // The other cards the pilot may mark as the same physical card.
    std::vector<CardRecord> mergeCandidates(std::int64_t cardID) const { return db_.mergeCandidates(cardID); }

    // The pilot's edits of a card, stored in the database; the error when it
    // was not stored. A kind, a brand or a forgotten card reloads the list;
    // a note is read with the next reload.
    [[nodiscard]] Result<void> setKind(std::int64_t cardID, const std::optional<std::string>& kind);
    [[nodiscard]] Result<void> setBrand(std::int64_t cardID, const std::string& brand);
    [[nodiscard]] Result<void> forget(std::int64_t cardID);
    [[nodiscard]] Result<void> setNote(std::int64_t cardID, const std::string& text, bool stopped, bool hyperlapse,
                                       const std::string& now);
    // Merges the cards `ids` into `into`: the card that survives, or the
    // sentence that refuses the merge.
    [[nodiscard]] Result<std::int64_t> mergeCards(const std::vector<std::int64_t>& ids, std::int64_t into);

    // Returns at once; the result arrives on the main queue.
    void reload();
    // A run ended: its card's record is on the database's recording queue.
    // Reloads once the database has written what it was handed before, when
    // the list was read before (else the window's opening reads it).
    void runEnded();
    // The number of reloads published so far.
    int published() const { return published_; }

    // The time the 60-day cut-off counts from, from the next reload on;
    // empty: the queue's clock.
    void setNowSource(std::function<std::chrono::system_clock::time_point()> now) { now_ = std::move(now); }

private:
    void read(bool afterRecords);
    void publish(std::uint64_t generation, std::vector<Item> items);
    // Reads the selected card's detail in the background.
    void readDetail();

    CardHealthDB& db_;
    MainQueue& queue_;
    Filter filter_;
    std::vector<Item> items_;
    std::string search_;
    bool showAll_ = false;
    std::optional<Item> selected_;
    std::optional<Detail> detail_;
    int detailsRead_ = 0;
    std::uint64_t detailGeneration_ = 0;
    std::function<std::chrono::system_clock::time_point()> now_;
    Changed changed_;
    std::uint64_t generation_ = 0;
    int published_ = 0;
    // Reads the database off the main thread; its results arrive only while
    // the model exists.
    BackgroundWork worker_;
};

}  // namespace ferrow
