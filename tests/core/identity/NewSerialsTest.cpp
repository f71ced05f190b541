#include "identity/NewSerials.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

std::string seen(const JSONFileStore& prefs) {
    const JSONObject stored = prefs.load();
    const JSONValue* v = stored.get("seen_serials");
    return v ? v->dumps() : "absent";
}

TEST(NewSerials, NoteSeenKeepsEachSerialOnceAndOnlyTheLast500) {
    TempFolder t;
    const JSONFileStore prefs(t / "prefs.json");
    NewSerials::noteSeen("", prefs);
    EXPECT_FALSE(std::filesystem::exists(t / "prefs.json")) << "an empty serial touches nothing";

    prefs.save(JSONObject{{"other", 1}, {"seen_serials", JSONArray{"A", 7, "B"}}});
    NewSerials::noteSeen("A", prefs);
    EXPECT_EQ(seen(prefs), "[\"A\", 7, \"B\"]") << "a listed serial leaves the stored value as it was";
    NewSerials::noteSeen("C", prefs);
    EXPECT_EQ(seen(prefs), "[\"A\", \"B\", \"C\"]");
    EXPECT_EQ(prefs.load().keys().front(), "other");

    for (int i = 0; i < 500; ++i) NewSerials::noteSeen("S" + std::to_string(i), prefs);
    const JSONObject stored = prefs.load();
    const JSONArray* list = stored.get("seen_serials")->arrayValue();
    ASSERT_EQ(list->size(), 500u);
    EXPECT_EQ(*list->front().stringValue(), "S0") << "A, B and C were the oldest";
    EXPECT_EQ(*list->back().stringValue(), "S499");
}

}  // namespace
}  // namespace ferrow
