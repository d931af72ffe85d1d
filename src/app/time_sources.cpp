/*
 * Supplies the lists of time and connectivity addresses and fetches the time from one HTTP
 * service. The time-zone database key goes from the settings into the URL list, and each URL later
 * serves both for the request and for choosing how the answer is read.
 */
#include "app/time_sources.hpp"

#include <fmt/format.h>

#include "net/url_encode.hpp"

namespace vexarin::app {
namespace {

constexpr std::string_view kWorldTimeUrl = "https://worldtimeapi.org/api/timezone/UTC";
constexpr std::string_view kEdgeTimeUrl = "https://time.cloudflare.com/api/v1/time";

}  // namespace

std::vector<std::string> default_ntp_servers() {
    return {"pool.ntp.org:123", "time.nist.gov:123", "time.google.com:123", "time.cloudflare.com:123"};
}

std::vector<std::string> default_http_time_urls(std::string_view timezonedb_key) {
    std::vector<std::string> urls{std::string(kWorldTimeUrl), std::string(kEdgeTimeUrl),
                                  // The world-time service once more: a second chance for
                                  // the most common answer (asked over https like the first).
                                  std::string(kWorldTimeUrl)};
    if (!timezonedb_key.empty()) {
        // The key is percent-encoded because a character such as '&' would otherwise end the
        // parameter early.
        urls.push_back(fmt::format("https://api.timezonedb.com/v2.1/get-time-zone?key={}&format=json&by=zone&zone=UTC",
                                   net::percent_encode(timezonedb_key)));
    }
    return urls;
}

std::vector<std::string> default_connectivity_urls() {
    return {std::string(kEdgeTimeUrl), "https://www.google.com/", "https://httpbin.org/json"};
}

std::string timezonedb_key_from_settings(const SettingsMap& settings) {
    // A present but empty value is returned as it is, not replaced by the default.
    if (auto it = settings.find(std::string(kTimezoneDbKeySetting)); it != settings.end()) return it->second;
    return std::string(kDefaultTimezoneDbKey);
}

// The URL is owned by the coroutine, since the parser needs it again after the request has been
// awaited.
core::Task<core::Result<std::int64_t>> fetch_server_time(const net::HttpClient& client, std::string url) {
    core::Result<net::HttpResponse> response = co_await client.get(url);
    if (!response) co_return core::Error{"Request failed: " + response.error()};
    if (!response->success()) co_return core::Error{"HTTP error: " + net::status_text(response->status)};
    co_return parse_time_response(response->body, url);
}

}  // namespace vexarin::app
