/*
 * Sends one blocking POST on a fresh curl handle and turns the outcome into a reply or an error.
 * Headers are checked before anything is allocated, so a refusal has nothing to free. Transport
 * failures and statuses outside 200 to 299 both come back with code 0, told apart only by their
 * text.
 */
#include "platform/CurlPoster.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ferrow {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// May run several times per reply, hence the append. Returning any other count than was handed in
// makes curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// How much of a refusing reply's body its error quotes.
constexpr std::size_t replyShown = 200;

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

Result<HTTPReply> CurlPoster::post(const std::string& url, const std::map<std::string, std::string>& headers,
                                   const std::string& body, double timeout) {
    for (const auto& [name, value] : headers) {
        // A colon would shift where the name ends; "?" keeps a line break out of the error text.
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
            return Error{0, "invalid header \"" + (hasLineBreak(name) ? std::string("?") : name) + "\""};
    }

    globalInit();
    CURL* curl = curl_easy_init();
    if (!curl) return Error{0, "could not start an HTTP request"};

    struct curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        // curl drops a header given as "Name:" with no value; "Name;" makes it send the header
        // empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    list = curl_slist_append(list, "Expect:");

    // curl takes 0 as no limit, so zero, negative and tiny timeouts become 1 ms: 0.0002 s rounds
    // to 0 and is raised to 1. From 2,000,000 s up, the value is capped to fit a 32-bit long.
    long timeoutMs = 1;
    if (timeout > 0) timeoutMs = timeout * 1000.0 >= 2e9 ? 2000000000L : std::max(1L, std::lround(timeout * 1000.0));

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the body must live until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    HTTPReply reply;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    const std::string failure = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return Error{0, failure};
    if (reply.status >= 200 && reply.status < 300) return reply;
    std::string why = "HTTP status " + std::to_string(reply.status);
    if (!reply.body.empty()) why += ": " + reply.body.substr(0, replyShown);
    return Error{0, why};
}

}  // namespace ferrow
