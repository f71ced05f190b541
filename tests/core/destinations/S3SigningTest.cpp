#include <gtest/gtest.h>

#include "destinations/S3Signing.hpp"
#include "destinations/SplitURL.hpp"

using namespace ferrow;

TEST(S3SigningTest, NormalizeEndpoint) {
    const std::pair<const char*, const char*> cases[] = {
        {"minio.local:9000/", "https://minio.local:9000"},
        {"  http://minio.local:9000//\n", "http://minio.local:9000"},
        {"\u00a0s3.example.com\u2028", "https://s3.example.com"},
        {"https://s3.example.com/base/", "https://s3.example.com/base"},
        {"", ""},
        {" \t\n", ""},
        {"///", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(S3Signing::normalizeEndpoint(in), out) << in;
}

TEST(S3SigningTest, QuoteEncodesEveryByteOutsideTheAllowedSet) {
    EXPECT_EQ(S3Signing::quote("a b/ü", "/"), "a%20b/%C3%BC");
    EXPECT_EQ(S3Signing::quote("a b/ü"), "a%20b%2F%C3%BC");
    EXPECT_EQ(S3Signing::quote("AZaz09_.-~"), "AZaz09_.-~");
    EXPECT_EQ(S3Signing::quote("=&+%"), "%3D%26%2B%25");
    EXPECT_EQ(S3Signing::quote("=&", "="), "=%26");
    EXPECT_EQ(S3Signing::quote(""), "");
    EXPECT_EQ(S3Signing::quote(std::string("\0\xff", 2)), "%00%FF");
}

TEST(SplitURLTest, SplitsSchemeHostAndPort) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* netloc;
        std::optional<std::string> host;
        std::optional<int> port;
    };
    const Case cases[] = {
        {"http://user:pw@[2001:DB8::1]:8333/path", "http", "user:pw@[2001:DB8::1]:8333",
         "2001:db8::1", 8333},
        {"HTTPS://S3.Example.com", "https", "S3.Example.com", "s3.example.com", std::nullopt},
        {"https://h:9000?x=1#f", "https", "h:9000", "h", 9000},
        {"https://h:+90/x", "https", "h:+90", "h", 90},
        {"https://h:-1", "https", "h:-1", "h", -1},
        {"https://h:+-8333", "https", "h:+-8333", "h", std::nullopt},  // one sign at most
        {"https://h:--80", "https", "h:--80", "h", std::nullopt},
        {"https://h:-+80", "https", "h:-+80", "h", std::nullopt},
        {"https://h:abc", "https", "h:abc", "h", std::nullopt},
        {"https://h:", "https", "h:", "h", std::nullopt},
        {"https://[::1]x/", "https", "[::1]x", "::1", std::nullopt},
        {"https://:80", "https", ":80", std::nullopt, 80},
        {"file:///tmp/x", "file", "", std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        auto u = SplitURL::parse(k.url);
        ASSERT_TRUE(u) << k.url;
        EXPECT_EQ(u->scheme, k.scheme) << k.url;
        EXPECT_EQ(u->netloc, k.netloc) << k.url;
        EXPECT_EQ(u->hostname, k.host) << k.url;
        EXPECT_EQ(u->port, k.port) << k.url;
    }
    EXPECT_FALSE(SplitURL::parse("minio.local:9000"));
    EXPECT_FALSE(SplitURL::parse(""));
}
