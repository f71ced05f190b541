// The delivery sheet: its summary in the singular and plural, the list's
// height, and a confirmation that the store refuses keeping the row.

#include "app/views/dialogs/DeliveryState.hpp"

#include <gtest/gtest.h>

#include "destinations/LocalCopy.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Checks the text and the state changes behind the delivery sheet without drawing it. The first
// tests fill the state by hand with made-up rows and compare the strings and heights it works out.
// The last one takes its rows from an in-memory store and runs the confirmation against real
// temporary folders: the row being asked about sits in `confirming`, and `confirmDelivered` acts
// on that row and leaves its result in `message` and `items`.
PendingDelivery item(std::int64_t bytes, std::string title = "Roof Survey") {
    PendingDelivery p;
    p.card = "SD_128.1";
    p.date = "2026-06-12";
    p.title = std::move(title);
    p.path = "/media/ssd/Upload Cache/x";
    p.bytes = bytes;
    p.files = 14;
    p.destinationLabel = "Bucket ferrow";
    return p;
}

TEST(DeliveryState, SummaryAndListHeightFollowTheCount) {
    DeliveryState s;
    EXPECT_EQ(s.summary(), "Nothing is waiting. Every cached copy has been confirmed as delivered.");
    EXPECT_FALSE(s.showsList());

    // Each row adds 48 to a fixed 8, so 5 rows give 5 × 48 + 8 = 248. Six would give 296, but the
    // height stops at 280 and stays there for 9.
    const std::pair<int, int> heights[] = {{1, 56}, {2, 104}, {5, 248}, {6, 280}, {9, 280}};
    for (const auto& [n, height] : heights) {
        s.items.assign(static_cast<std::size_t>(n), item(1'500'000'000));
        EXPECT_EQ(s.listHeight(), height) << n;
    }
    s.items = {item(2'100'000'000)};
    EXPECT_EQ(s.summary(),
              "1 cached copy \u00b7 2.10 GB. Each is also verified at its destination; press Delivered once your "
              "client has the media and you no longer need the cache.");
    s.items = {item(2'100'000'000), item(900'000'000)};
    // `rfind` with position 0 tests the start of the text. The total is the sum of the rows, 2.1 +
    // 0.9 = 3.00 GB.
    EXPECT_EQ(s.summary().rfind("2 cached copies \u00b7 3.00 GB. Each", 0), 0u) << s.summary();
}

TEST(DeliveryState, RowTextsAndTheQuestionUseTheCardWhenTheTitleIsEmpty) {
    EXPECT_EQ(DeliveryState::firstLine(item(1)), "Roof Survey \u2014 SD_128.1");
    EXPECT_EQ(DeliveryState::firstLine(item(1, "")), "SD_128.1");
    EXPECT_EQ(DeliveryState::secondLine(item(3'400'000)),
              "2026-06-12 \u00b7 3.4 MB \u00b7 14 files \u00b7 at Bucket ferrow");
    DeliveryState s;
    s.confirming = item(12'000, "");
    EXPECT_EQ(s.question(), "Remove the cached copy of SD_128.1?");
    EXPECT_EQ(s.questionDetail(),
              "12 KB at /media/ssd/Upload Cache/x moves to the Trash. The footage is verified at Bucket ferrow. Only "
              "continue if your client has it.");
    // Units are decimal and the precision grows with them: whole KB, one decimal for MB, two for
    // GB and TB. 1,260,000 bytes round up to 1.3 MB.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "Zero KB"}, {1, "1 byte"}, {999, "999 bytes"}, {1'000, "1 KB"}, {1'260'000, "1.3 MB"},
        {1'234'567'890, "1.23 GB"}, {2'500'000'000'000, "2.50 TB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(DeliveryState::sizeText(bytes), text) << bytes;
}

TEST(DeliveryState, ARefusalKeepsTheRowAndAGoneFolderLeavesTheList) {
    test::TempFolder t;
    const fs::path area = t / "area";
    t.file("area/kept/DCIM/100MEDIA/a.MP4", "a");
    // This file beside DCIM is what makes the store refuse the folder.
    t.file("area/kept/notes.txt", "mine");
    auto store = DeliveryPending::inMemory();
    store->record({"SD_128.1", "2026-06-12", "", t / "area/kept", area, "d", "Bucket ferrow"}, "2026-06-12T10:00:00");
    store->record({"SD_64.2", "2026-06-12", "Roof", t / "area/gone", area, "d", "Bucket ferrow"}, "2026-06-12T11:00:00");
    int trashed = 0;
    // Moves nothing and counts the calls, so a count of 0 proves the refusal came before the Trash
    // was tried.
    const DeliveryPending::TrashFunction trash = [&](const fs::path&) -> std::optional<std::string> {
        ++trashed;
        return std::nullopt;
    };

    DeliveryState s;
    s.items = store->pending();
    ASSERT_EQ(s.items.size(), 2u);
    // Recorded first but listed second: the later record, from 11:00, comes first.
    ASSERT_EQ(s.items[1].card, "SD_128.1");

    s.confirming = s.items[1];
    s.confirmDelivered(*store, {area}, trash);
    EXPECT_EQ(s.message, "It contains something Ferrow did not put there (notes.txt), so it was left alone.");
    EXPECT_FALSE(s.confirming);
    EXPECT_EQ(s.items.size(), 2u);
    EXPECT_EQ(trashed, 0);

    s.confirming = s.items[0];  // its folder was deleted by hand
    s.confirmDelivered(*store, {area}, trash);
    // The earlier refusal's text must not outlive a confirmation that went through.
    EXPECT_EQ(s.message, "");
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].card, "SD_128.1");
}

}  // namespace
}  // namespace ferrow
