#include "destinations/S3Transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "destinations/S3Signing.hpp"
#include "foundation/UnicodeText.hpp"

namespace ferrow {

namespace {

constexpr long kTimeoutMillis = 10'000;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmedSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

struct Reply {
    std::string body;
    std::map<std::string, std::string> headers;
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Reply*>(user)->body.append(data, size * count);
    return size * count;
}

// One header line at a time; a status line starts a new reply (an interim
// "100 Continue" is forgotten).
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        reply->headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        reply->headers[std::string(trimmedSpaces(line.substr(0, colon)))] =
            std::string(trimmedSpaces(line.substr(colon + 1)));
    }
    return size * count;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The URL as it goes out: without user information (the request carries its
// signature, never a password) and without a port that is the scheme's
// default. What is left between "://" and the path is then exactly the Host
// header sent, and so exactly the host that is signed.
struct Sendable {
    std::string url;
    std::string host;
};

Sendable sendable(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return {std::string(url), {}};
    const std::string_view scheme = url.substr(0, sep);
    std::string_view rest = url.substr(sep + 3);
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view netloc = rest.substr(0, end);
    const std::string_view tail = rest.substr(end);
    if (const auto at = netloc.rfind('@'); at != std::string_view::npos) netloc.remove_prefix(at + 1);

    // The port follows the last ":" that is not inside an IPv6 literal.
    const auto bracket = netloc.rfind(']');
    const auto colon = netloc.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::string_view port = netloc.substr(colon + 1);
        const std::string_view standard = sameLetters(scheme, "https") ? "443" : sameLetters(scheme, "http") ? "80" : "";
        std::string_view digits = port;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        const bool allDigits = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
        if (port.empty() || (allDigits && digits == standard)) netloc = netloc.substr(0, colon);
    }
    std::string host(netloc);
    return {std::string(scheme) + "://" + host + std::string(tail), host};
}

S3Response noReply(std::string reason) {
    S3Response response;
    response.status = 0;
    response.body = std::move(reason);
    return response;
}

}  // namespace

const std::string* S3Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameLetters(key, name)) return &value;
    }
    return nullptr;
}

S3Response CurlS3Transport::request(std::string_view method, const std::string& url, std::string_view region,
                                          std::string_view access, std::string_view secret,
                                          std::string_view payload, bool verifyTLS) {
    globalInit();
    {
        std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
        if (!parsed || hasLineBreak(url) || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
            return noReply("invalid URL");
        }
    }

    const Sendable out = sendable(url);
    const auto signedHeaders =
        S3Signing::headers(method, out.url, region, access, secret, payload, "s3", std::chrono::system_clock::now());
    std::unique_ptr<curl_slist, CurlDeleter> list;
    auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown) {
            (void)list.release();
            list.reset(grown);
        }
        return grown != nullptr;
    };
    for (const auto& [name, value] : signedHeaders) {
        // A key or secret holding a line break would split the request.
        if (hasLineBreak(name) || hasLineBreak(value)) return noReply("invalid header");
        if (!append(name + ": " + value)) return noReply("out of memory");
    }
    // The host that was signed, rather than whatever the client would derive.
    if (hasLineBreak(out.host)) return noReply("invalid URL");
    if (!append("Host: " + out.host)) return noReply("out of memory");
    // Headers the client would otherwise add: no 100-continue round trip, no
    // form content type on the test object.
    append("Expect:");
    append("Content-Type: text/plain");

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return noReply("could not start an HTTP request");
    CURL* c = curl.get();
    Reply reply;
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string verb(method);
    curl_easy_setopt(c, CURLOPT_URL, out.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes out exactly as it was signed: no "." or ".." folding.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeoutMillis);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (verb == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (verb != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    if (!payload.empty()) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    // Certificates are checked unless the pilot switched checking off.
    const bool insecure = !verifyTLS && url.rfind("https", 0) == 0;
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, insecure ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, insecure ? 0L : 2L);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return noReply(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) return noReply("no response");
    S3Response response;
    response.status = static_cast<int>(status);
    response.headers = std::move(reply.headers);
    response.body = UnicodeText::decodeUTF8Lossy(reply.body);
    return response;
}

}  // namespace ferrow
