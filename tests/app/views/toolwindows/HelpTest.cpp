#include "app/views/toolwindows/HelpContent.hpp"
#include "app/views/toolwindows/HelpState.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ferrow {

void PrintTo(const HelpRun& run, std::ostream* os) {
    *os << '"' << run.text << '"' << (run.bold ? " bold" : "") << (run.italic ? " italic" : "") << (run.mono ? " mono" : "");
}

namespace {

std::vector<std::string> ids(const std::vector<HelpTopic>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.id);
    return out;
}

TEST(HelpContent, TheTopicsOtherPartsOpenExistOnceEach) {
    const auto& all = HelpContent::topics();
    // The 26 topics, and the one on installing PanoVolo.
    ASSERT_EQ(all.size(), 27u);
    std::set<std::string> seen;
    for (const auto& t : all) {
        EXPECT_TRUE(seen.insert(t.id).second) << t.id;
        EXPECT_FALSE(t.title.empty());
        EXPECT_FALSE(t.body.empty()) << t.id;
        // Written for this system: no web addresses in the help.
        EXPECT_EQ(t.body.find("http"), std::string::npos) << t.id;
        EXPECT_EQ(t.body.find("www."), std::string::npos) << t.id;
    }
    EXPECT_EQ(all.front().id, "welcome");
    for (const char* id : {"how", "dates", "avata2-settings", "panoramas", "clock-overview", "clock-air", "clock-mini", "clock-mavic",
                           "clock-avata", "clock-neo", "clock-goggles", "clock-osmo", "clock-camera"})
        EXPECT_TRUE(HelpContent::topic(id)) << id;
}

// What this system does, in the topics a pilot opens for it: updates come
// with the package manager (no menu item, no switches), and the panorama
// renderer's topic says where to put the program Ferrow looks for.
TEST(HelpContent, TheUpdatesAndPanoVoloTopicsSayWhatLinuxDoes) {
    const auto updates = HelpContent::topic("updates");
    ASSERT_TRUE(updates);
    EXPECT_NE(updates->body.find("package manager"), std::string::npos) << updates->body;
    for (const char* absent : {"Check for Updates", "two update switches", "once a day", "restarts the app"})
        EXPECT_EQ(updates->body.find(absent), std::string::npos) << absent;

    const auto pano = HelpContent::topic("panoramas");
    ASSERT_TRUE(pano);
    for (const char* where : {"/opt/PanoVolo/PanoVolo", "`PanoVolo`", "search path", "Render panorama previews"})
        EXPECT_NE(pano->body.find(where), std::string::npos) << where;
}

TEST(HelpContent, TopicLooksUpTheExactId) {
    ASSERT_TRUE(HelpContent::topic("gyroflow"));
    EXPECT_EQ(HelpContent::topic("gyroflow")->title, "Stabilizing clips with Gyroflow");
    for (const char* id : {"Gyroflow", " gyroflow", "gyroflow ", ""}) EXPECT_FALSE(HelpContent::topic(id)) << id;
}

TEST(HelpContent, SearchKeepsListOrderAndMatchesTitleOrBody) {
    const auto all = ids(HelpContent::topics());
    for (const char* blank : {"", "   ", "\t", " \t "}) EXPECT_EQ(ids(HelpContent::search(blank)), all) << blank;

    const auto gyroflow = ids(HelpContent::search("gyroflow"));
    ASSERT_GE(gyroflow.size(), 2u);
    EXPECT_EQ(gyroflow[0], "avata2-settings");
    EXPECT_EQ(gyroflow[1], "gyroflow");
    // Whatever matched, it came in list order.
    std::vector<std::string> inOrder;
    for (const auto& id : all)
        if (std::find(gyroflow.begin(), gyroflow.end(), id) != gyroflow.end()) inOrder.push_back(id);
    EXPECT_EQ(gyroflow, inOrder);

    // Trimmed and lower-cased; a body match counts when the title does not.
    const auto studio = ids(HelpContent::search("  DJI STUDIO \t"));
    EXPECT_NE(std::find(studio.begin(), studio.end(), "gyroflow"), studio.end());
    EXPECT_EQ(ids(HelpContent::search("dji studio")), studio);
    // The body is matched with its mark-up.
    EXPECT_FALSE(HelpContent::search("**").empty());
    EXPECT_TRUE(HelpContent::search("no topic says zebra crossing").empty());
    // A line break inside the text is not trimmed away.
    EXPECT_TRUE(HelpContent::search("\nwelcome").empty());
}

TEST(HelpContent, EveryBodyKeepsToTheMarkUp) {
    for (const auto& t : HelpContent::topics()) {
        for (const auto& block : helpBlocks(t.body)) {
            for (const auto& run : block.runs) {
                // An unmatched delimiter would show as a stray star or back-quote.
                EXPECT_EQ(run.text.find('*'), std::string::npos) << t.id << ": " << block.text;
                EXPECT_EQ(run.text.find('`'), std::string::npos) << t.id << ": " << block.text;
            }
        }
    }
    // "How an offload works" has its six numbered steps.
    int steps = 0;
    for (const auto& block : helpBlocks(HelpContent::topic("how")->body))
        if (block.kind == HelpBlock::Kind::numbered) ++steps;
    EXPECT_EQ(steps, 6);
}

TEST(HelpBlocks, LinesGiveRows) {
    using K = HelpBlock::Kind;
    struct Case {
        const char* line;
        K kind;
        const char* marker;
        const char* text;
    };
    const Case cases[] = {
        {"- Item", K::bullet, "•", "Item"},
        {"   - Item", K::bullet, "•", "Item"},
        {"\t- Item  ", K::bullet, "•", "Item"},
        {"-Item", K::paragraph, "", "-Item"},
        {"1. Step", K::numbered, "1.", "Step"},
        {"12.   Step", K::numbered, "12.", "Step"},
        {"1.5 metres", K::paragraph, "", "1.5 metres"},
        {"1.5", K::paragraph, "", "1.5"},
        {"1.", K::paragraph, "", "1."},
        {".", K::paragraph, "", "."},
        {". Step", K::paragraph, "", ". Step"},
        {"a. b", K::paragraph, "", "a. b"},
        {"1a. b", K::paragraph, "", "1a. b"},
        {"١٢. Step", K::numbered, "١٢.", "Step"},  // digits of another script are numbers too
        {"# Not a heading", K::paragraph, "", "# Not a heading"},
    };
    for (const auto& c : cases) {
        const auto rows = helpBlocks(c.line);
        ASSERT_EQ(rows.size(), 1u) << c.line;
        EXPECT_EQ(rows[0].kind, c.kind) << c.line;
        EXPECT_EQ(rows[0].marker, c.marker) << c.line;
        EXPECT_EQ(rows[0].text, c.text) << c.line;
    }
    EXPECT_EQ(helpBlocks("One.\n\nTwo.\n\n\nThree.").size(), 3u);
    EXPECT_TRUE(helpBlocks("\n \n\t\n").empty());
    EXPECT_TRUE(helpBlocks("").empty());
}

TEST(HelpBlocks, InlineStyles) {
    struct Case {
        const char* line;
        std::vector<HelpRun> runs;
    };
    const Case cases[] = {
        {"a **bold** word", {{"a "}, {"bold", true}, {" word"}}},
        {"an *italic* word", {{"an "}, {"italic", false, true}, {" word"}}},
        {"run `ls -l` now", {{"run "}, {"ls -l", false, false, true}, {" now"}}},
        {"TF128_A3S.7 stays", {{"TF128_A3S.7 stays"}}},
        {"**Lead.** Then *Settings ▸ FPV*", {{"Lead.", true}, {" Then "}, {"Settings ▸ FPV", false, true}}},
        {"**bold *and italic***", {{"bold ", true}, {"and italic", true, true}}},
        {"`**not bold**`", {{"**not bold**", false, false, true}}},
        // Delimiters without a partner, or around blanks, stay as written.
        {"2 * 3 = 6", {{"2 * 3 = 6"}}},
        {"**open only", {{"**open only"}}},
        {"a ` alone", {{"a ` alone"}}},
        {"<b>not markup</b> &amp;", {{"<b>not markup</b> &amp;"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(helpInline(c.line), c.runs) << c.line;
}

TEST(HelpState, OpeningChoosingAndThePage) {
    HelpState state;
    auto view = helpViewState(state);
    EXPECT_EQ(view.rows.size(), HelpContent::topics().size());
    ASSERT_TRUE(view.page);
    EXPECT_EQ(view.page->title, "Welcome");
    EXPECT_EQ(view.highlighted, 0u);

    // Opening on "dates" while the search holds "clock" clears the search.
    state.query = "clock";
    state.open("dates");
    view = helpViewState(state);
    EXPECT_EQ(state.query, "");
    EXPECT_EQ(view.rows.size(), HelpContent::topics().size());
    EXPECT_EQ(view.page->title, "Dates and clocks");
    // Opening without an id keeps both.
    state.query = "clock";
    state.open(std::nullopt);
    EXPECT_EQ(state.selected, "dates");
    EXPECT_EQ(state.query, "clock");

    // A search the shown topic does not match: no highlight, same page.
    state.query = "goggles";
    view = helpViewState(state);
    EXPECT_LT(view.rows.size(), HelpContent::topics().size());
    EXPECT_FALSE(view.highlighted);
    EXPECT_EQ(view.page->id, "dates");

    // A choice of nothing keeps the topic.
    state.choose(std::nullopt);
    EXPECT_EQ(state.selected, "dates");
    state.choose("clock-goggles");
    view = helpViewState(state);
    ASSERT_TRUE(view.highlighted);
    EXPECT_EQ(view.rows[*view.highlighted].id, "clock-goggles");

    // An unknown id falls back to the first topic of the search.
    state.selected = "no-such-topic";
    state.query = "";
    EXPECT_EQ(helpViewState(state).page->id, "welcome");
    state.query = "goggles";
    EXPECT_EQ(helpViewState(state).page->id, HelpContent::search("goggles").front().id);
    state.query = "zebra crossing";
    view = helpViewState(state);
    EXPECT_FALSE(view.page);
    EXPECT_TRUE(view.blocks.empty());
    EXPECT_TRUE(view.rows.empty());
}

}  // namespace
}  // namespace ferrow
