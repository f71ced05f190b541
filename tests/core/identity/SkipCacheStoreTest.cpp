#include <gtest/gtest.h>

#include "identity/SkipCacheStore.hpp"
#include "support/FixedClock.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using ferrow::test::fixedClock;
using ferrow::test::folderNames;
using ferrow::test::readFile;
using ferrow::test::TempFolder;
using ferrow::test::writeFile;

TEST(SkipCacheStore, RecordingOnAMissingFileWritesVersionAndTheSerial) {
    TempFolder tmp;
    SkipCacheStore cache(tmp / "support/serial-skip-cache.json", fixedClock("2024-03-05T14:07:09"));
    ASSERT_TRUE(cache.recordSkipped("1581F5FKD23", "declined", "Mini 4 Pro", "CARD-A"));
    EXPECT_EQ(readFile(cache.store.path()),
              "{\n"
              "  \"version\": 1,\n"
              "  \"skipped\": {\n"
              "    \"1581F5FKD23\": {\n"
              "      \"when\": \"2024-03-05T14:07:09\",\n"
              "      \"reason\": \"declined\",\n"
              "      \"model\": \"Mini 4 Pro\",\n"
              "      \"card\": \"CARD-A\"\n"
              "    }\n"
              "  }\n"
              "}");
}

TEST(SkipCacheStore, ExistingSkippedObjectAndOtherMembersAreKept) {
    TempFolder tmp;
    SkipCacheStore first(tmp / "skip.json", fixedClock("2024-01-01T00:00:00"));
    writeFile(first.store.path(), R"({"note": "mine", "version": 1, "skipped": {"OLD": {}}})");
    ASSERT_TRUE(first.recordSkipped("SN1", "r1", "m1", "c1"));
    ASSERT_TRUE(first.recordSkipped("SN2", "r2", "m2", "c2"));

    // The same serial again replaces its member in place.
    SkipCacheStore later(tmp / "skip.json", fixedClock("2024-02-02T00:00:00"));
    ASSERT_TRUE(later.recordSkipped("SN1", "again", "m1b", "c1b"));

    const JSONObject o = later.load();
    EXPECT_EQ(o.getString("note"), "mine");
    const auto skipped = o.getObject("skipped");
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->keys(), (std::vector<std::string>{"OLD", "SN1", "SN2"}));
    EXPECT_EQ(skipped->getObject("SN1")->dumps(),
              R"({"when": "2024-02-02T00:00:00", "reason": "again", "model": "m1b", "card": "c1b"})");
}

TEST(SkipCacheStore, FileWithoutASkippedObject) {
    const char* contents[] = {R"({"version": 1, "skipped": ["SN0"], "extra": true})", R"({"version": 7})"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        TempFolder tmp;
        SkipCacheStore cache(tmp / "skip.json", fixedClock());
        writeFile(cache.store.path(), content);

        // load answers a fresh object and writes nothing.
        EXPECT_EQ(cache.load().dumps(), R"({"version": 1, "skipped": {}})");
        EXPECT_EQ(readFile(cache.store.path()), content);

        // Recording replaces the whole object.
        ASSERT_TRUE(cache.recordSkipped("SN9", "r", "m", "c"));
        const JSONObject o = cache.load();
        EXPECT_EQ(o.keys(), (std::vector<std::string>{"version", "skipped"}));
        EXPECT_EQ(o.getInt("version"), 1);
        EXPECT_EQ(o.getObject("skipped")->keys(), std::vector<std::string>{"SN9"});
    }
}

TEST(SkipCacheStore, ClearDeletesTheFileAndIgnoresAMissingOne) {
    TempFolder tmp;
    SkipCacheStore cache(tmp / "skip.json", fixedClock());
    ASSERT_TRUE(cache.recordSkipped("SN", "r", "m", "c"));
    cache.clear();
    EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"skip.json.lock"});  // lock files stay
    cache.clear();
    EXPECT_EQ(cache.load().dumps(), R"({"version": 1, "skipped": {}})");
}
