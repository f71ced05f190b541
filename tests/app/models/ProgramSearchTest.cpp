// The search for an outside program: where it looks, when it looks again,
// and how often it asks the version (asking may start the program).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/BackgroundWork.hpp"
#include "app/base/VirtualQueue.hpp"
#include "app/models/ProgramSearch.hpp"

namespace ferrow {
namespace {

class ProgramSearchTest : public ::testing::Test {
protected:
    // Runs the jobs handed over so far, then what they bring back.
    void answer() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.erase(jobs.begin());
            job();
        }
        queue.runReady();
    }

    std::optional<std::string> place;  // where the program is now
    std::vector<std::string> versionAsked;
    int located = 0;
    int answers = 0;
    std::vector<std::function<void()>> jobs;
    test::VirtualQueue queue;
    ProgramSearch search{[this] {
                             ++located;
                             return place;
                         },
                         [this](const std::string& binary) {
                             versionAsked.push_back(binary);
                             return std::optional<std::string>("v-" + binary);
                         }};
    BackgroundWork work{queue, [this](std::function<void()> job) { jobs.push_back(std::move(job)); }};
    std::function<void()> counted = [this] { ++answers; };
};

TEST_F(ProgramSearchTest, AnswersInTheBackgroundAndAsksTheVersionOncePerPlace) {
    EXPECT_FALSE(search.answered());
    search.look(work, counted);
    EXPECT_EQ(located, 0) << "nothing is looked for on the caller's thread";
    answer();
    EXPECT_TRUE(search.answered());
    EXPECT_FALSE(search.found());
    EXPECT_TRUE(versionAsked.empty());

    place = "/opt/a/tool";
    search.look(work, counted);
    answer();
    EXPECT_TRUE(search.found());
    EXPECT_EQ(search.version(), "v-/opt/a/tool");

    // Found: a plain look does not search; looking again does, and asks
    // no version of a place it knows.
    search.look(work, counted);
    EXPECT_TRUE(jobs.empty());
    search.lookAgain(work, counted);
    answer();
    EXPECT_EQ(located, 3);
    EXPECT_EQ(versionAsked, std::vector<std::string>{"/opt/a/tool"});
    EXPECT_EQ(answers, 2) << "the same answer again changes nothing to draw";

    // Moved: the new place's version; removed: neither place nor version;
    // back where it was: asked again (it may be another build).
    place = "/opt/b/tool";
    search.lookAgain(work, counted);
    answer();
    EXPECT_EQ(search.version(), "v-/opt/b/tool");
    place.reset();
    search.lookAgain(work, counted);
    answer();
    EXPECT_FALSE(search.found());
    EXPECT_FALSE(search.version());
    place = "/opt/b/tool";
    search.lookAgain(work, counted);
    answer();
    EXPECT_EQ(search.version(), "v-/opt/b/tool");
    EXPECT_EQ(versionAsked, (std::vector<std::string>{"/opt/a/tool", "/opt/b/tool", "/opt/b/tool"}));
    EXPECT_EQ(answers, 5);
}

TEST_F(ProgramSearchTest, AskedWhileSearchingItSearchesOnceMoreAfter) {
    struct Case {
        const char* what;
        bool again;                 // the second ask is lookAgain, else look
        bool foundByFirst;          // the first search finds the program
        int searches;
    };
    const Case cases[] = {
        {"a look, the first found nothing", false, false, 2},
        {"a look, the first found it", false, true, 1},
        {"a look again, the first found it", true, true, 2},
    };
    for (const Case& c : cases) {
        ProgramSearch one{[&] {
                              ++located;
                              return place;
                          },
                          nullptr};
        located = 0;
        jobs.clear();
        place = c.foundByFirst ? std::optional<std::string>("/bin/tool") : std::nullopt;
        one.look(work, counted);
        if (c.again)
            one.lookAgain(work, counted);
        else
            one.look(work, counted);
        one.look(work, counted);  // asked a third time: still one more search at most
        EXPECT_EQ(jobs.size(), 1u) << c.what << ": one search at a time";
        answer();
        answer();
        EXPECT_EQ(located, c.searches) << c.what;
        EXPECT_EQ(one.found(), c.foundByFirst) << c.what;
        EXPECT_FALSE(one.version()) << c.what << ": no way to ask it";
    }
}

}  // namespace
}  // namespace ferrow
