/*
 * Signs S3 requests with AWS Signature Version 4. sign takes the URL apart, hashes the payload,
 * gathers the headers, brings path and query into canonical form and chains HMACs from the secret
 * key to the signature; headers passes on just the header part of that result. Escapes are written
 * by quote and read by decodeBytes under two rules, a strict one for the path and a looser one for
 * unquote. No state is kept between calls, and the time comes from the caller.
 */
#include "destinations/S3Signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "foundation/UnicodeText.hpp"

namespace ferrow::S3Signing {

namespace {

// Trims Unicode white space and line breaks at both ends.
std::string_view trimmed(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        // Steps over one whole code point and makes c negative for malformed UTF-8, which ends the
        // trimming. begin follows only once the character is known to be white space, so no
        // character is cut in half.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    // Stops at begin, so text made only of white space gives an empty view.
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(bytes, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// The unreserved characters of RFC 3986, which Signature Version 4 leaves unescaped.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-' || c == '~';
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the two bytes after a "%" as a hexadecimal number, a leading sign
// allowed, when the number fits in one byte.
std::optional<unsigned char> escapedByte(unsigned char a, unsigned char b) {
    // "+A" reads as 10 and "-0" as 0; "-1" would not fit in a byte and is refused.
    if (a == '+' || a == '-') {
        const int d = hexDigit(b);
        if (d < 0 || (a == '-' && d != 0)) return std::nullopt;
        return static_cast<unsigned char>(d);
    }
    const int hi = hexDigit(a), lo = hexDigit(b);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<unsigned char>(hi * 16 + lo);
}

// The loop shared by both decoders; read decides what counts as an escape. When it refuses, the
// "%" is copied as plain text and the next character is looked at afresh, so "%%41" becomes "%A".
template <class ReadEscape>
std::string decodeBytes(std::string_view text, ReadEscape read) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters, so a cut-off "a%4" is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            if (auto byte = read(static_cast<unsigned char>(text[i + 1]),
                                 static_cast<unsigned char>(text[i + 2]))) {
                out.push_back(static_cast<char>(*byte));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The path as the server reads it back: only a "%" with two hex digits is
// an escape.
std::string strictlyDecoded(std::string_view path) {
    // Unlike escapedByte, takes no sign: "%+A" stays three characters. sign decodes the path with
    // this before quoting it, so "/a b" and "/a%20b" both end as "/a%20b"; quoting alone would
    // turn "%20" into "%2520".
    return decodeBytes(path, [](unsigned char a, unsigned char b) -> std::optional<unsigned char> {
        const int hi = hexDigit(a), lo = hexDigit(b);
        if (hi < 0 || lo < 0) return std::nullopt;
        return static_cast<unsigned char>(hi * 16 + lo);
    });
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of the byte goes first, so 0xA5 gives "a5".
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return hex(digest, sizeof digest);
}

// Returns the 32 raw bytes, not hex, because each result is the key of the next HMAC. They may
// include zero bytes, hence the explicit length.
std::string hmacRaw(std::string_view key, std::string_view message) {
    const auto mac = hmac(key, message);
    return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

std::string utcText(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    // The longer of the two formats used here gives 16 characters. strftime returns 0 when the
    // text doesn't fit, which would give an empty string.
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, n);
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string normalizeEndpoint(std::string_view endpoint) {
    std::string_view s = trimmed(endpoint);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.empty()) return {};
    std::string out(s);
    if (out.find("://") == std::string::npos) out = "https://" + out;
    return out;
}

std::string quote(std::string_view text, std::string_view safe) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Works byte by byte, and safe applies to ASCII only, so a character of several bytes is
        // always escaped whole: "é" becomes "%C3%A9". The hex digits are upper case, as the
        // signature's canonical form requires.
        if (isUnreserved(c) || (c < 0x80 && safe.find(ch) != std::string_view::npos)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string unquote(std::string_view text) {
    // Turns all escapes into bytes before reading UTF-8, since one character may be spread over
    // several of them, as in "%C3%A9".
    return UnicodeText::decodeUTF8Lossy(decodeBytes(text, escapedByte));
}

std::vector<std::pair<std::string, std::string>> parseQSL(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // start ends up one past the end of the query, which stops the loop. Empty pieces are dropped,
    // and a name without "=" gets an empty value: "a=1&&b" gives a with "1" and b with "".
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        std::string name(piece.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        // Must come before unquote: an escaped plus, "%2B", would otherwise be decoded first and
        // then turned into a space.
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        pairs.emplace_back(unquote(name), unquote(value));
    }
    return pairs;
}

std::array<std::uint8_t, 32> hmac(std::string_view key, std::string_view message) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    // SHA-256 fills exactly the 32 bytes of out, so the length written back is not needed.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
    return out;
}

Signature sign(std::string_view method, std::string_view url, std::string_view region,
               std::string_view accessKey, std::string_view secretKey, std::string_view payload,
               std::string_view service, std::chrono::system_clock::time_point when,
               const std::map<std::string, std::string>& extraHeaders) {
    // 1. Host, path and query, as they are sent.
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    // A port stays part of the host, because the signed value has to match the Host header of the
    // request. std::min turns "not found" into the end of the text.
    const std::size_t hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string host(rest.substr(0, hostEnd));
    std::string_view tail = rest.substr(hostEnd);
    // A fragment is not sent to the server, so it must not be signed.
    tail = tail.substr(0, std::min(tail.find('#'), tail.size()));
    const std::size_t question = tail.find('?');
    std::string_view path = tail.substr(0, std::min(question, tail.size()));
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : tail.substr(question + 1);
    // A URL without a path is requested as "/", so that is what gets signed.
    if (path.empty()) path = "/";

    // 2, 3. Time stamps and the payload hash.
    const std::string date = utcText(when, "%Y%m%dT%H%M%SZ");
    // Taken from the same moment as the full time stamp, so the day in the scope agrees with
    // x-amz-date.
    const std::string stamp = utcText(when, "%Y%m%d");
    const std::string payloadHash = sha256Hex(payload);

    // 4, 5. Signed headers, sorted by code point.
    std::map<std::string, std::string> signedHeaders{
        {"host", host}, {"x-amz-content-sha256", payloadHash}, {"x-amz-date", date}};
    // Lower case makes "X-Amz-Acl" and "x-amz-acl" one entry, and the canonical form asks for
    // values without outer white space.
    for (const auto& [name, value] : extraHeaders) signedHeaders[lowered(name)] = std::string(trimmed(value));
    std::vector<std::string> names;
    for (const auto& [name, value] : signedHeaders) names.push_back(name);
    std::stable_sort(names.begin(), names.end(), UnicodeText::lessThan);
    std::string signedNames, canonicalHeaders;
    // Both texts grow in one loop, so the list of names and the header lines have the same order;
    // the server rebuilds the request from that list.
    for (const auto& name : names) {
        if (!signedNames.empty()) signedNames += ';';
        signedNames += name;
        canonicalHeaders += name + ":" + signedHeaders[name] + "\n";
    }

    // 6, 7. Canonical URI and query.
    const std::string canonicalURI = quote(strictlyDecoded(path), "/");
    std::vector<std::string> queryPairs;
    // Sorting comes after the quoting, on the escaped text. A parameter without a value still gets
    // its "=", so "?acl" is signed as "acl=".
    for (const auto& [name, value] : parseQSL(query)) queryPairs.push_back(quote(name) + "=" + quote(value));
    std::stable_sort(queryPairs.begin(), queryPairs.end(), UnicodeText::lessThan);
    std::string canonicalQuery;
    for (const auto& pair : queryPairs) {
        if (!canonicalQuery.empty()) canonicalQuery += '&';
        canonicalQuery += pair;
    }

    // 8–11. Canonical request, string to sign, signing key and signature.
    Signature result;
    // Each canonical header line already ends in a line break, so the one added after them makes
    // the blank line the format requires.
    result.canonicalRequest = std::string(method) + "\n" + canonicalURI + "\n" + canonicalQuery + "\n" +
                              canonicalHeaders + "\n" + signedNames + "\n" + payloadHash;
    // The scope names the day, region and service that also feed the key below, in the same order.
    // If one of them differed, the server would derive another key and refuse the signature.
    const std::string scope = stamp + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
    result.stringToSign =
        "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + sha256Hex(result.canonicalRequest);
    // Each result is the key for the next step, so the order of the four steps is fixed.
    std::string key = hmacRaw("AWS4" + std::string(secretKey), stamp);
    key = hmacRaw(key, region);
    key = hmacRaw(key, service);
    key = hmacRaw(key, "aws4_request");
    const auto mac = hmac(key, result.stringToSign);
    result.signature = hex(mac.data(), mac.size());

    // 12. What the caller sets.
    signedHeaders.erase("host");
    // The host is signed but not returned, so the request must go out with the host from the URL.
    // Authorization is added after signing and is not among the signed names.
    result.headers = std::move(signedHeaders);
    result.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + std::string(accessKey) + "/" + scope +
                                      ", SignedHeaders=" + signedNames + ", Signature=" + result.signature;
    return result;
}

std::map<std::string, std::string> headers(std::string_view method, std::string_view url,
                                           std::string_view region, std::string_view accessKey,
                                           std::string_view secretKey, std::string_view payload,
                                           std::string_view service,
                                           std::chrono::system_clock::time_point when,
                                           const std::map<std::string, std::string>& extraHeaders) {
    return sign(method, url, region, accessKey, secretKey, payload, service, when, extraHeaders).headers;
}

}  // namespace ferrow::S3Signing
