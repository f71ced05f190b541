// Integration tests of card naming: the real engine through ferrow-driver,
// with stand-in volumes whose disk facts make them removable exFAT cards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/JSONValue.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A plain substring search over the whole text, so a match may start or end in the middle of a
// line. A check that something is absent therefore needs a part that no wanted line contains.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A card with one clip, and the disk facts of a removable 128 GB exFAT card
// with that UUID.
std::vector<std::string> namingCard(const TempFolder& t, const std::string& name, const std::string& uuid) {
    t.file("cards/" + name + "/DCIM/100MEDIA/DJI_0001.MP4", std::string(4000, 'a'));
    // The raw string is closed and reopened around the UUID, which goes in unescaped, so it must
    // hold no quotes or backslashes. The size is 127.87 billion bytes, which the question shows as
    // 128 GB.
    const std::string facts = t.file("facts/" + name + ".json",
                                     R"({"volume_uuid": ")" + uuid +
                                         R"(", "file_system": "ExFAT", "total_size": 127865454592,
                                            "removable": true})");
    // The name before the equals sign must be the card folder's own name, as it ties the facts to
    // that volume.
    return {"--card", t / ("cards/" + name), "--volume-facts", name + "=" + facts};
}

// Each answer becomes its own --answer pair. With an empty list the driver gets no answer at all,
// and a question it asks then expires.
DriverRun runNaming(const TempFolder& t, std::vector<std::string> card, const std::vector<std::string>& answers) {
    std::vector<std::string> args{"--home", t / "home", "--dest-folder", t / "dest"};
    args.insert(args.end(), card.begin(), card.end());
    for (const std::string& a : answers) {
        args.push_back("--answer");
        args.push_back(a);
    }
    return runDriver(args);
}

// Reads the preferences from disk at each call, so call it after the run whose result is to be
// checked.
JSONObject prefs(const TempFolder& t) {
    return JSONFileStore::preferences(t / "home/Application Support/ferrow").load();
}

TEST(NamingDriver, ANewCardIsAskedOnceAndTheNameIsWrittenAtEject) {
    TempFolder t;
    const std::string volumes = t / "home/Volumes";
    const DriverRun run = runNaming(t, namingCard(t, "CARD", "UUID-A"), {"nameCard=default"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The proposal: a microSD card of the pilot lane, 128 GB (119.1 GiB), unit 1.
    EXPECT_TRUE(has(run.err, "question nameCard(CARD, proposed TF128.1, 128 GB · ExFAT) → default")) << run.err;
    EXPECT_TRUE(has(run.out, "Card name for this run: CARD → TF128.1")) << run.out;
    EXPECT_TRUE(has(run.err, "rename: " + volumes + "/CARD → TF128.1")) << run.err;
    EXPECT_TRUE(has(run.out, "✓ Card renamed: CARD → TF128.1")) << run.out;
    // The renamed volume is the one ejected.
    EXPECT_TRUE(has(run.err, "eject: " + volumes + "/TF128.1")) << run.err;
    EXPECT_FALSE(has(run.err, "eject: " + volumes + "/CARD")) << run.err;
    // Written onto the card: nothing is left to apply next time.
    const std::optional<JSONObject> names = prefs(t).getObject("card_naming_names");
    // Stops the test here when the object is absent, since the next line dereferences it. The
    // object itself stays in the preferences; only this card's entry must be gone.
    ASSERT_TRUE(names);
    EXPECT_FALSE(names->contains("UUID-A"));
}

TEST(NamingDriver, ARememberedNameIsAppliedWithoutAQuestion) {
    TempFolder t;
    const std::string volumes = t / "home/Volumes";
    // The name is stored under the volume's UUID before the driver starts. The card is still
    // called CARD, so only the UUID can link it to TF128_A3S.4.
    ASSERT_TRUE(JSONFileStore::preferences(t / "home/Application Support/ferrow").update([](JSONObject& o) {
        o.set("card_naming_names", JSONValue(JSONObject{{"UUID-B", JSONValue("TF128_A3S.4")}}));
    }));
    // An answer is supplied although none should be needed; the check for the question's absence
    // below shows it went unused.
    const DriverRun run = runNaming(t, namingCard(t, "CARD", "UUID-B"), {"nameCard=never"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(has(run.err, "question nameCard")) << run.err;
    EXPECT_TRUE(has(run.out, "Card name for this run: CARD → TF128_A3S.4")) << run.out;
    EXPECT_TRUE(has(run.err, "eject: " + volumes + "/TF128_A3S.4")) << run.err;
    // Looks at the disk and not just the log: the clip must be found under the new volume name.
    EXPECT_TRUE(fs::exists(volumes + "/TF128_A3S.4/DCIM/100MEDIA/DJI_0001.MP4"));
}

TEST(NamingDriver, AnUnansweredQuestionKeepsTheCardsName) {
    TempFolder t;
    const std::string volumes = t / "home/Volumes";
    const DriverRun run = runNaming(t, namingCard(t, "CARD", "UUID-C"), {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "question nameCard(CARD, proposed TF128.1, 128 GB · ExFAT) → expired")) << run.err;
    EXPECT_TRUE(has(run.out, "Card naming skipped for this insert.")) << run.out;
    // No path follows the prefix, so a rename of whichever volume would fail this.
    EXPECT_FALSE(has(run.err, "rename: ")) << run.err;
    EXPECT_TRUE(has(run.err, "eject: " + volumes + "/CARD")) << run.err;
    // Stricter than a missing entry: an expired question must not even create the object.
    EXPECT_FALSE(prefs(t).contains("card_naming_names"));
}

TEST(NamingDriver, ANameThatFailsTheChecksIsNotUsed) {
    TempFolder t;
    const std::string volumes = t / "home/Volumes";
    t.folder("home/Volumes/TAKEN");  // another mounted volume
    // The answer differs from the mounted volume's name only in case, so this passes only if the
    // comparison ignores case.
    const DriverRun run = runNaming(t, namingCard(t, "CARD", "UUID-D"), {"nameCard=taken"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "Card name “taken” was not used: Another mounted volume is already called “TAKEN”."))
        << run.out;
    EXPECT_FALSE(has(run.err, "rename: ")) << run.err;
    // A refused name does not fail the run: the status is 0 and the card is ejected under its old
    // name.
    EXPECT_TRUE(has(run.err, "eject: " + volumes + "/CARD")) << run.err;
}

}  // namespace
}  // namespace ferrow
