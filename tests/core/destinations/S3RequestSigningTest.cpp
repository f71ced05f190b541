// Signature Version 4 against AWS's published S3 examples (example key pair,
// bucket "examplebucket", 24 May 2013 00:00:00 UTC), and the signing rules
// around them.

#include <gtest/gtest.h>

#include <chrono>

#include "destinations/S3Signing.hpp"

using namespace ferrow;

namespace {

constexpr const char* kAccess = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::chrono::system_clock::time_point may24() {
    using namespace std::chrono;
    return sys_days{year{2013} / May / 24};
}

struct Example {
    const char* name;
    const char* method;
    const char* url;
    std::map<std::string, std::string> extra;
    std::string body;
    std::string canonicalRequest;
    std::string stringToSignHash;  // the last line of the string to sign
    std::string signature;
    std::string signedHeaders;
};

}  // namespace

TEST(S3RequestSigningTest, ReproducesAWSPublishedExamples) {
    const std::string e = kEmptyHash;
    const Example examples[] = {
        {"GET object with a range", "GET", "https://examplebucket.s3.amazonaws.com/test.txt",
         {{"Range", "bytes=0-9"}}, "",
         "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
         "x-amz-content-sha256:" + e + "\nx-amz-date:20130524T000000Z\n\n"
         "host;range;x-amz-content-sha256;x-amz-date\n" + e,
         "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41",
         "host;range;x-amz-content-sha256;x-amz-date"},
        {"PUT object", "PUT", "https://examplebucket.s3.amazonaws.com/test$file.text",
         {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
         "Welcome to Amazon S3.",
         "PUT\n/test%24file.text\n\ndate:Fri, 24 May 2013 00:00:00 GMT\n"
         "host:examplebucket.s3.amazonaws.com\n"
         "x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072\n"
         "x-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
         "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n"
         "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
         "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd",
         "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class"},
        {"GET bucket lifecycle", "GET", "https://examplebucket.s3.amazonaws.com/?lifecycle", {}, "",
         "GET\n/\nlifecycle=\nhost:examplebucket.s3.amazonaws.com\nx-amz-content-sha256:" + e +
             "\nx-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n" + e,
         "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543",
         "host;x-amz-content-sha256;x-amz-date"},
        {"GET bucket (list objects)", "GET", "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J", {},
         "",
         "GET\n/\nmax-keys=2&prefix=J\nhost:examplebucket.s3.amazonaws.com\nx-amz-content-sha256:" + e +
             "\nx-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n" + e,
         "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7",
         "host;x-amz-content-sha256;x-amz-date"},
    };
    for (const auto& x : examples) {
        SCOPED_TRACE(x.name);
        const auto s = S3Signing::sign(x.method, x.url, "us-east-1", kAccess, kSecret, x.body, "s3", may24(), x.extra);
        EXPECT_EQ(s.canonicalRequest, x.canonicalRequest);
        EXPECT_EQ(s.stringToSign, "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n" +
                                      x.stringToSignHash);
        EXPECT_EQ(s.signature, x.signature);
        EXPECT_EQ(s.headers.at("Authorization"),
                  "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                  "SignedHeaders=" + x.signedHeaders + ", Signature=" + x.signature);
        EXPECT_EQ(s.headers.at("x-amz-date"), "20130524T000000Z");
        EXPECT_FALSE(s.headers.contains("host"));
    }
}

TEST(S3RequestSigningTest, APathIsSignedAsItIsSentNeverEncodedTwice) {
    // The object URL already carries the key percent-encoded ("$" as %24, a
    // space as %20, "ü" as %C3%BC); signing must match the raw-key form.
    const auto raw = S3Signing::sign("PUT", "https://examplebucket.s3.amazonaws.com/test$file.text", "us-east-1",
                                     kAccess, kSecret, "Welcome to Amazon S3.", "s3", may24(),
                                     {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                                      {"x-amz-storage-class", "REDUCED_REDUNDANCY"}});
    const auto sent = S3Signing::sign("PUT", "https://examplebucket.s3.amazonaws.com/test%24file.text",
                                      "us-east-1", kAccess, kSecret, "Welcome to Amazon S3.", "s3", may24(),
                                      {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                                       {"x-amz-storage-class", "REDUCED_REDUNDANCY"}});
    EXPECT_EQ(sent.signature, "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
    EXPECT_EQ(sent.signature, raw.signature);

    const auto pilot = S3Signing::sign("PUT", "http://127.0.0.1:9000/b/My%20Prefix/.ferrow-test/J%C3%BCrg%2Bx%24.txt",
                                       "us-east-1", "a", "s", "", "s3", may24());
    EXPECT_EQ(pilot.canonicalRequest.rfind("PUT\n/b/My%20Prefix/.ferrow-test/J%C3%BCrg%2Bx%24.txt\n\n", 0), 0u)
        << pilot.canonicalRequest;
    // A "%" that starts no escape is itself encoded.
    const auto percent = S3Signing::sign("GET", "https://h/a%zz%2", "r", "a", "s", "", "s3", may24());
    EXPECT_EQ(percent.canonicalRequest.substr(0, 16), "GET\n/a%25zz%252\n");
}

TEST(S3RequestSigningTest, CanonicalFormsOfPathQueryAndHeaders) {
    const auto canonical = [](const std::string& url, const std::map<std::string, std::string>& extra = {}) {
        return S3Signing::sign("GET", url, "us-east-1", kAccess, kSecret, "", "s3", may24(), extra).canonicalRequest;
    };
    const auto uriAndQuery = [&](const std::string& url) {
        const std::string c = canonical(url);
        const auto first = c.find('\n'), second = c.find('\n', first + 1), third = c.find('\n', second + 1);
        return c.substr(first + 1, third - first - 1);
    };
    const std::pair<const char*, const char*> cases[] = {
        {"https://b.s3.amazonaws.com/", "/\n"},
        {"https://b.s3.amazonaws.com", "/\n"},
        {"https://b.s3.amazonaws.com/?max-keys=1", "/\nmax-keys=1"},
        {"https://h/b?z=1&a=2&m", "/b\na=2&m=&z=1"},
        {"https://h/b?v=a+b", "/b\nv=a%20b"},
        {"https://h/b?v=a%2Bb", "/b\nv=a%2Bb"},
        {"https://h/b?a=1&&a=0#frag", "/b\na=0&a=1"},
        {"https://h/b#frag?x=1", "/b\n"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(uriAndQuery(url), expected) << url;

    // Host with its port; an extra header lower-cased and trimmed, inner spaces kept.
    const std::string c = canonical("http://127.0.0.1:8333/b", {{"X-Amz-Meta-Note", "  two  words \n"}});
    EXPECT_NE(c.find("\nhost:127.0.0.1:8333\n"), std::string::npos) << c;
    EXPECT_NE(c.find("\nx-amz-meta-note:two  words\n"), std::string::npos) << c;
    // An extra header replaces a built-in one.
    EXPECT_NE(canonical("https://h/", {{"X-Amz-Date", "x"}}).find("\nx-amz-date:x\n"), std::string::npos);

    const auto plain = S3Signing::headers("GET", "https://h/", "us-east-1", "a", "s", "", "s3", may24());
    EXPECT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain.at("x-amz-content-sha256"), kEmptyHash);
    EXPECT_NE(plain.at("Authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"),
              std::string::npos);
    EXPECT_EQ(plain, S3Signing::headers("GET", "https://h/", "us-east-1", "a", "s", "", "s3", may24()));
}

TEST(S3RequestSigningTest, QueryReadingAndPercentDecoding) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(S3Signing::parseQSL("a=1&&b&c==2&=&a=3+4"),
              (Pairs{{"a", "1"}, {"b", ""}, {"c", "=2"}, {"", ""}, {"a", "3 4"}}));
    EXPECT_EQ(S3Signing::parseQSL(""), Pairs{});

    const std::pair<std::string, std::string> cases[] = {
        {"%41%62", "Ab"},       {"%c3%BC", "\u00fc"},  {"%", "%"},         {"%4", "%4"},
        {"%zz", "%zz"},         {"%+f", "\x0f"},        {"%-1", "%-1"},      {"100%", "100%"},
        {"%ff", "\ufffd"},      {"a+b", "a+b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(S3Signing::unquote(in), out) << in;
    EXPECT_EQ(S3Signing::unquote("%-0"), std::string(1, '\0'));
}

TEST(S3RequestSigningTest, HMACMatchesTheRFC4231Vector) {
    // RFC 4231 test case 2.
    const auto mac = S3Signing::hmac("Jefe", "what do ya want for nothing?");
    std::string hex;
    for (auto b : mac) {
        static constexpr char k[] = "0123456789abcdef";
        hex += k[b >> 4];
        hex += k[b & 15];
    }
    EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}
