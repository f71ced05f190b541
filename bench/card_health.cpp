// The card-health database at the size of a long-lived fleet: 10,000 cards
// and 100,000 sessions. Times recording one run (card row and session row in
// one transaction) and reading the Card Health window's card list, with and
// without the indexes the list relies on, and the list's statements stepped
// bare through SQLite's C API in this same process (no process start on
// either side). The list's median must stay under 50 ms.
//
//   bench_card_health [cards] [sessions per card]

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "BenchSupport.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/ProcessRunner.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using bench::median;
using bench::Spread;
using bench::since;
using bench::Steady;

namespace {

std::string stamp(int day, int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2024-%02d-%02dT%02d:%02d:%02dZ", 1 + day / 28 % 12, 1 + day % 28,
                  second / 3600 % 24, second / 60 % 60, second % 60);
    return text;
}

CardIngest session(int card, int n) {
    CardIngest s;
    s.started = stamp(n, card);
    s.ended = stamp(n, card + 600);
    s.elapsedSec = 600;
    s.outcome = n % 17 ? "success" : "failure";
    s.label = "TF128_A3S." + std::to_string(card);
    s.droneUnit = n % 3 ? "A3S" : "";
    s.videos = 40;
    s.photos = 120;
    s.bytes = 64'000'000'000;
    s.pass1Mbps = 60.0 + (card + n) % 40;
    s.pass2Clean = n % 23 != 0;
    s.reader = "USB";
    return s;
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Median wall-clock time of the card list, and its median processor time
// (what it costs when the machine is shared with other work).
double listMedian(CardHealthDB& db, int rounds, std::size_t& listed, double& cpu) {
    std::vector<double> times, cpus;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Steady::now();
        const double cpuStart = threadSeconds();
        listed = db.cards().size();
        cpus.push_back(threadSeconds() - cpuStart);
        times.push_back(since(start));
    }
    cpu = median(cpus);
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    const int cards = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int perCard = argc > 2 ? std::atoi(argv[2]) : 10;
    char folder[] = "/tmp/ferrow-bench-cards-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string file = std::string(folder) + "/cards.sqlite";
    auto db = CardHealthDB::open(file).db;

    auto start = Steady::now();
    db->sql().transaction([&] {
        for (int c = 0; c < cards; ++c) {
            const auto id = db->upsertCard(std::nullopt, "TF128_A3S." + std::to_string(c), "UUID-" + std::to_string(c),
                                           128'000'000'000, "tf_drone", stamp(0, c), false);
            for (int n = 0; n < perCard; ++n) db->record(session(c, n), id);
        }
    });
    std::printf("filled %d cards, %d sessions in %.2f s\n", cards, cards * perCard, since(start));

    std::vector<double> recordTimes;
    for (int i = 0; i < 200; ++i) {
        const int c = (i * 37) % cards;
        start = Steady::now();
        db->sql().transaction([&] {
            const auto id = db->upsertCard(std::nullopt, "TF128_A3S." + std::to_string(c), "UUID-" + std::to_string(c),
                                           128'000'000'000, "tf_drone", stamp(400, i), false);
            db->record(session(c, 400 + i), id);
        });
        recordTimes.push_back(since(start));
    }
    std::printf("record one run: median %.2f ms\n", median(recordTimes) * 1000);

    // The list as our layer reads it, beside the same statements stepped bare
    // through SQLite's C API on a second connection in this process (every
    // column of every row read, nothing built): both in process, so the
    // ratio is what the layer above SQLite costs. Rounds alternate which
    // goes first and each gives one ratio.
    sqlite3* bare = nullptr;
    if (sqlite3_open_v2(file.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
    sqlite3_exec(bare, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    std::vector<sqlite3_stmt*> statements;
    for (const std::string& text : CardHealthDB::listQueries()) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(bare, text.c_str(), -1, &st, nullptr) == SQLITE_OK) statements.push_back(st);
    }
    const auto bareList = [&] {
        std::size_t rows = 0, bytes = 0;
        for (sqlite3_stmt* st : statements) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                ++rows;
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    if (const unsigned char* t = sqlite3_column_text(st, c)) bytes += static_cast<std::size_t>(t[0]);
                }
            }
            sqlite3_reset(st);
        }
        return rows + bytes % 2;
    };
    std::size_t listed = 0;
    double cpu = 0;
    std::vector<double> ours, plain, ratios;
    for (int i = 0; i < 15; ++i) {
        double o = 0, p = 0;
        const auto runOurs = [&] {
            const auto t = Steady::now();
            listed = db->cards().size();
            o = since(t);
        };
        const auto runBare = [&] {
            const auto t = Steady::now();
            (void)bareList();
            p = since(t);
        };
        if (i % 2 == 0) {
            runOurs();
            runBare();
        } else {
            runBare();
            runOurs();
        }
        ours.push_back(o);
        plain.push_back(p);
        ratios.push_back(o / p);
    }
    for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
    sqlite3_close(bare);
    const double withIndex = median(ours);
    listMedian(*db, 5, listed, cpu);
    std::printf("card list (%zu cards): median %.1f ms (processor time %.1f ms), the same statements bare %.1f ms\n",
                listed, withIndex * 1000, cpu * 1000, median(plain) * 1000);

    for (const char* index : {"cards_list", "sessions_card_speed", "sessions_card_drone"})
        db->sql().exec(std::string("DROP INDEX ") + index);
    double cpuWithout = 0;
    const double without = listMedian(*db, 5, listed, cpuWithout);
    std::printf("card list without the list indexes: median %.1f ms (processor time %.1f ms)\n", without * 1000,
                cpuWithout * 1000);
    const Spread ratio = Spread::of(ratios);
    std::printf("RESULT card list of %zu cards (%d sessions) through CardHealthDB against the same statements stepped "
                "bare through SQLite in this process: %.2fx (%.2f-%.2f over %zu pairs); goal: the list under 50 ms "
                "(median %.1f ms): %s\n",
                listed, cards * perCard, ratio.median, ratio.min, ratio.max, ratio.count, withIndex * 1000,
                withIndex < 0.050 ? "met" : "NOT met");
    std::printf("(%s)\n", bench::machineLoad().c_str());

    db.reset();
    if (std::getenv("FERROW_BENCH_KEEP")) std::printf("kept %s\n", file.c_str());
    else fs::remove_all(folder);
    return 0;
}
