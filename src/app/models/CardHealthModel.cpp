/*
 * Keeps a list of cards with their verdicts up to date while the database is read on a worker. A
 * read takes a generation number and copies of the filter's kinds and the cut-off, gathers items
 * on the worker and hands them to publish, which drops them if a newer read has begun. The
 * selected card's detail follows the same pattern with a counter of its own. Edits go straight to
 * the database, and some of them start a new read.
 */
#include "app/models/CardHealthModel.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "app/models/CardDates.hpp"
#include "cards/CardHardware.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/ASCII.hpp"

namespace ferrow {

namespace {

// `query` must be lower-case already, since only `text` is lowered here; visible() sees to that.
bool contains(const std::string& text, const std::string& query) {
    return ASCII::lowercased(text).find(query) != std::string::npos;
}

// Waits until the database has written the records handed to it so far (a
// run's waits there for the card's hardware facts), or until `stop`; false
// when stopped first.
bool awaitCardRecords(CardHealthDB& db, std::stop_token stop) {
    struct Mark {
        std::mutex lock;
        std::condition_variable_any reached;
        bool done = false;
    };
    // Shared with the queued callback, because a stop can end this wait while the callback is
    // still to run.
    const auto mark = std::make_shared<Mark>();
    db.later([mark] {
        {
            std::lock_guard guard(mark->lock);
            mark->done = true;
        }
        mark->reached.notify_all();
    });
    std::unique_lock guard(mark->lock);
    // Returns the predicate's last value, so records written just as the stop comes still count as
    // reached.
    return mark->reached.wait(guard, stop, [&] { return mark->done; });
}

}  // namespace

const std::vector<CardHealthModel::Filter>& CardHealthModel::filters() {
    static const std::vector<Filter> all{Filter::cards, Filter::drone, Filter::folders, Filter::all};
    return all;
}

const char* CardHealthModel::label(Filter filter) {
    switch (filter) {
        case Filter::cards: return "Cards";
        case Filter::drone: return "Drone Storage";
        case Filter::folders: return "Folders";
        case Filter::all: return "All";
    }
    return "";
}

std::optional<std::set<std::string>> CardHealthModel::kinds(Filter filter) {
    switch (filter) {
        case Filter::cards: return std::set<std::string>{"sd", "tf_drone", "tf_osmo", "cfexpress", "unknown"};
        case Filter::drone: return std::set<std::string>{"onboard"};
        case Filter::folders: return std::set<std::string>{"folder"};
        case Filter::all: return std::nullopt;
    }
    return std::nullopt;
}

CardHealthModel::Filter CardHealthModel::initialFilter(const std::vector<std::string>& arguments) {
    Filter filter = Filter::cards;
    // Tested in this order, so with both switches given the folders win.
    if (std::find(arguments.begin(), arguments.end(), "--demo-cardhealth-drone") != arguments.end())
        filter = Filter::drone;
    if (std::find(arguments.begin(), arguments.end(), "--demo-cardhealth-folders") != arguments.end())
        filter = Filter::folders;
    return filter;
}

CardHealthModel::CardHealthModel(CardHealthDB& db, MainQueue& queue, Filter filter)
    : db_(db), queue_(queue), filter_(filter), worker_(queue, "card-health") {}

// The worker, last member, goes first: it waits for a reload that is running.
CardHealthModel::~CardHealthModel() = default;

void CardHealthModel::setFilter(Filter filter) {
    const auto notice = changed_.notice();
    filter_ = filter;
    reload();
}

void CardHealthModel::setSearch(const std::string& text) {
    const auto notice = changed_.notice();
    search_ = text;
}

void CardHealthModel::setShowAll(bool on) {
    const auto notice = changed_.notice();
    showAll_ = on;
}

bool CardHealthModel::select(std::int64_t cardID) {
    const auto it = std::find_if(items_.begin(), items_.end(), [cardID](const Item& i) { return i.card.id == cardID; });
    if (it == items_.end()) return false;
    const auto notice = changed_.notice();
    // Another card's detail is dropped at once, while selecting the same card again keeps the old
    // detail until the new reading arrives.
    if (!selected_ || selected_->card.id != cardID) detail_.reset();
    selected_ = *it;
    readDetail();
    return true;
}

void CardHealthModel::readDetail() {
    if (!selected_) return;
    const std::uint64_t generation = ++detailGeneration_;
    // The id is copied in, so the worker does not look at the model's selection, which may change
    // meanwhile.
    worker_.run<Detail>(
        [&db = db_, id = selected_->card.id](std::stop_token) {
            Detail d;
            d.cardID = id;
            d.sessions = db.sessions(id);
            d.names = db.names(id);
            d.smart = db.smartHistory(id);
            d.mergeable = !db.mergeCandidates(id).empty();
            return d;
        },
        [this, generation](Detail d) {
            // Only the newest reading, and only for the card still selected.
            if (generation != detailGeneration_ || !selected_ || selected_->card.id != d.cardID) return;
            const auto notice = changed_.notice();
            detail_ = std::move(d);
            ++detailsRead_;
        });
}

void CardHealthModel::deselect() {
    // Closing a sheet that is already closed changes nothing and tells no one:
    // the window closes a sheet while it draws.
    if (!selected_) return;
    const auto notice = changed_.notice();
    selected_.reset();
    detail_.reset();
}

Result<void> CardHealthModel::setKind(std::int64_t cardID, const std::optional<std::string>& kind) {
    // Reloads whether or not the edit was stored, so the list shows what the database holds.
    Result<void> stored = db_.setKind(cardID, kind);
    reload();
    return stored;
}

Result<void> CardHealthModel::setBrand(std::int64_t cardID, const std::string& brand) {
    Result<void> stored = db_.setBrand(cardID, brand);
    reload();
    return stored;
}

Result<void> CardHealthModel::forget(std::int64_t cardID) {
    Result<void> forgotten = db_.forget(cardID);
    // A failed forget starts no read; the caller only gets the error.
    if (forgotten) reload();
    return forgotten;
}

Result<void> CardHealthModel::setNote(std::int64_t cardID, const std::string& text, bool stopped, bool hyperlapse,
                                      const std::string& now) {
    return db_.setNote(cardID, text, stopped, hyperlapse, now);
}

// Starts no reload: the merged cards stay in items_ until the next one.
Result<std::int64_t> CardHealthModel::mergeCards(const std::vector<std::int64_t>& ids, std::int64_t into) {
    return db_.mergeCards(ids, into);
}

void CardHealthModel::reload() { read(false); }

void CardHealthModel::runEnded() {
    if (generation_ == 0) return;  // never read: nothing shown to bring up to date
    read(true);
}

void CardHealthModel::read(bool afterRecords) {
    // Raising the number here makes every read still under way stale; publish compares against it.
    const std::uint64_t generation = ++generation_;
    const auto wanted = kinds(filter_);
    // 5,184,000 seconds are 60 days. Worked out here, on the calling thread, because now_ may be
    // replaced while the worker runs.
    const auto cutoff = (now_ ? now_() : queue_.now()) - std::chrono::seconds(folderCutoffSec);
    // Reads run one after another: one asked after this one reads after the
    // records this one waited for, too.
    worker_.run<std::vector<Item>>(
        [&db = db_, wanted, cutoff, afterRecords](std::stop_token stop) {
            std::vector<Item> items;
            if (afterRecords && !awaitCardRecords(db, stop)) return items;  // the model goes: never delivered
            for (CardRecord& card : db.cards(wanted)) {
                if (card.kind == "folder") {
                    // The last ingest decides when there is one; lastSeen stands in only for a
                    // folder never ingested. An ingest text that does not parse keeps the folder,
                    // without a look at lastSeen.
                    const auto when = CardDates::parse(card.lastIngest ? *card.lastIngest : card.lastSeen);
                    if (when && *when < cutoff) continue;  // unreadable counts as the far future
                }
                // The verdict is taken before the record is moved into the item.
                CardHealth::Verdict verdict = db.health(card);
                items.push_back(Item{std::move(card), verdict.level, std::move(verdict.why)});
            }
            return items;
        },
        [this, generation](std::vector<Item> items) { publish(generation, std::move(items)); });
}

void CardHealthModel::publish(std::uint64_t generation, std::vector<Item> items) {
    if (generation != generation_) return;  // a newer reload is on its way
    items_ = std::move(items);
    ++published_;
    // The selection is a copy of an item, so it is looked up again by id in the new list. A card
    // that is gone, forgotten or filtered out, loses the selection and its detail; one that stayed
    // gets its new record and a fresh detail reading.
    if (selected_) {
        const std::int64_t id = selected_->card.id;
        const auto it = std::find_if(items_.begin(), items_.end(), [id](const Item& i) { return i.card.id == id; });
        if (it == items_.end()) {
            selected_.reset();
            detail_.reset();
        } else {
            selected_ = *it;
            readDetail();
        }
    }
    // Told last, when list and selection agree again.
    changed_.notify();
}

std::vector<CardHealthModel::Item> CardHealthModel::visible() const {
    // Lowered and trimmed once for all items; a search of blanks only is empty and lists
    // everything.
    const std::string query = ASCII::lowercased(ASCII::trimmed(search_));
    if (query.empty()) return items_;
    std::vector<Item> out;
    for (const Item& item : items_) {
        const CardRecord& c = item.card;
        // With an identity key that starts with "nvme:" the vendor comes from the product name,
        // otherwise from the maker id. It is worked out here so that a search can match it too.
        const std::string vendor = c.identityKey.rfind("nvme:", 0) == 0 ? CardVendors::nvmeBrand(c.productName)
                                                                         : CardVendors::name(c.mfrID);
        if (contains(c.label, query) || contains(c.productName, query) || contains(vendor, query) ||
            contains(c.brand, query) || contains(c.serial, query) || contains(c.identityKey, query))
            out.push_back(item);
    }
    return out;
}

}  // namespace ferrow
