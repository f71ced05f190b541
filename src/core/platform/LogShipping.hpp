#pragma once
// Where a run's log records are shipped: the maker's log-ingest endpoint
// (unless the pilot switches it off), the pilot's own log server, or
// nowhere; and the ingest request both shipping paths send.
//
// The maker's endpoint and its access token are settings, never built into
// the program: the preferences "bw_log_url" and "bw_log_token", else the
// install-time file "/etc/ferrow/log-shipping.json" ({"url": …, "token": …}).
// Without them nothing is shipped to the maker.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/JSONValue.hpp"

namespace ferrow::LogShipping {

// Boolean; false means nothing goes to the maker.
inline constexpr std::string_view sendKey = "send_logs_to_bw";
// String; the pilot's own log server base URL.
inline constexpr std::string_view ownURLKey = "victorialogs_url";
// Strings; the maker's endpoint base URL (https, no path) and its token.
inline constexpr std::string_view brantwellURLKey = "bw_log_url";
inline constexpr std::string_view brantwellTokenKey = "bw_log_token";

inline constexpr double timeoutSec = 5;
inline constexpr std::string_view ingestPath = "/insert/jsonline?_stream_fields=job,lane,host";

struct Target {
    std::string base;                            // the server's base URL, no path
    std::map<std::string, std::string> headers;  // never logged
    bool isBrantwell = false;                    // the maker's endpoint

    bool operator==(const Target&) const = default;
};

// The maker's endpoint as configured; empty texts when it is not.
struct Endpoint {
    std::string url;
    std::string token;
};

std::filesystem::path defaultConfigFile();

// From the preferences, else from the install-time file. Only a complete
// endpoint counts: an https URL and a token of 48 lower-case hex digits.
std::optional<Endpoint> brantwellEndpoint(const JSONObject& prefs,
                                          const std::filesystem::path& configFile = defaultConfigFile());

// Whether and where to ship. The maker's endpoint unless "send_logs_to_bw"
// is the boolean false (none when the endpoint is not configured); with the
// switch off, the pilot's own URL when it begins with "http", else none.
std::optional<Target> resolve(const JSONObject& prefs, const std::optional<Endpoint>& brantwell);
std::optional<Target> resolve(const JSONObject& prefs);

// base + "/insert/jsonline?_stream_fields=job,lane,host".
std::string ingestURL(std::string_view base);
// The target's headers with "Content-Type" = "application/stream+json".
std::map<std::string, std::string> requestHeaders(const std::map<std::string, std::string>& headers);

// A record's one-line rendering with "shipped_via" = "app-direct" (set in
// place, else appended); none when the text is not a JSON object.
std::optional<std::string> shippedLine(std::string_view recordText);

}  // namespace ferrow::LogShipping
