// The S3 connection test: against the loopback S3 server for the happy path
// and the refusals it can give, a loopback responder returning S3's recorded
// error replies for the rest, a TLS server with a throw-away certificate,
// and a recording transport for the region and status rules of Amazon S3,
// which no loopback server can stand in for.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "destinations/S3Connection.hpp"
#include "destinations/S3Signing.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/Eventually.hpp"
#include "support/LoopbackHTTPServer.hpp"
#include "support/Requirement.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using test::LoopbackHTTPServer;
namespace fs = std::filesystem;

namespace {

// What the sheet shows of a test: passed or not, the pilot's sentence, and
// the region a passed test found.
struct Told {
    bool ok = false;
    std::string message;
    std::optional<std::string> region;

    bool operator==(const Told&) const = default;
};

void PrintTo(const Told& r, std::ostream* os) {
    *os << (r.ok ? "ok: " : "failed: ") << r.message << " [region " << r.region.value_or("none") << "]";
}

Told testConnection(UploadMethod method, const S3Config& s3, const std::string& secret, std::string_view pilotID,
                    S3Transport& transport) {
    const Result<S3Connected> result = S3Connection::test(method, s3, secret, pilotID, transport);
    if (!result) return {false, result.error().message, std::nullopt};
    return {true, result->message, result->region};
}

const std::string kS3Connected = "Connected — bucket reachable, write and delete both work.";
const std::string kStudioHint = " From the studio LAN, use the server's LAN address rather than its public hostname.";

// S3's error documents, as its servers send them.
std::string s3Error(const std::string& code) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
           "</Code><Message>recorded</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>";
}

S3Config customConfig(const std::string& endpoint, const std::string& bucket = "footage") {
    S3Config s3;
    s3.endpoint = endpoint;
    s3.bucket = bucket;
    s3.accessKey = test::S3TestServer::kAccessKey;
    return s3;
}


// Answers from a script of replies, one per request, and records what was asked.
class RecordingTransport : public S3Transport {
public:
    struct Sent {
        std::string method, url, region;
        bool hasBody = false;
        bool verifyTLS = true;
    };
    explicit RecordingTransport(std::vector<S3Response> replies) : replies_(std::move(replies)) {}

    S3Response request(std::string_view method, const std::string& url, std::string_view region, std::string_view,
                       std::string_view, std::string_view payload, bool verifyTLS) override {
        sent.push_back({std::string(method), url, std::string(region), !payload.empty(), verifyTLS});
        if (next_ < replies_.size()) return replies_[next_++];
        return {200, {}, ""};
    }
    std::vector<Sent> sent;

private:
    std::vector<S3Response> replies_;
    std::size_t next_ = 0;
};

// An S3 stand-in that checks each request's Signature Version 4 with the
// known secret over what it received (the Host header as it arrived, the
// request target, the body), as S3 does, and refuses a mismatch with S3's own
// error. It keeps nothing: every write succeeds.
LoopbackHTTPServer::Reply verifyingS3Reply(const LoopbackHTTPServer::Request& r, const std::string& secret) {
    const std::string refused = s3Error("SignatureDoesNotMatch");
    const auto header = [&](const char* name) -> std::string {
        const auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string() : it->second;
    };
    const std::string authorization = header("authorization"), date = header("x-amz-date");
    std::smatch m;
    if (!std::regex_match(authorization, m,
                          std::regex("AWS4-HMAC-SHA256 Credential=([^/]+)/\\d{8}/([^/]+)/s3/aws4_request, "
                                     "SignedHeaders=([^,]+), Signature=([0-9a-f]{64})")))
        return {403, {}, refused};
    const std::string access = m[1], region = m[2], signedNames = m[3], signature = m[4];
    std::tm parts{};
    if (date.size() != 16 || !::strptime(date.c_str(), "%Y%m%dT%H%M%SZ", &parts)) return {403, {}, refused};
    const auto when = std::chrono::system_clock::from_time_t(::timegm(&parts));
    const auto expected = S3Signing::sign(r.method, "http://" + header("host") + r.target, region, access, secret,
                                          r.body, "s3", when);
    if (signedNames != "host;x-amz-content-sha256;x-amz-date" || expected.signature != signature)
        return {403, {}, refused};
    return {r.method == "DELETE" ? 204 : 200, {}, ""};
}

}  // namespace

TEST(S3ConnectionTest, ConnectsToTheLoopbackS3ServerAndLeavesNothingBehind) {
    test::S3TestServer server({"footage"});
    CurlS3Transport transport;
    auto s3 = customConfig(server.endpoint());
    s3.prefix = "/Team Ü/$pilots/";  // signed as sent: spaces, "$" and non-ASCII letters
    const auto result =
        testConnection(UploadMethod::s3Custom, s3, test::S3TestServer::kSecretKey, "P+1 ñ", transport);
    EXPECT_EQ(result, (Told{true, kS3Connected, std::nullopt}));
    EXPECT_TRUE(test::filesBelow(fs::path(server.dataDir()) / "footage").empty());
}

TEST(S3ConnectionTest, TheLoopbackServerRefusesAnUnknownKeyAndAMissingBucket) {
    test::S3TestServer server({"footage"});
    CurlS3Transport transport;

    auto wrongKey = customConfig(server.endpoint());
    wrongKey.accessKey = "NOT-A-KEY";
    EXPECT_EQ(testConnection(UploadMethod::s3Custom, wrongKey, "x", "p1", transport).message,
              "The access key isn't recognized.");

    const auto missing = testConnection(UploadMethod::s3Custom, customConfig(server.endpoint(), "nope"),
                                            test::S3TestServer::kSecretKey, "p1", transport);
    EXPECT_EQ(missing, (Told{false, "That bucket doesn't exist (check the name).", std::nullopt}));
}

TEST(S3ConnectionTest, EachRecordedRefusalGivesItsOwnSentence) {
    struct Case {
        const char* what;
        int headStatus;
        int getStatus;  // for a HEAD refused without a reason
        std::string getBody;
        std::string message;
    };
    const Case cases[] = {
        {"wrong secret", 403, 403, s3Error("SignatureDoesNotMatch"), "The secret key doesn't match the access key."},
        {"unknown access key", 403, 403, s3Error("InvalidAccessKeyId"), "The access key isn't recognized."},
        {"no such bucket", 404, 0, "", "That bucket doesn't exist (check the name)."},
        {"access denied", 403, 403, s3Error("AccessDenied"),
         "Access denied — check the keys and that they may use this bucket."},
        {"wrong region", 400, 400, s3Error("AuthorizationHeaderMalformed"), "The bucket is in a different region."},
        {"moved bucket", 301, 0, "", "The bucket is in a different region."},
        {"server fault", 500, 0, "", "The server returned an error (HTTP 500)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHTTPServer server([&](const LoopbackHTTPServer::Request& r) -> LoopbackHTTPServer::Reply {
            if (r.method == "HEAD") return {c.headStatus, {}, s3Error("ignored: HEAD replies have no body")};
            return {c.getStatus, {{"Content-Type", "application/xml"}}, c.getBody};
        });
        CurlS3Transport transport;
        const auto result = testConnection(UploadMethod::s3Custom, customConfig(server.url("")), "secret",
                                               "p1", transport);
        EXPECT_EQ(result, (Told{false, c.message, std::nullopt}));

        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].method, "HEAD");
        EXPECT_EQ(requests[0].target, "/footage/");
        EXPECT_NE(requests[0].headers.at("authorization").find("Credential=S3RVER/"), std::string::npos);
        if (c.getStatus != 0) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].method, "GET");
            EXPECT_EQ(requests[1].target, "/footage/?max-keys=1");
        } else {
            EXPECT_EQ(requests.size(), 1u);
        }
    }
}

TEST(S3ConnectionTest, WriteAndDeleteRefusalsAreToldApart) {
    int deleteStatus = 403;
    LoopbackHTTPServer server([&](const LoopbackHTTPServer::Request& r) -> LoopbackHTTPServer::Reply {
        if (r.method == "HEAD") return {200, {}, ""};
        if (r.method == "PUT") return {r.target.find("/ro/") == 0 ? 403 : 200, {}, r.target.find("/ro/") == 0 ? s3Error("AccessDenied") : ""};
        return {deleteStatus, {}, s3Error("AccessDenied")};
    });
    CurlS3Transport transport;
    auto readOnly = customConfig(server.url(""), "ro");
    EXPECT_EQ(testConnection(UploadMethod::s3Custom, readOnly, "s", "p1", transport).message,
              "Reached the bucket but can't write to it. Access denied — check the keys and that they may use this "
              "bucket.");
    EXPECT_EQ(testConnection(UploadMethod::s3Custom, customConfig(server.url("")), "s", "p1", transport).message,
              "Can write but not delete test objects. Access denied — check the keys and that they may use this "
              "bucket.");
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    const auto& put = requests[requests.size() - 2];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/footage/ferrow/.ferrow-test/p1.txt");
    EXPECT_EQ(put.body, "ferrow connection test");
    EXPECT_EQ(requests.back().method, "DELETE");
}

// The host is signed as it is sent: user information never goes out and a
// scheme's default port is not part of the Host header, so neither may be
// part of the signed host.
TEST(S3ConnectionTest, TheSignedHostIsTheHostSent) {
    const std::string secret = "verified-secret";
    const auto serve = [&](const LoopbackHTTPServer::Request& r) { return verifyingS3Reply(r, secret); };
    struct Case {
        const char* what;
        std::string endpoint;  // "%" stands for the server's port
        std::string host;      // the Host header the server must see
    };
    const Case cases[] = {
        {"plain port", "http://127.0.0.1:%", "127.0.0.1:%"},
        {"user information", "http://pilot:p%40ss@127.0.0.1:%", "127.0.0.1:%"},
        {"user without password", "http://pilot@127.0.0.1:%/", "127.0.0.1:%"},
    };
    const auto withPort = [](std::string text, int port) {
        for (auto at = text.find('%'); at != std::string::npos; at = text.find('%', at))
            text.replace(at, 1, std::to_string(port));
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHTTPServer server(serve);
        // The password holds a "%40" of its own: only the ":%" after it is the port.
        std::string endpoint = c.endpoint;
        const auto marker = endpoint.rfind(":%");
        endpoint.replace(marker + 1, 1, std::to_string(server.port()));
        CurlS3Transport transport;
        const auto result = testConnection(UploadMethod::s3Custom, customConfig(endpoint), secret, "p1", transport);
        EXPECT_EQ(result, (Told{true, kS3Connected, std::nullopt}));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        for (const auto& r : requests) {
            EXPECT_EQ(r.headers.at("host"), withPort(c.host, server.port()));
            EXPECT_EQ(r.headers.at("authorization").rfind("AWS4-HMAC-SHA256 ", 0), 0u);
        }
    }

    // A wrong secret is still told as one by the same stand-in.
    LoopbackHTTPServer server(serve);
    CurlS3Transport transport;
    EXPECT_EQ(testConnection(UploadMethod::s3Custom, customConfig(server.url("")), "wrong", "p1", transport).message,
              "The secret key doesn't match the access key.");
}

TEST(S3ConnectionTest, AnExplicitDefaultPortIsSignedAsItIsSent) {
    const std::string secret = "verified-secret";
    std::unique_ptr<LoopbackHTTPServer> server;
    try {
        server = std::make_unique<LoopbackHTTPServer>(
            [&](const LoopbackHTTPServer::Request& r) { return verifyingS3Reply(r, secret); }, 80);
    } catch (const std::exception& e) {
        SKIP_OUTSIDE_CI() << "port 80 of 127.0.0.1 cannot be had here: " << e.what();
    }
    for (const std::string endpoint : {"http://127.0.0.1:80", "http://127.0.0.1:080/", "http://key:word@127.0.0.1:80"}) {
        SCOPED_TRACE(endpoint);
        CurlS3Transport transport;
        EXPECT_EQ(testConnection(UploadMethod::s3Custom, customConfig(endpoint), secret, "p1", transport),
                  (Told{true, kS3Connected, std::nullopt}));
    }
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) EXPECT_EQ(r.headers.at("host"), "127.0.0.1");
}

TEST(S3ConnectionTest, NoAnswerAndMissingFieldsAreReported) {
    CurlS3Transport transport;
    // A port that was just free: nothing listens there.
    int port = 0;
    { LoopbackHTTPServer closed(200, ""); port = closed.port(); }
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    const auto custom = testConnection(UploadMethod::s3Custom, customConfig(endpoint), "s", "p1", transport);
    EXPECT_FALSE(custom.ok);
    EXPECT_TRUE(std::regex_search(custom.message, std::regex("^Can't reach the server \\(.*[Cc]onnect.*\\)\\.")))
        << custom.message;
    EXPECT_TRUE(custom.message.ends_with(")." + kStudioHint)) << custom.message;
    EXPECT_EQ(S3Connection::errorMessage(0, "", UploadMethod::s3AWS), "Can't reach the server (no response).");

    EXPECT_EQ(testConnection(UploadMethod::s3Custom, customConfig(endpoint), "", "p1", transport),
              (Told{false, "Enter the bucket, access key and secret key.", std::nullopt}));
    EXPECT_EQ(testConnection(UploadMethod::s3Custom, customConfig(""), "s", "p1", transport).message,
              "Enter the endpoint URL.");
    const auto invalid = transport.request("HEAD", "http://exa mple/", "r", "a", "s", "", true);
    EXPECT_EQ(invalid, (S3Response{0, {}, "invalid URL"}));
}

TEST(S3ConnectionTest, CertificatesAreCheckedUnlessSwitchedOff) {
    test::TempFolder dir;
    const std::string key = dir / "key.pem", cert = dir / "cert.pem";
    const auto made = ProcessRunner::run("/usr/bin/openssl",
                                         {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert},
                                         30);
    ASSERT_TRUE(made.ok()) << made.stderrText;
    // A TLS server with that certificate; it prints the port it took.
    std::mutex lock;
    std::string announced;
    auto handle = std::make_shared<ChildHandle>();
    ProcessOptions options;
    options.handle = handle;
    options.onStdout = [&](std::string_view chunk) {
        std::lock_guard<std::mutex> guard(lock);
        announced.append(chunk);
    };
    std::thread server([&] {
        (void)ProcessRunner::run("/usr/bin/openssl",
                                 {"s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"},
                                 120, options);
    });
    std::string port;
    const bool started = test::eventually([&] {
        static const std::regex kAccept("ACCEPT 127\\.0\\.0\\.1:([0-9]+)");
        std::lock_guard<std::mutex> guard(lock);
        std::smatch m;
        if (!std::regex_search(announced, m, kAccept)) return false;
        port = m[1].str();
        return true;
    });
    const std::string url = started ? "https://127.0.0.1:" + port + "/" : "";
    if (started) {
        CurlS3Transport transport;
        const auto checked = transport.request("GET", url, "us-east-1", "a", "s", "", true);
        EXPECT_EQ(checked.status, 0);
        EXPECT_NE(checked.body.find("certificate"), std::string::npos) << checked.body;
        EXPECT_EQ(S3Connection::errorMessage(checked.status, checked.body, UploadMethod::s3Custom),
                  "Can't reach the server (" + checked.body + ")." + kStudioHint);
        const auto accepted = transport.request("GET", url, "us-east-1", "a", "s", "", false);
        EXPECT_EQ(accepted.status, 200) << accepted.body;
    }
    handle->terminate();
    server.join();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_TRUE(started) << "openssl s_server did not start: " << announced;
}

TEST(S3ConnectionTest, AmazonS3FollowsTheBucketRegionAndAlwaysChecksCertificates) {
    S3Config s3;
    s3.bucket = "footage";
    s3.accessKey = "AKIA";
    s3.prefix = "";
    s3.verifyTLS = false;  // not honoured for Amazon S3
    RecordingTransport transport({{301, {{"X-Amz-Bucket-Region", "eu-central-1"}}, ""}, {200, {}, ""}, {201, {}, ""},
                                  {204, {}, ""}});
    const auto result = testConnection(UploadMethod::s3AWS, s3, "secret", "p1", transport);
    EXPECT_EQ(result, (Told{true, kS3Connected, "eu-central-1"}));
    ASSERT_EQ(transport.sent.size(), 4u);
    EXPECT_EQ(transport.sent[0].url, "https://footage.s3.us-west-2.amazonaws.com/");
    EXPECT_EQ(transport.sent[0].region, "us-west-2");
    EXPECT_EQ(transport.sent[1].url, "https://footage.s3.eu-central-1.amazonaws.com/");
    EXPECT_EQ(transport.sent[1].region, "eu-central-1");
    EXPECT_EQ(transport.sent[2].method, "PUT");
    EXPECT_EQ(transport.sent[2].url, "https://footage.s3.eu-central-1.amazonaws.com/ferrow/.ferrow-test/p1.txt");
    EXPECT_TRUE(transport.sent[2].hasBody);
    EXPECT_EQ(transport.sent[3].method, "DELETE");
    EXPECT_FALSE(transport.sent[3].hasBody);
    for (const auto& sent : transport.sent) EXPECT_TRUE(sent.verifyTLS) << sent.method;

    // A failure reports the region the first reply named.
    RecordingTransport denied({{403, {{"x-amz-bucket-region", "us-west-2"}}, ""}, {403, {}, s3Error("AccessDenied")}});
    std::optional<std::string> named = "stale";
    const Result<S3Connected> refused = S3Connection::test(UploadMethod::s3AWS, s3, "secret", "p1", denied, &named);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Access denied — check the keys and that they may use this bucket.");
    EXPECT_EQ(named, "us-west-2");
}

TEST(S3ConnectionTest, CustomEndpointsKeepTheirRegionAndStatusRulesHold) {
    auto s3 = customConfig("minio.local:9000");
    s3.verifyTLS = false;
    RecordingTransport named({{200, {{"x-amz-bucket-region", "eu-west-1"}}, ""}, {200, {}, ""}, {200, {}, ""}});
    EXPECT_EQ(testConnection(UploadMethod::s3Custom, s3, "s", "p1", named),
              (Told{true, kS3Connected, std::nullopt}));
    ASSERT_EQ(named.sent.size(), 3u);
    EXPECT_EQ(named.sent[0].url, "https://minio.local:9000/footage/");
    EXPECT_EQ(named.sent[0].region, "us-east-1");
    EXPECT_FALSE(named.sent[0].verifyTLS);

    RecordingTransport accepted({{200, {}, ""}, {200, {}, ""}, {202, {}, ""}});
    EXPECT_EQ(testConnection(UploadMethod::s3Custom, s3, "s", "p1", accepted).message,
              "Can write but not delete test objects. The server returned an error (HTTP 202).");

    EXPECT_EQ(S3Connection::testKey("/a/b/", "p1"), "a/b/.ferrow-test/p1.txt");
    EXPECT_EQ(S3Connection::testKey("", "p1"), "ferrow/.ferrow-test/p1.txt");
}

TEST(S3ConnectionTest, ErrorSentencesFollowTheirOrder) {
    const auto m = [](int status, const std::string& body) {
        return S3Connection::errorMessage(status, body, UploadMethod::s3AWS);
    };
    EXPECT_EQ(m(403, "InvalidAccessKeyId SignatureDoesNotMatch"), "The access key isn't recognized.");
    EXPECT_EQ(m(301, "NoSuchBucket"), "That bucket doesn't exist (check the name).");
    EXPECT_EQ(m(404, "PermanentRedirect"), "That bucket doesn't exist (check the name).");
    EXPECT_EQ(m(403, "PermanentRedirect"), "The bucket is in a different region.");
    EXPECT_EQ(m(401, "signaturedoesnotmatch"), "Access denied — check the keys and that they may use this bucket.");
    EXPECT_EQ(m(418, ""), "The server returned an error (HTTP 418).");
}
