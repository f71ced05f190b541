/*
 * Exercises the card list model, its date helpers and the view's text and layout functions against
 * a real database, in memory or in a temporary folder. A reload reads in the background and posts
 * its result to the main queue, so a test starts a reload, runs the queue until the published
 * count rises, and then reads the items. Cards written to the database show up in the model after
 * the next reload. Where the order of two results matters, a test steps the queue by hand or holds
 * up a job on the database's own queue. The view functions take plain values and need no window.
 */
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include "app/base/VirtualQueue.hpp"
#include "app/models/CardDates.hpp"
#include "app/models/CardHealthModel.hpp"
#include "app/views/toolwindows/CardHealthView.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/Clock.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;

namespace {

// Whole seconds and a literal Z are the form CardDates::parse accepts; a fraction of a second
// would make it reject the string.
std::string iso(std::chrono::system_clock::time_point t) {
    return Clock::format("yyyy-MM-dd'T'HH:mm:ss'Z'", Clock::Zone::utc, t);
}

// A card-health database in memory, filled through its own API, and a
// model over it on a main queue the test runs.
struct Cards {
    std::shared_ptr<CardHealthDB> db = CardHealthDB::inMemory();
    test::VirtualQueue queue;
    // Declared last so that it is destroyed first: it is built over the database and the queue
    // above.
    std::unique_ptr<CardHealthModel> model;

    // Without `ingested` the card has no session and counts as never ingested. Without `mfr` no
    // hardware info is passed, and `serial` is then ignored. With `mfr`, an empty serial falls
    // back to the label, so cards with different labels get different serials.
    std::int64_t card(const std::string& label, const std::string& kind, const std::string& seen,
                      std::optional<std::string> ingested = std::nullopt, std::optional<std::int64_t> mfr = std::nullopt,
                      const std::string& serial = "") {
        std::optional<CardHardwareInfo> hw;
        if (mfr) {
            hw = CardHardwareInfo{};
            hw->mfrID = mfr;
            hw->serial = serial.empty() ? label : serial;
            hw->productName = "PRD" + label.substr(0, 2);
            hw->mfgDate = "2023-04";
        }
        const auto id = db->upsertCard(hw, label, "UUID-" + label, 64'000'000'000, kind, seen, true);
        if (ingested) {
            CardIngest s;
            // One instant serves as start and end: the tests using this helper care when a card
            // was ingested, not for how long.
            s.started = s.ended = *ingested;
            s.outcome = "success";
            db->record(s, id);
        }
        return id;
    }
    // Replaces an earlier model, so a reference from a previous call dangles after the next one.
    CardHealthModel& open(CardHealthModel::Filter filter = CardHealthModel::Filter::cards) {
        model = std::make_unique<CardHealthModel>(*db, queue, filter);
        model->reload();  // as the window does when it shows
        settle();
        return *model;
    }
    // Waits for every reload started so far to publish.
    void settle() {
        // The count is taken before the queue runs, so a result already posted but not yet run
        // still counts as a rise. One rise is enough for several reloads, because only the newest
        // publishes. Call it after something that reloads; with nothing pending it waits until it
        // times out.
        const int before = model->published();
        // A failed ASSERT leaves this helper but not the test that called it, which goes on with
        // the failure recorded.
        ASSERT_TRUE(test::eventually([&] {
            queue.runReady();
            return model->published() > before;
        }));
    }
    // Keeps the order of the items, so comparing labels checks the sorting as well as the
    // filtering.
    std::vector<std::string> labels(const std::vector<CardHealthModel::Item>& items) const {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.card.label);
        return out;
    }
    // The clock of the queue the model is given; ages built from it do not depend on when the test
    // runs.
    std::chrono::system_clock::time_point now() { return queue.now(); }
};

TEST(CardDates, DurationsAndStrictDates) {
    // From an hour up the seconds are dropped, and hours do not roll over into days: 90061 is 25 ×
    // 3600 + 61, hence "25h 01m".
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {{-5, "-5s"}, {0, "0s"}, {59, "59s"}, {60, "1m 00s"}, {245, "4m 05s"}, {3599, "59m 59s"},
                 {3600, "1h 00m"}, {3661, "1h 01m"}, {90061, "25h 01m"}};
    for (const Case& c : cases) EXPECT_EQ(CardDates::duration(c.seconds), c.text) << c.seconds;

    const auto base = CardDates::parse("2026-06-12T14:30:00Z");
    ASSERT_TRUE(base);
    // The offset is taken off to reach UTC: 16:30 less two hours and 09:30 plus five hours are
    // both 14:30.
    EXPECT_EQ(CardDates::parse("2026-06-12T16:30:00+02:00"), base);
    EXPECT_EQ(CardDates::parse("2026-06-12T09:30:00-05:00"), base);
    // Rejected in turn: no zone, a fraction, a space for the T, no time, month 13, and 30
    // February. The last two are well formed, so the parser has to check the calendar and not roll
    // over into the next month.
    for (const char* bad : {"2026-06-12T14:30:00", "2026-06-12T14:30:00.250Z", "2026-06-12 14:30:00Z",
                            "2026-06-12", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "garbage", ""})
        EXPECT_FALSE(CardDates::parse(bad)) << bad;

    // A missing date and one that does not parse give the same text, here and in ago() below, so
    // callers need not tell them apart.
    EXPECT_EQ(CardDates::stamp(std::nullopt), "—");
    EXPECT_EQ(CardDates::stamp(std::string("2026-06-12T14:30:00")), "—");
    EXPECT_EQ(CardDates::ago(std::nullopt, *base), "never ingested");
    EXPECT_EQ(CardDates::ago(std::string("yesterday"), *base), "never ingested");
    EXPECT_EQ(CardDates::ago(std::string("2026-06-09T14:30:00Z"), *base), "3 days ago");
    EXPECT_EQ(CardDates::ago(std::string("2026-06-12T13:30:00Z"), *base), "1 hour ago");
    EXPECT_EQ(CardDates::ago(std::string("2026-06-12T14:32:00Z"), *base), "in 2 minutes");
}

// Folders drop out 60 days after their last ingest, or after they were last seen if never
// ingested. The other kinds are given recent dates here.
TEST(CardHealthModel, FiltersAndTheSixtyDayFolderCutOff) {
    Cards c;
    const auto day = std::chrono::hours(24);
    const std::string recent = iso(c.now() - 2 * day);
    c.card("SDCARD", "sd", recent, recent);
    c.card("OSMO", "tf_osmo", recent, iso(c.now() - 3 * day));
    c.card("MYSTERY", "unknown", recent);
    c.card("DRONE", "onboard", recent, iso(c.now() - 4 * day));
    // This card and the next have their two dates on opposite sides of the limit. F59 was seen 70
    // days ago but ingested 59 days ago and stays; F61 was seen two days ago but ingested 61 days
    // ago and goes. The ingest date decides when there is one.
    c.card("F59", "folder", iso(c.now() - 70 * day), iso(c.now() - 59 * day));
    c.card("F61", "folder", recent, iso(c.now() - 61 * day));
    c.card("FSEEN", "folder", iso(c.now() - 10 * day));        // never ingested: judged by last seen
    c.card("FOLD", "folder", iso(c.now() - 80 * day));         // never ingested, seen long ago
    c.card("FBAD", "folder", "sometime");                       // unparseable: stays

    using F = CardHealthModel::Filter;
    auto& m = c.open();
    // A card of unknown kind is listed among the cards, not hidden; onboard storage and folders
    // are left out.
    EXPECT_EQ(c.labels(m.items()), (std::vector<std::string>{"SDCARD", "OSMO", "MYSTERY"}));
    m.setFilter(F::drone);
    c.settle();
    EXPECT_EQ(c.labels(m.items()), (std::vector<std::string>{"DRONE"}));
    m.setFilter(F::folders);
    c.settle();
    EXPECT_EQ(c.labels(m.items()), (std::vector<std::string>{"F59", "FBAD", "FSEEN"}));
    m.setFilter(F::all);
    c.settle();
    // The cut-off holds under this filter too: F61 and FOLD are missing. Ingested cards come
    // first, newest first. The rest fit a descending comparison of last seen as text: "sometime"
    // sorts above a year's digits, then MYSTERY at two days, then FSEEN at ten.
    EXPECT_EQ(c.labels(m.items()),
              (std::vector<std::string>{"SDCARD", "OSMO", "DRONE", "F59", "FBAD", "MYSTERY", "FSEEN"}));

    EXPECT_EQ(CardHealthModel::initialFilter({"ferrow", "--demo-cardhealth-drone"}), F::drone);
    // With both flags given, folders wins over drone. The flags are found with or without a
    // program name in front.
    EXPECT_EQ(CardHealthModel::initialFilter({"--demo-cardhealth-drone", "--demo-cardhealth-folders"}), F::folders);
    EXPECT_EQ(CardHealthModel::initialFilter({}), F::cards);
}

TEST(CardHealthModel, SearchFindsVendorsWithoutReloading) {
    Cards c;
    const std::string t = iso(c.now());
    c.card("WORK", "sd", t, t, 3, "11");      // SanDisk by its manufacturer ID
    c.card("BACKUP", "sd", t, t, 27, "22");   // Samsung
    c.card("PLAIN", "sd", t, t);              // no ID: "Unknown maker"
    auto& m = c.open();
    const int published = m.published();
    // The search ignores case and surrounding spaces. "sandisk" is nowhere in the label, so the
    // match comes from the maker's name, looked up from manufacturer ID 3.
    m.setSearch("  SANDISK ");
    EXPECT_EQ(c.labels(m.visible()), (std::vector<std::string>{"WORK"}));
    m.setSearch("maker");
    EXPECT_EQ(c.labels(m.visible()), (std::vector<std::string>{"PLAIN"}));
    m.setSearch("backup");
    EXPECT_EQ(c.labels(m.visible()), (std::vector<std::string>{"BACKUP"}));
    m.setSearch("nothing like it");
    EXPECT_TRUE(m.visible().empty());
    // Lets a result the searches might have posted publish before the counts are compared.
    c.queue.runReady();
    EXPECT_EQ(m.published(), published) << "a search does not reload";
    // The filter is already `cards`: setting the same value still starts a reload.
    m.setFilter(CardHealthModel::Filter::cards);
    c.settle();
    EXPECT_EQ(m.published(), published + 1) << "a filter change does";
}

// The detail sheet's history is read off the main thread: nothing when the
// card is selected, the card's sessions once the reading arrives, read
// again with every reload, and gone with the selection.
TEST(CardHealthModel, TheSelectedCardsHistoryIsReadInTheBackground) {
    Cards c;
    const std::string t = iso(c.now());
    const auto a = c.card("ALPHA", "sd", t, t);
    auto& m = c.open();
    ASSERT_TRUE(m.select(a));
    EXPECT_FALSE(m.detail()) << "the selection does not read the database where it is made";
    // Waits for the detail itself, since settle() watches the list's count.
    ASSERT_TRUE(test::eventually([&] {
        c.queue.runReady();
        return m.detail().has_value();
    }));
    EXPECT_EQ(m.detail()->cardID, a);
    EXPECT_EQ(m.detail()->sessions.size(), 1u);
    // The old detail is still there during a reload, so has_value() would be true at once; a rise
    // in this count proves a new reading.
    const int read = m.detailsRead();
    m.reload();
    EXPECT_TRUE(test::eventually([&] {
        c.queue.runReady();
        return m.detailsRead() > read;
    })) << "a reload reads the open card's history again";
    m.deselect();
    // The queue has not run since the deselect: the detail is cleared at once.
    EXPECT_FALSE(m.detail());
}

TEST(CardHealthModel, ForgettingClosesTheSelectionAndOnlyTheNewestReloadPublishes) {
    Cards c;
    const std::string t = iso(c.now());
    const auto a = c.card("ALPHA", "sd", t, t);
    c.card("BETA", "sd", t, t);
    auto& m = c.open();
    ASSERT_FALSE(m.items().empty());
    // Relies on ALPHA heading the list: the note below goes onto `a` and is then looked for on the
    // selected card.
    ASSERT_TRUE(m.select(m.items().front().card.id));
    ASSERT_TRUE(c.db->setNote(a, "bent", true, false, t));
    m.reload();
    c.settle();
    // The selection outlives a reload as long as its card is still in the new list, and takes over
    // the new record.
    ASSERT_TRUE(m.selected());
    EXPECT_EQ(m.selected()->card.noteText, "bent") << "the sheet follows the new record";
    EXPECT_EQ(m.selected()->level, CardHealthLevel::yellow);

    // A reload that started before the forget finishes after a newer one
    // began: only the newest publishes, so the card does not come back.
    m.reload();  // older
    c.db->settle();
    ASSERT_TRUE(c.db->forget(a));
    m.reload();  // newer
    c.settle();
    EXPECT_FALSE(m.selected()) << "the selected card is gone: the sheet closes";
    EXPECT_EQ(c.labels(m.items()), (std::vector<std::string>{"BETA"}));
    // Runs the queue once more after the newer result, so that a late older one would show up as
    // ALPHA returning.
    c.queue.runReady();
    EXPECT_EQ(c.labels(m.items()), (std::vector<std::string>{"BETA"}));
}

// A main queue the test runs one posted job at a time.
class StepQueue : public MainQueue {
public:
    // The database's thread may post while the test thread polls waiting(), so each access to
    // `jobs_` holds the lock.
    void post(std::function<void()> work) override {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(work));
    }
    // Delayed work is dropped, so nothing on a timer can add to the jobs a test counts.
    void after(double, std::function<void()>) override {}
    TimePoint now() const override { return std::chrono::system_clock::from_time_t(1'800'000'000); }
    std::size_t waiting() {
        std::lock_guard<std::mutex> guard(lock_);
        return jobs_.size();
    }
    // Needs a waiting job, as front() on an empty deque is undefined; callers check waiting()
    // first.
    void runOne() {
        std::function<void()> job;
        {
            // The lock is released before the job runs. A job that posts would otherwise lock the
            // same mutex twice on one thread, which std::mutex does not allow.
            std::lock_guard<std::mutex> guard(lock_);
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }

private:
    std::mutex lock_;
    std::deque<std::function<void()>> jobs_;
};

TEST(CardHealthModel, AnOlderReloadFinishingLateDoesNotPublish) {
    auto db = CardHealthDB::inMemory();
    const std::string t = iso(std::chrono::system_clock::from_time_t(1'800'000'000));
    const auto gone = db->upsertCard(std::nullopt, "GONE", "U-1", 0, "sd", t, true);
    db->upsertCard(std::nullopt, "KEPT", "U-2", 0, "sd", t, true);
    StepQueue queue;
    CardHealthModel model(*db, queue);
    model.reload();  // reads both cards
    // One waiting job means the first read is complete and its result is held back, so the forget
    // below cannot affect what it contains.
    ASSERT_TRUE(test::eventually([&] { return queue.waiting() == 1; }));
    ASSERT_TRUE(db->forget(gone));
    model.reload();
    ASSERT_TRUE(test::eventually([&] { return queue.waiting() == 2; }));
    queue.runOne();  // the first reload's result, which still lists the forgotten card
    // A superseded result is dropped whole: neither the count nor the items change, even though
    // nothing has been published yet.
    EXPECT_EQ(model.published(), 0);
    EXPECT_TRUE(model.items().empty());
    queue.runOne();
    ASSERT_EQ(model.items().size(), 1u);
    EXPECT_EQ(model.items().front().card.label, "KEPT");
}

// What a run records of its card as it ends: the card and its session, in
// one transaction.
void recordRunOf(CardHealthDB& db, const std::string& label, std::chrono::system_clock::time_point when) {
    const std::string at = iso(when);
    // A list read between the two writes would show the card without its ingest; the transaction
    // makes both appear together.
    db.sql().transaction([&] {
        const std::int64_t card = db.upsertCard(std::nullopt, label, "UUID-" + label, 64'000'000'000, "sd", at, false);
        CardIngest session;
        session.started = session.ended = at;
        session.outcome = "success";
        session.label = label;
        db.record(session, card);
    });
}

// A run records its card on the database's own queue as it ends (after the
// card's hardware facts come in), while the app hears of the end at once.
// The list, once read, is read again after that record is written, and the
// window is told: what it shows changes with no timer running.
TEST(CardHealthModel, ARunsEndIsReadOnceItsRecordIsWritten) {
    // Declared before the database, so the folder outlives this reference to it.
    test::TempFolder folder;
    const std::shared_ptr<CardHealthDB> db = CardHealthDB::open((folder / "cards.sqlite").string()).db;
    ASSERT_NE(db, nullptr);
    test::VirtualQueue queue;
    recordRunOf(*db, "OLDER", queue.now() - std::chrono::hours(24));
    CardHealthModel model(*db, queue);
    // `count` is a total since the model was made, not a rise. The default wait is for results
    // that must come; the 0.3 seconds used below are for checking that none does.
    const auto published = [&](int count, double seconds = 60) {
        return test::eventually(
            [&] {
                queue.runReady();
                return model.published() >= count;
            },
            seconds);
    };
    // Puts together what the window would show, by passing the model's state through the view's
    // own functions.
    const auto shows = [&] {
        const std::vector<CardHealthModel::Item> visible = model.visible();
        std::string text = CardHealthView::countText(visible.size());
        for (std::size_t i = 0; i < CardHealthView::tileCount(visible.size(), model.showAll()); ++i)
            text += " | " + visible[i].card.label;
        return text;
    };

    // Never read (the window never opened): a run's end reads nothing.
    model.runEnded();
    EXPECT_FALSE(published(1, 0.3));
    model.reload();
    ASSERT_TRUE(published(1));
    EXPECT_EQ(shows(), "1 item · newest ingest first | OLDER");

    std::promise<void> factsIn;
    // A shared_future can be copied into the job below; a plain future could only be moved.
    const std::shared_future<void> facts = factsIn.get_future().share();
    // Holds up the database's queue until the promise is kept, as a run still waiting for its
    // hardware facts would. The job captures a raw pointer and so does not keep the database
    // alive; the test's `db` does. The time is read here, on the test's thread, not when the job
    // runs.
    db->later([db = db.get(), facts, when = queue.now()] {
        facts.wait();
        recordRunOf(*db, "NEWER", when);
    });
    int notices = 0;
    const Changed::Listening listening = model.changes().listen([&] { ++notices; });
    // The end is announced while the job above still blocks the queue. The second read has to line
    // up behind it, so the count stays at 1 until the promise is kept and then reaches 2.
    model.runEnded();
    EXPECT_FALSE(published(2, 0.3)) << "read before the run's record was written";
    // The check above is an EXPECT, so the test gets here and releases the blocked job even if it
    // failed.
    factsIn.set_value();
    ASSERT_TRUE(published(2));
    EXPECT_EQ(shows(), "2 items · newest ingest first | NEWER | OLDER");
    EXPECT_GE(notices, 1) << "the window is told";
}

TEST(CardHealthView, CountGridAndOlderCards) {
    EXPECT_EQ(CardHealthView::countText(1), "1 item · newest ingest first");
    EXPECT_EQ(CardHealthView::countText(26), "26 items · newest ingest first");
    // The list holds 25 tiles before the button appears: at exactly 25 there is none, at 26 it
    // offers the one left over.
    EXPECT_FALSE(CardHealthView::olderButton(25, false));
    EXPECT_EQ(CardHealthView::olderButton(26, false), "Older Cards (1 more)");
    EXPECT_EQ(CardHealthView::olderButton(26, true), "Recent Cards Only");
    EXPECT_EQ(CardHealthView::tileCount(26, false), 25u);
    EXPECT_EQ(CardHealthView::tileCount(26, true), 26u);
    EXPECT_EQ(CardHealthView::tileWidth(400), 90);
    EXPECT_EQ(CardHealthView::tileWidth(600), 101);
    EXPECT_EQ(CardHealthView::tileWidth(1200), 170);

    CardHealthModel::Item item;
    item.why = "Healthy.";
    item.card.identityKey = "cid:03-11-2301-SD";
    EXPECT_EQ(CardHealthView::tileTooltip(item), "Healthy.");
    // A key starting with "label:" means the card was known by its name alone, so the tooltip adds
    // the caution; a "cid:" key gives just the reason.
    item.card.identityKey = "label:work";
    EXPECT_EQ(CardHealthView::tileTooltip(item),
              "Healthy. Type and size are taken from the card’s name; read the card in the computer’s own SD slot to verify.");
}

TEST(CardHealthView, DetailSheet) {
    CardHealthView::DetailInput in;
    // A reference into `in`, so later changes to `card` reach the next detail() call. The sessions
    // are copied into `in` and have to be assigned again after a change.
    CardRecord& card = in.item.card;
    card.label = "";
    card.kind = "tf_osmo";
    card.kindLocked = true;
    card.identityKey = "label:x";
    card.capacityBytes = 0;
    in.item.level = CardHealthLevel::red;
    in.item.why = "Two failures.";
    CardIngest older, newer;
    older.started = "2026-06-01T10:00:00Z";
    older.elapsedSec = 61;
    older.pass1Mbps = 80;
    // A negative count stands for unknown and shows as a dash, not as a number.
    older.videos = -1;
    older.outcome = "success";
    older.pass2Clean = false;
    newer = older;
    newer.started = "2026-06-02T10:00:00Z";
    newer.pass1Mbps.reset();
    newer.videos = 12;
    newer.photos = 3;
    newer.bytes = 1'500'000'000;
    newer.outcome = "failure";
    newer.pass2Clean.reset();
    // Sessions go in newest first and the table keeps that order; the speeds come out oldest
    // first, as the chart reads from left to right.
    in.sessions = {newer, older};
    in.names = {{"OSMO", "", "2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z"}};

    auto d = CardHealthView::detail(in);
    EXPECT_EQ(d.title, "(no name)");
    EXPECT_EQ(d.whyColour, Theme::system::red);
    EXPECT_EQ(d.sourceColour, Theme::system::orange);
    EXPECT_EQ(d.typeChoice, "tf_drone") << "a locked tf_osmo shows as TF / microSD";
    ASSERT_FALSE(d.facts.empty());
    // Facts are found by position: 0 is the maker, 1 the product, 4 the capacity, 5 the S.M.A.R.T.
    // state. A row added in front shifts these checks.
    EXPECT_EQ(d.facts[0], (CardHealthView::Fact{"Maker", "not readable through this reader"}));
    EXPECT_EQ(d.facts[4], (CardHealthView::Fact{"Capacity", "—"}));
    EXPECT_EQ(d.facts[5], (CardHealthView::Fact{"S.M.A.R.T.", "n/a"}));
    EXPECT_TRUE(d.names.empty()) << "one name without a volume id";
    EXPECT_EQ(d.speeds, std::vector<double>{80}) << "one speed: no chart";
    EXPECT_EQ(d.sessionsTitle, "Sessions (2)");
    ASSERT_EQ(d.sessions.size(), 2u);
    // The cells are start, duration, videos, photos, size, speed and result. Sizes are decimal, so
    // 1,500,000,000 bytes is 1.5 GB; the speed was reset and gives a dash.
    EXPECT_EQ(d.sessions[0].cells, (std::vector<std::string>{CardDates::stamp(newer.started), "1m 01s", "12", "3",
                                                              "1.5 GB", "—", "failure"}));
    EXPECT_FALSE(d.sessions[0].resultPlain);
    EXPECT_EQ(d.sessions[1].cells[2], "—");
    EXPECT_EQ(d.sessions[1].cells[5], "80.0");
    EXPECT_EQ(d.sessions[1].cells[6], "success · mismatch");
    // The result stays plain for a successful session even though its text mentions the mismatch.
    EXPECT_TRUE(d.sessions[1].resultPlain);

    // The card is still locked to a kind, but a choice made in the sheet comes before it: "auto"
    // is shown and nothing is overridden.
    in.typeChoice = "auto";
    card.kind = "folder";
    card.capacityBytes = 31'900'000'000;
    card.identityKey = "cid:1";
    card.mfrID = 3;
    card.productName = "SN64G";
    card.revision = "8.0";
    in.names.push_back({"OSMO 2", "UUID-2", "2026-03-01T00:00:00Z", "2026-03-02T00:00:00Z"});
    newer.pass1Mbps = 90;
    in.sessions = {newer, older};
    d = CardHealthView::detail(in);
    EXPECT_FALSE(d.overrides);
    EXPECT_EQ(d.typeChoice, "auto");
    EXPECT_EQ(d.facts[0].value, "SanDisk");
    EXPECT_EQ(d.facts[1].value, "SN64G rev 8.0");
    // The size as sold comes first, with the measured one in brackets.
    EXPECT_EQ(d.facts[4].value, "32 GB (31.9 GB)");
    ASSERT_EQ(d.names.size(), 2u);
    // The date shown is the first of the name's two, in January, not the later one in February.
    EXPECT_EQ(d.names[0], "OSMO  ·  no volume id  ·  " + CardDates::stamp(std::string("2026-01-01T00:00:00Z")));
    EXPECT_EQ(d.speeds, (std::vector<double>{80, 90})) << "oldest first";

    CardRecord branded;
    branded.brand = "Sony";
    // The typed brand is trimmed before it is compared, so spaces alone do not count as a change.
    EXPECT_FALSE(CardHealthView::brandSaveEnabled("  Sony ", branded));
    EXPECT_TRUE(CardHealthView::brandSaveEnabled("Lexar", branded));

    // Equal values lie flat along the bottom; rising values end at the top.
    const auto flat = CardHealthView::sparkline({5, 5, 5}, 100, 44);
    // Points are spread evenly over the width, 50 apart for three over 100. Y grows downwards, so
    // 44 is the bottom. Equal values have a range of zero and need their own case, as scaling
    // would divide by it.
    EXPECT_EQ(flat, (std::vector<std::pair<double, double>>{{0, 44}, {50, 44}, {100, 44}}));
    const auto rising = CardHealthView::sparkline({10, 20}, 100, 44);
    EXPECT_EQ(rising, (std::vector<std::pair<double, double>>{{0, 44}, {100, 0}}));
}

TEST(CardHealthView, NotesAndMergeSheet) {
    CardRecord card;
    EXPECT_EQ(CardHealthView::ledgerTooltip(card), "Add a note about this card");
    // This flag alone counts as notes, without any text.
    card.flagHyperlapse = true;
    EXPECT_EQ(CardHealthView::ledgerTooltip(card), "Your notes on this card");

    // An empty list keeps the height of one row. Ten rows give 300, not 10 × 40, so the height
    // stops growing with the rows.
    EXPECT_EQ(CardHealthView::mergeListHeight(1), 40);
    EXPECT_EQ(CardHealthView::mergeListHeight(0), 40);
    EXPECT_EQ(CardHealthView::mergeListHeight(10), 300);
    EXPECT_EQ(CardHealthView::mergeButton(0), "Merge 0 into this card");
    CardRecord other;
    other.capacityBytes = 31'900'000'000;
    other.sessions = 1;
    other.identityKey = "nvme:x";
    // An "nvme:" key counts as verified, while the "label:" key below is marked as taken from the
    // name.
    EXPECT_EQ(CardHealthView::candidate(other), (CardHealthView::Candidate{"(no name)", "32 GB", "1 session", "verified", true}));
    other.capacityBytes = 0;
    other.sessions = 2;
    other.identityKey = "label:a";
    other.label = "A";
    EXPECT_EQ(CardHealthView::candidate(other), (CardHealthView::Candidate{"A", "no size", "2 sessions", "from the name", false}));
}

}  // namespace

// The window draws again only when told: an action that changes what it
// shows without telling leaves a stale window. The notice comes from the
// action itself, before any reload it starts has published.
TEST(CardHealthModel, EveryActionTellsTheWindowAndChangesWhatItShows) {
    using Model = CardHealthModel;
    // One more card than the window lists before "Older Cards".
    Cards c;
    const std::string t = iso(c.now());
    // The loop includes `recentCount` itself and so adds one card too many for the short list;
    // without it setShowAll would change nothing visible. Only one label contains "first", so that
    // search narrows the list.
    for (std::size_t i = 0; i <= Model::recentCount; ++i) c.card(i == 0 ? "FIRST" : "SD" + std::to_string(i), "sd", t, t);
    c.card("DRONE", "onboard", t, t);
    Model& m = c.open();
    ASSERT_FALSE(m.items().empty());
    const std::int64_t first = m.items().front().card.id;

    // Includes the filter's name and the search text, so a new filter shows up at once, before its
    // reload has published.
    const auto shows = [&] {
        const std::vector<Model::Item> visible = m.visible();
        std::string text = std::string(Model::label(m.filter())) + "|" + m.search() + "|" +
                           CardHealthView::countText(visible.size()) + "|" +
                           std::to_string(CardHealthView::tileCount(visible.size(), m.showAll())) + "|" +
                           CardHealthView::olderButton(visible.size(), m.showAll()).value_or("");
        if (m.selected()) text += "|" + m.selected()->card.label;
        return text;
    };
    struct Case {
        const char* name;
        // Brings about the opposite state for actions that would otherwise change nothing, such as
        // deselect with no selection. Null where the opening state will do.
        std::function<void()> before;
        std::function<void()> action;
    } cases[] = {
        {"setSearch", nullptr, [&] { m.setSearch("first"); }},
        {"setShowAll on", nullptr, [&] { m.setShowAll(true); }},
        {"setShowAll off", [&] { m.setShowAll(true); }, [&] { m.setShowAll(false); }},
        {"select", nullptr, [&] { ASSERT_TRUE(m.select(first)); }},
        {"deselect", [&] { ASSERT_TRUE(m.select(first)); }, [&] { m.deselect(); }},
        {"setFilter", nullptr, [&] { m.setFilter(Model::Filter::drone); }},
    };
    for (const Case& k : cases) {
        // Each case starts from the window as it opens.
        m.setSearch("");
        // The cases share one model, so what the previous one left behind is undone here.
        m.setShowAll(false);
        m.deselect();
        m.setFilter(Model::Filter::cards);
        if (k.before) k.before();
        m.reload();
        // Publishes the reloads started by the reset before the listener is attached, so that the
        // notices counted come from the action.
        c.settle();
        const std::string was = shows();
        int notices = 0;
        const Changed::Listening listening = m.changes().listen([&] { ++notices; });
        k.action();
        EXPECT_GE(notices, 1) << k.name;
        EXPECT_NE(shows(), was) << k.name;
    }
}
