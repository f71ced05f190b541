// The card-health database at the size of a long-lived fleet: 10,000 cards
// and 100,000 sessions. Times recording one run (card row and session row in
// one transaction) and reading the Card Health window's card list, with and
// without the indexes the list relies on, and the sqlite3 command-line tool
// running the same list query on the same file. The list's median must stay
// under 50 ms.
//
//   bench_card_health [cards] [sessions per card]

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/ProcessRunner.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using bench::median;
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

    std::size_t listed = 0;
    double cpu = 0;
    const double withIndex = listMedian(*db, 15, listed, cpu);
    std::printf("card list (%zu cards): median %.1f ms (processor time %.1f ms)%s\n", listed, withIndex * 1000,
                cpu * 1000, withIndex < 0.050 ? "" : "  — OVER the 50 ms target");

    // The same query by the tool a user would otherwise run.
    std::string query;
    for (const std::string& statement : CardHealthDB::listQueries()) query += statement + ";\n";
    std::vector<double> cli;
    for (int i = 0; i < 5; ++i) {
        start = Steady::now();
        const ProcessResult r = ProcessRunner::run("/usr/bin/sqlite3", {file, query}, 60);
        if (r.status != 0) break;
        cli.push_back(since(start));
    }
    if (!cli.empty()) {
        std::printf("sqlite3 tool, same query: median %.1f ms (ours %.2fx)\n", median(cli) * 1000,
                    withIndex / median(cli));
    }

    for (const char* index : {"cards_list", "sessions_card_speed", "sessions_card_drone"})
        db->sql().exec(std::string("DROP INDEX ") + index);
    double cpuWithout = 0;
    const double without = listMedian(*db, 5, listed, cpuWithout);
    std::printf("card list without the list indexes: median %.1f ms (processor time %.1f ms)\n", without * 1000,
                cpuWithout * 1000);
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("machine: %ld processors, load average %.2f %.2f %.2f\n", ::sysconf(_SC_NPROCESSORS_ONLN), load[0],
                    load[1], load[2]);

    db.reset();
    if (std::getenv("FERROW_BENCH_KEEP")) std::printf("kept %s\n", file.c_str());
    else fs::remove_all(folder);
    return withIndex < 0.050 ? 0 : 1;
}
