// The live status panel's rows, from a model with its own preferences and
// support folder: which rows show, their texts and colours, the two rows
// measured on disk and their 15 s cache, and the card-health lookup.

#include <gtest/gtest.h>

#include "app/base/VirtualQueue.hpp"
#include "app/views/mainwindow/StatusPanel.hpp"
#include "app/owner/AppModel.hpp"
#include "platform/ActiveLanes.hpp"
#include "support/TempFolder.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"

namespace ferrow {
namespace {

using test::VirtualQueue;
using C = LocalCopy::HUDColor;

struct Panel {
    test::TempFolder home;
    VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    AppModel model{queue, true};

    Panel() {
        model.lanes().useNumbers(&numbers);
        model.usePaths({.support = home.path()});
        model.prefs().use(JSONFileStore(home.path() / "prefs.json"));
    }
    void set(const std::string& key, JSONValue value) {
        ASSERT_TRUE(model.prefs().update([&](JSONObject& o) { o.set(key, value); }));
    }
    void s3Destination() {
        set("upload_method", "s3_custom");
        set("s3", JSONObject{{"endpoint", JSONValue("http://127.0.0.1:9000")}, {"bucket", JSONValue("footage")}});
    }
    // The rows once the two measured on disk and the card's health have
    // come back from the background.
    std::vector<StatusPanel::HUDRow> rows() {
        std::vector<StatusPanel::HUDRow> drawn = StatusPanel::rows(model.lanes(), model.status(), model.panorama(), model.storage(), model.prefs(),
                                 model.paths().support, queue.now());
        const auto busy = [this] { return model.storage().measuring() || model.status().readingCardHealth(); };
        if (!busy()) return drawn;
        EXPECT_TRUE(queue.runUntil([&busy] { return !busy(); }));
        return StatusPanel::rows(model.lanes(), model.status(), model.panorama(), model.storage(), model.prefs(),
                                 model.paths().support, queue.now());
    }
    StatusPanel::HUDRow row(const std::string& id) {
        for (const auto& r : rows())
            if (r.id == id) return r;
        ADD_FAILURE() << "no row " << id;
        return {};
    }
    // A row as one draw shows it, waiting for nothing.
    std::string drawnNow(const std::string& id) {
        for (const auto& r : StatusPanel::rows(model.lanes(), model.status(), model.panorama(), model.storage(),
                                                 model.prefs(), model.paths().support, queue.now()))
            if (r.id == id) return r.text;
        ADD_FAILURE() << "no row " << id;
        return {};
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& r : rows()) out.push_back(r.id);
        return out;
    }
    double unixNow() const { return std::chrono::duration<double>(queue.now().time_since_epoch()).count(); }
};

TEST(StatusPanelRows, WhichRowsShowAndInWhatOrder) {
    Panel p;
    EXPECT_EQ(p.ids(), (std::vector<std::string>{"sources", "method", "lane", "lens", "staging", "local", "health",
                                                 "session", "pilot"}))
        << "no destination, no probe: no endpoint rows";
    EXPECT_EQ(p.row("method").text, "not set");

    // A destination that can be probed shows its rows before the first result.
    p.s3Destination();
    p.model.panorama().seed({{"SET", PanoramaQueue::Phase::queued, "/p/SET"}});
    p.model.status().duplicatesFound(3, 1ULL << 30, true);
    p.model.status().clockChecked({"camera +2 s", true});
    EXPECT_EQ(p.ids(), (std::vector<std::string>{"sources", "path", "nas", "pano", "method", "lane", "lens", "staging",
                                                 "local", "health", "dups", "clock", "session", "pilot"}));
    EXPECT_EQ(p.row("path").text, "—");
    EXPECT_EQ(p.row("nas").text, "checking…");
    EXPECT_EQ(p.row("nas").color, C::gray);
    EXPECT_EQ(p.row("pano").text, "");
    EXPECT_EQ(p.row("method").text, "S3 custom · footage");
    EXPECT_EQ(p.row("method").color, C::blue);
    EXPECT_EQ(p.row("dups").color, C::red);
    EXPECT_EQ(p.row("clock").color, C::green);

    // A probe result alone (the destination was removed since) keeps the rows.
    p.set("upload_method", "unset");
    p.model.status().probed(HUD::NASProbe{p.unixNow(), true, 4.0, "nas.local", 8333, true});
    EXPECT_EQ(p.row("path").text, "nas.local:8333");
    EXPECT_EQ(p.row("nas").text, "no destination yet OK (4 ms)");
}

TEST(StatusPanelRows, ReachFollowsTheProbeAndItsAge) {
    struct Case {
        const char* what;
        bool ok;
        std::optional<double> ms;
        double age;
        std::string text;
        C color;
    };
    const Case cases[] = {
        {"fast", true, 4.0, 1, "S3 · footage OK (4 ms)", C::green},
        {"slow", true, 120.0, 1, "S3 · footage slow (120 ms)", C::yellow},
        {"refused", false, std::nullopt, 1, "S3 · footage UNREACHABLE", C::red},
        {"old", true, 4.0, 31, "stale — probe not updating", C::yellow},
    };
    for (const Case& c : cases) {
        Panel p;
        p.s3Destination();
        p.model.status().probed(HUD::NASProbe{p.unixNow() - c.age, c.ok, c.ms, "127.0.0.1", 9000, false});
        EXPECT_EQ(p.row("nas").text, c.text) << c.what;
        EXPECT_EQ(p.row("nas").color, c.color) << c.what;
        EXPECT_EQ(p.row("path").text, "127.0.0.1:9000") << c.what;
    }
}

TEST(StatusPanelRows, LaneLensSessionAndSources) {
    Panel p;
    EXPECT_EQ(p.row("lane").text, "—");
    EXPECT_EQ(p.row("lens").text, "—");
    EXPECT_EQ(p.row("lens").color, C::gray);
    EXPECT_EQ(p.row("health").text, "—");
    EXPECT_EQ(p.row("session").text, "—");
    EXPECT_EQ(p.row("session").color, C::gray);
    EXPECT_EQ(p.row("sources").text, "idle");
    EXPECT_EQ(p.row("sources").color, C::blue);

    p.model.lanes().start("A", "CARD_A");
    p.model.lanes().amendLane("A", [](LaneState& lane) {
        lane.hudRouting = "per file";
        lane.hudRoutingColor = C::green;
    });
    EXPECT_EQ(p.row("lane").text, "  per file") << "an empty role keeps the two spaces";
    EXPECT_EQ(p.row("lane").color, C::gray);
    p.model.status().identified("fpv", "");
    EXPECT_EQ(p.row("lane").text, "FPV  per file");
    EXPECT_EQ(p.row("lane").color, C::green);

    for (const char* card : {"A", "B", "C"}) p.model.status().runStarted(card);
    EXPECT_EQ(p.row("sources").color, C::yellow);
}

// Four cards with long names: the line offers shorter forms, each with
// fewer names, down to the first card and the count of the others.
TEST(StatusPanelRows, SourcesOfferShorterFormsForManyCards) {
    Panel p;
    EXPECT_TRUE(p.row("sources").shorter.empty()) << "idle needs none";
    for (const char* card : {"TF256_AV2.1", "TF64_A3S.2", "SD128_GFX.3", "CFX512_FX.4"}) p.model.status().runStarted(card);
    const auto row = p.row("sources");
    EXPECT_EQ(row.text, "4 active (TF256_AV2.1, TF64_A3S.2 +2 more)");
    EXPECT_EQ(row.shorter, (std::vector<std::string>{"4 active (TF256_AV2.1 +3 more)"}));
}

// Cards renamed by their runs leave the Sources row when their runs end:
// an idle window lists none, and a running one lists it by its new name.
TEST(StatusPanelRows, RenamedCardsLeaveTheSourcesRowWhenTheirRunsEnd) {
    Panel p;
    for (int i = 1; i <= 3; ++i) {
        p.model.status().runStarted("UNTITLED");
        p.model.status().cardRenamed("UNTITLED", "TF." + std::to_string(i));
        EXPECT_EQ(p.row("sources").text, "1 active (TF." + std::to_string(i) + ")");
        p.model.status().runFinished("UNTITLED");
    }
    EXPECT_EQ(p.row("sources").text, "idle");
}

TEST(StatusPanelRows, TheClockLineIsInWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"DJI Avata2: date_future", "DJI Avata2: dated in the future"},
        {"A: tz_mismatch, clocks_disagree · B: date_implausible",
         "A: time zone differs from this computer's, its own clocks disagree · B: capture year implausible (clock "
         "reset)"},
        {"X: outside_shoot_window, offset_odd", "X: dated outside the shoot window, odd time-zone offset"},
        {"OK — DJI Avata2", "OK — DJI Avata2"},
    };
    for (const auto& [raw, said] : cases) EXPECT_EQ(StatusPanel::clockWords(raw), said) << raw;
    Panel p;
    p.model.status().clockChecked({"DJI Avata2: date_future", false});
    EXPECT_EQ(p.row("clock").text, "DJI Avata2: dated in the future");
}

TEST(StatusPanelRows, CacheRowIsMeasuredAtMostEveryFifteenSeconds) {
    Panel p;
    // A staging folder not made yet is measured at its nearest existing folder.
    p.model.storage().stagingMoved((p.home.path() / "not/made/yet").string());
    const StatusPanel::HUDRow first = p.row("staging");
    EXPECT_NE(first.text.find(" GB free ("), std::string::npos) << first.text;

    // A run that moves its folder is measured afresh at once.
    p.model.storage().stagingMoved("relative/nowhere");
    EXPECT_EQ(p.row("staging").text, "unavailable");
    EXPECT_EQ(p.row("staging").color, C::yellow);

    // A storage area changed behind the model's back shows only once the
    // row is stale or forgotten.
    p.model.storage().stagingRestored();
    p.set("storage_area", (p.home.path() / "area").string());
    const StatusPanel::HUDRow second = p.row("staging");
    EXPECT_NE(second.text.find(" GB free ("), std::string::npos) << second.text;
    p.set("storage_area", "relative/nowhere");
    p.queue.advance(14);
    EXPECT_EQ(p.row("staging").text, second.text);
    p.queue.advance(1.5);
    EXPECT_EQ(p.row("staging").text, "unavailable");
    p.set("storage_area", p.home.path().string());
    EXPECT_EQ(p.row("staging").text, "unavailable");
    p.model.storage().forgetMeasuredRows();  // what a new storage area or a card start does
    EXPECT_NE(p.row("staging").text.find(" GB free ("), std::string::npos);
}

TEST(StatusPanelRows, KeptCopyRow) {
    struct Case {
        const char* what;
        std::optional<bool> enabled;
        bool folder;
        std::string last;
        std::string text;  // a prefix for the free-space texts
        C color;
    };
    const Case cases[] = {
        {"switched off", false, true, "", "Off", C::red},
        {"never set", std::nullopt, false, "", "Off", C::red},
        {"on without a folder", true, false, "", "Off", C::gray},
        {"last copy failed", true, true, "failed", "Last copy FAILED", C::red},
    };
    for (const Case& c : cases) {
        Panel p;
        if (c.enabled) p.set("local_repo_enabled", *c.enabled);
        if (c.folder) p.set("local_repo_path", p.home.folder("kept").string());
        if (!c.last.empty()) p.set("local_repo_last", c.last);
        EXPECT_EQ(p.row("local").text, c.text) << c.what;
        EXPECT_EQ(p.row("local").color, c.color) << c.what;
    }
    // A working kept copy names its folder; a later switch-off shows at the
    // next measurement.
    Panel p;
    p.set("local_repo_enabled", true);
    p.set("local_repo_path", p.home.folder("kept").string());
    EXPECT_EQ(p.row("local").text.rfind("kept ", 0), 0u) << p.row("local").text;
    p.set("local_repo_enabled", false);
    p.model.storage().forgetMeasuredRows();
    EXPECT_EQ(p.row("local").text, "Off");
}

TEST(StatusPanelRows, CardHealthFromTheRecordFile) {
    Panel p;
    p.home.file("card-health.json", R"({
        "GOOD.1": {"p2_clean_streak": 4, "p2_ever_mismatch": false, "p1_mbps_samples": [10, "fast", 12]},
        "SHAKY.1": {"p2_clean_streak": "4", "p2_ever_mismatch": true, "p1_mbps_samples": "none"},
        "ODD.1": [1, 2]
    })");
    struct Case {
        std::string card;
        std::string text;
        C color;
    };
    const Case cases[] = {
        {"GOOD.1", "clean x4  12 MB/s", C::green},
        {"SHAKY.1", "streak 0 (past mismatch)", C::yellow},
        {"ODD.1", "new card", C::blue},
        {"UNSEEN.1", "new card", C::blue},
    };
    for (const Case& c : cases) {
        p.model.lanes().start("A", "CARD");
        p.model.lanes().amendLane("A", [&c](LaneState& l) { l.hudCard = c.card; });
        EXPECT_EQ(p.row("health").text, c.text) << c.card;
        EXPECT_EQ(p.row("health").color, c.color) << c.card;
    }
    const auto record = StatusPanel::cardHealthRecord(p.home.path(), "GOOD.1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->samples, (std::vector<double>{10, 12}));
    EXPECT_FALSE(record->isEmptyRecord);
    EXPECT_FALSE(StatusPanel::cardHealthRecord(p.home.path() / "missing", "GOOD.1"));
}

TEST(StatusPanelRows, CardHealthIsReadAgainOnlyAsTheCardsRunMovesOn) {
    Panel p;
    p.home.file("card-health.json", R"({"GOOD.1": {"p2_clean_streak": 4}})");
    p.model.lanes().start("A", "CARD");
    p.model.lanes().amendLane("A", [](LaneState& l) {
        l.hudCard = "GOOD.1";
        l.step = 2;
    });
    // A draw never reads the file itself: the line comes from the background.
    EXPECT_EQ(p.drawnNow("health"), "checking…");
    EXPECT_EQ(p.row("health").text, "clean x4");

    // The file changes while the run stays where it was: draws keep the line read.
    p.home.file("card-health.json", R"({"GOOD.1": {"p2_clean_streak": 5}})");
    EXPECT_EQ(p.row("health").text, "clean x4");
    EXPECT_FALSE(p.model.status().readingCardHealth());

    // The run moves on (pass 2 proved the copy and recorded it): read again,
    // the earlier line shown meanwhile.
    p.model.lanes().amendLane("A", [](LaneState& l) { l.step = 3; });
    EXPECT_EQ(p.drawnNow("health"), "clean x4");
    EXPECT_EQ(p.row("health").text, "clean x5");
}

}  // namespace
}  // namespace ferrow
