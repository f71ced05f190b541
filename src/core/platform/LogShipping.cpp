/*
 * Decides where log records go and shapes the request that carries them. `resolve` picks a target
 * from the preferences, taking the maker's endpoint from `brantwellEndpoint`, which checks it
 * before it can be used. `ingestURL`, `requestHeaders` and `shippedLine` then give the address,
 * headers and body line of a post.
 */
#include "platform/LogShipping.hpp"

#include <algorithm>
#include <cctype>

#include "foundation/SafeWrite.hpp"

namespace ferrow::LogShipping {

namespace {

std::string trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because `tolower` is undefined for negative values, which bytes above
    // 0x7f may be as plain char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool isToken(std::string_view token) {
    return token.size() == 48 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// An https URL without blanks or control characters.
bool isEndpointURL(std::string_view url) {
    if (!lowered(url).starts_with("https://") || url.size() <= 8) return false;
    return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

std::optional<Endpoint> endpointFrom(const JSONObject& object, std::string_view urlKey, std::string_view tokenKey) {
    Endpoint e{trimmed(object.getString(urlKey).value_or(""), " \t\r\n"),
               trimmed(object.getString(tokenKey).value_or(""), " \t\r\n")};
    // None only when both texts are empty. A half-filled endpoint is returned, so in the
    // preferences it keeps the file from being consulted and is then refused by the final check;
    // the two sources are never mixed.
    if (e.url.empty() && e.token.empty()) return std::nullopt;
    return e;
}

}  // namespace

std::filesystem::path defaultConfigFile() { return "/etc/ferrow/log-shipping.json"; }

std::optional<Endpoint> brantwellEndpoint(const JSONObject& prefs, const std::filesystem::path& configFile) {
    auto endpoint = endpointFrom(prefs, brantwellURLKey, brantwellTokenKey);
    if (!endpoint) {
        const auto read = SafeWrite::readFile(configFile);
        // An unreadable or malformed file simply leaves no endpoint.
        if (read.status == SafeWrite::ReadStatus::ok)
            if (auto file = parseJSONObject(read.bytes)) endpoint = endpointFrom(*file, "url", "token");
    }
    if (!endpoint || !isEndpointURL(endpoint->url) || !isToken(endpoint->token)) return std::nullopt;
    return endpoint;
}

std::optional<Target> resolve(const JSONObject& prefs, const std::optional<Endpoint>& brantwell) {
    if (prefs.getBool(sendKey) == false) {
        const std::string own = trimmed(prefs.getString(ownURLKey).value_or(""), " \t\r\n");
        // The prefix admits both http and https, in any letter case. This target gets no headers,
        // so the maker's token does not reach the pilot's server.
        if (!own.empty() && lowered(own).starts_with("http")) return Target{own, {}, false};
        return std::nullopt;
    }
    if (!brantwell) return std::nullopt;
    return Target{brantwell->url, {{"Authorization", "Bearer " + brantwell->token}}, true};
}

// Consults the install-time file whenever the preferences hold neither URL nor token, even if
// sending is switched off.
std::optional<Target> resolve(const JSONObject& prefs) { return resolve(prefs, brantwellEndpoint(prefs)); }

std::string ingestURL(std::string_view base) { return std::string(base) + std::string(ingestPath); }

std::map<std::string, std::string> requestHeaders(const std::map<std::string, std::string>& headers) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : headers)
        if (lowered(name) != "content-type") out[name] = value;
    out["Content-Type"] = "application/stream+json";
    return out;
}

std::optional<std::string> shippedLine(std::string_view recordText) {
    auto record = parseJSONObject(recordText);
    // Re-rendering the parsed object also puts a record written over several lines on one, as the
    // line-based ingest needs.
    if (!record) return std::nullopt;
    record->set("shipped_via", "app-direct");
    return record->dumps();
}

}  // namespace ferrow::LogShipping
