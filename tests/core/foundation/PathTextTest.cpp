/*
 * Checks PathText's helpers on paths as plain text: trimming trailing slashes, taking the last
 * component and standardizing.
 */
#include "foundation/PathText.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

TEST(PathText, TrailingSlashesAreNotAComponent) {
    struct Case {
        const char* path;
        const char* trimmed;
        const char* last;
    };
    // The root keeps one slash, so "//" trims to "/", and it has no last component.
    const Case cases[] = {
        {"/media/pilot/NO NAME", "/media/pilot/NO NAME", "NO NAME"},
        {"/media/pilot/NO NAME//", "/media/pilot/NO NAME", "NO NAME"},
        {"CARD/", "CARD", "CARD"},
        {"CARD", "CARD", "CARD"},
        {"/", "/", ""},
        {"//", "/", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathText::withoutTrailingSlash(c.path), c.trimmed) << c.path;
        EXPECT_EQ(PathText::lastComponent(c.path), c.last) << c.path;
    }
    // Besides trimming, this drops "." and lets ".." cancel the component before it, here
    // Documents.
    EXPECT_EQ(PathText::standardized("/Users/p/./Documents/../Desktop//"), "/Users/p/Desktop");
    EXPECT_EQ(PathText::standardized("/"), "/");
}

}  // namespace
}  // namespace ferrow
