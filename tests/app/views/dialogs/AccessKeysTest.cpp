#include "app/views/dialogs/AccessKeys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrow {
namespace {

// Each button of a question or a sheet gets the first letter no button
// before it took, and never one the menu bar answers to.
TEST(AccessKeys, EachButtonTakesTheFirstFreeLetterOfItsText) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string reserved;
        std::vector<std::string> keyed;
    };
    const std::vector<Case> cases{
        {"first letters", {"Save", "Cancel"}, "", {"&Save", "&Cancel"}},
        {"a letter taken goes to the next free one", {"Save", "Skip", "Stop"}, "", {"&Save", "S&kip", "S&top"}},
        {"case does not count", {"Upload", "undo"}, "", {"&Upload", "u&ndo"}},
        {"the menu bar's letters are never given", {"Eject", "Finish", "Help me"}, "feh", {"E&ject", "F&inish", "He&lp me"}},
        {"a key the text names is kept and counts as taken", {"Delete", "&Done"}, "", {"D&elete", "&Done"}},
        {"a literal & is no key", {"Q&&A", "A&&B"}, "", {"&Q&&A", "&A&&B"}},
        {"no free letter: no key", {"Ab", "Ba", "ab"}, "", {"&Ab", "&Ba", "ab"}},
        {"signs and digits are passed over", {"▶ 12 Go"}, "", {"▶ 12 &Go"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AccessKeys::given(c.texts, c.reserved), c.keyed);
    }
}

}  // namespace
}  // namespace ferrow
