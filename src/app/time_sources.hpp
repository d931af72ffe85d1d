// The outside time sources: the NTP servers, the HTTP time services and the
// sites that tell whether the internet can be reached at all, and one fetch
// of a time service. The NTP query is in ntp_query.hpp, the answer parsers in
// time_parse.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/ntp_query.hpp"
#include "app/settings.hpp"
#include "app/time_parse.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace vexarin::app {

// The setting that holds the time-zone database's access key, and the key
// used when the settings file does not name one. An empty setting leaves
// that service out.
inline constexpr std::string_view kTimezoneDbKeySetting = "TIMEZONEDB_API_KEY";
inline constexpr std::string_view kDefaultTimezoneDbKey = "qulp";

// The NTP servers in the order they are asked, each "host:123".
std::vector<std::string> default_ntp_servers();

// The HTTP time services in the order they are asked: the world-time
// service, the edge network's time service, the world-time service again,
// and the time-zone database with `timezonedb_key` (left out when empty).
std::vector<std::string> default_http_time_urls(std::string_view timezonedb_key);

// The sites the connectivity test asks, in order: the edge network's time
// service, a search engine's home page, an HTTP testing service.
std::vector<std::string> default_connectivity_urls();

// The key the settings name (even empty), else the default.
std::string timezonedb_key_from_settings(const SettingsMap& settings);

// GETs `url` and reads the server time out of the answer. Errors:
// "Request failed: …" (transport, time-outs included), "HTTP error: 503
// Service Unavailable" for a status outside 200–299, or the parser's error.
// The client must outlive the await.
core::Task<core::Result<std::int64_t>> fetch_server_time(const net::HttpClient& client, std::string url);

}  // namespace vexarin::app
