/*
 * Checks that PathComponent::sanitize turns any text into at most one path component, first on
 * plain strings and then by creating real folders under a temporary base. isSafe is the matching
 * test and has to accept whatever sanitize returns.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/PathComponent.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;

TEST(PathComponentTest, SanitizesWhatCouldNameAnotherFolder) {
    // Only the whole names "." and ".." are special, so "..." stays. One character gives one
    // underscore even when it is two bytes long, as the control character U+0085 is, while U+00A0
    // is no control character and is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"ALPHA 01", "ALPHA 01"},
        {"Überflug – Süd", "Überflug – Süd"},
        {"-rf", "-rf"},  // a component, not an argument: callers keep it out of options
        {".hidden", ".hidden"},
        {"...", "..."},
        {".", "_"},
        {"..", "__"},
        {"../../x", ".._.._x"},
        {"a/b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"line\nbreak\ttab\x7f", "line_break_tab_"},
        {"c1\xc2\x85next", "c1_next"},
        {"nbsp\xc2\xa0kept", "nbsp\xc2\xa0kept"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(PathComponent::sanitize(in), out) << in;
        // This covers the empty row too: isSafe accepts an empty text, so a caller that needs a
        // real name must check for that itself.
        EXPECT_TRUE(PathComponent::isSafe(out)) << out;
    }
    EXPECT_FALSE(PathComponent::isSafe(".."));
    EXPECT_FALSE(PathComponent::isSafe("a/b"));
}

TEST(PathComponentTest, CutsLongNamesAtACharacterBoundary) {
    // 255 bytes is the usual limit for one file name on Linux.
    EXPECT_EQ(PathComponent::sanitize(std::string(300, 'a')), std::string(255, 'a'));
    // "é" is two bytes: 127 of them make 254 bytes, the 128th would cross 255.
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "é";
    const std::string cut = PathComponent::sanitize(accents);
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(cut.substr(252), "é");
    // "a" + 100 × "€" (3 bytes): cut after 84 euros = 253 bytes.
    std::string euros = "a";
    for (int i = 0; i < 100; ++i) euros += "€";
    EXPECT_EQ(PathComponent::sanitize(euros).size(), 253u);
}

TEST(PathComponentTest, SanitizedNamesStayInsideTheirFolder) {
    test::TempFolder tree;
    const std::string base = tree.folder("base");
    const std::string hostiles[] = {"..", "../../escape", "/etc/passwd", std::string(400, 'x'),
                                    std::string("nul\0name", 8), "a/../../b"};
    for (const auto& hostile : hostiles) {
        const std::string name = PathComponent::sanitize(hostile);
        // Joining an empty name would give the base folder itself, and joining an absolute path
        // would drop the base altogether.
        ASSERT_FALSE(name.empty());
        const auto p = std::filesystem::path(base) / name;
        std::filesystem::create_directory(p);  // throws if the name is not one valid component
        EXPECT_EQ(std::filesystem::canonical(p).parent_path(), std::filesystem::canonical(base))
            << hostile;
    }
}
