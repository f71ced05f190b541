#include "foundation/PackedContentHash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferrow {
namespace {

// The digests go in as text and come back the same; text that is not
// lowercase hex of the full length goes in as nothing rather than as other
// bytes.
TEST(PackedContentHash, KeepsTheDigestsExactlyOrRefusesThem) {
    const std::string sha = "00ff10a9" + std::string(48, 'e') + "0123abcd";
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const auto packed = PackedContentHash::of(ContentHash{sha, md5});
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->text(), (ContentHash{sha, md5}));
    EXPECT_EQ(packed->sha256[0], 0x00);
    EXPECT_EQ(packed->sha256[1], 0xff);
    EXPECT_EQ(packed->md5[15], 0x7e);

    struct Case {
        const char* name;
        std::string sha256, md5;
    };
    const Case refused[] = {
        {"uppercase", "00FF10A9" + std::string(56, 'e'), md5},
        {"a digit short", sha.substr(1), md5},
        {"a digit long", sha, md5 + "0"},
        {"not hex", sha, "g" + md5.substr(1)},
        {"empty", "", ""},
    };
    for (const Case& c : refused) EXPECT_FALSE(PackedContentHash::of(ContentHash{c.sha256, c.md5})) << c.name;
}

}  // namespace
}  // namespace ferrow
