// What ties the synchronisation to the real world: the network
// sources, the console, the front end and the process's settings.
#include <boost/system/system_error.hpp>
#include <fmt/format.h>


#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/time_sync.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/blocking_pool.hpp"
#include "core/log.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::time_sync"};

// Limits on a response body in bytes: 1 MiB for a time service's short answer, 8 MiB for a
// connectivity site, whose whole page is fetched.
constexpr std::size_t kTimeAnswerCap = 1024 * 1024;
constexpr std::size_t kHomePageCap = 8 * 1024 * 1024;

net::HttpClientOptions http_options(std::chrono::milliseconds total, std::chrono::milliseconds connect,
                                    std::size_t cap, std::optional<std::string> user_agent) {
    net::HttpClientOptions o;
    o.total_timeout = total;
    o.connect_timeout = connect;
    o.max_body_bytes = cap;
    o.user_agent = std::move(user_agent);
    // Public pages and time services, which may move to another host; a
    // keyed time address (the time-zone database's) still keeps to its own.
    o.carries_credentials = false;
    return o;
}

// The lines carry time servers' answers and errors: outside text, so they go
// through the console's guard like every other notice.
class ConsoleOutput final : public TimeSyncOutput {
public:
    // The text is passed as an argument to a fixed "{}" format, so braces inside a server's error
    // are printed as they are and not read as placeholders.
    void line(std::string_view text) override { core::console("{}", text); }
    void error_line(std::string_view text) override { core::console_error("{}", text); }
};

}  // namespace

// Two clients share the time limits and differ in body cap and User-Agent, which are fixed per
// client; that is why probing and time queries cannot use the same one.
NetworkTimeQueries::NetworkTimeQueries(NtpQueryOptions ntp, std::chrono::milliseconds http_total,
                                       std::chrono::milliseconds http_connect)
    : ntp_(std::move(ntp)),
      probe_client_(http_options(http_total, http_connect, kHomePageCap, std::nullopt)),
      time_client_(http_options(http_total, http_connect, kTimeAnswerCap, "Vexarin/1.0")) {}

core::Task<core::Result<NtpAnswer>> NetworkTimeQueries::ntp(std::string server) {
    return ntp_query(std::move(server), ntp_);
}

core::Task<core::Result<std::int64_t>> NetworkTimeQueries::http_time(std::string url) {
    return fetch_server_time(time_client_, std::move(url));
}

core::Task<core::Status> NetworkTimeQueries::reach(std::string url) {
    core::Result<net::HttpResponse> answer = co_await probe_client_.get(std::move(url));
    // Only a failed request is an error here. The response's HTTP status is not looked at, so a
    // site replying 503 still proves that the network works.
    if (!answer) co_return answer.take_error();
    co_return core::Status::success();
}

TimeSyncOutput& console_time_sync_output() {
    // Built on first use, once even with several threads, and kept until the process ends, so the
    // reference a TimeSync holds stays valid.
    static ConsoleOutput output;
    return output;
}

TimeEventSink app_event_sink(std::shared_ptr<shell::AppHandle> app) {
    return [app = std::move(app)](std::string_view event, const core::Json& payload) {
        // Without a given handle the registry is asked anew for each event, so a handle registered
        // after the sink was made is still found. A given handle is kept alive by the closure.
        const auto handle = app ? app : state::get_app_handle_clone();
        if (!handle) return;
        try {
            handle->emit(event, payload);
        } catch (const std::exception&) {
            // Nothing here may stop the synchronisation; the front end simply misses it.
        }
    };
}

TimeSyncConfig TimeSyncConfig::defaults(std::string_view timezonedb_key) {
    return TimeSyncConfig{default_ntp_servers(), default_http_time_urls(timezonedb_key), default_connectivity_urls()};
}

namespace {

// Cuts at commas, trims each piece and drops the blank ones: "a, ,b," gives "a" and "b". The items
// are copied into strings, so the result does not depend on the text passed in.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = core::trim(text.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        // Without a further comma the rest becomes empty and ends the loop; after a trailing comma
        // the remainder is empty already.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return items;
}

}  // namespace

TimeSyncConfig TimeSyncConfig::from_settings(const SettingsMap& settings) {
    TimeSyncConfig config = defaults(timezonedb_key_from_settings(settings));
    auto list = [&](const char* key, std::vector<std::string>& target) {
        // A key that is present replaces the whole default list and is not merged with it. A blank
        // value therefore empties the list, and when both the NTP and HTTP lists end up empty,
        // run() returns without synchronising.
        if (auto it = settings.find(key); it != settings.end()) target = split_list(it->second);
    };
    list("TIME_SYNC_NTP_SERVERS", config.ntp_servers);
    list("TIME_SYNC_HTTP_URLS", config.http_urls);
    list("TIME_SYNC_CONNECTIVITY_URLS", config.connectivity_urls);
    return config;
}

std::string clock_not_synchronised_line(std::string_view error) {
    return fmt::format("⏰ Clock not synchronised: no time source reachable ({}) - running on the system clock", error);
}

core::Task<void> run_time_sync(std::shared_ptr<shell::AppHandle> app) {
    // The settings file is read on the pool: it is file I/O.
    core::Result<SettingsMap> settings = co_await core::blocking_pool().run([] { return load_config_from_file(); });
    if (!settings) LOG.warn("⚠️ Time synchronisation uses the default time sources: {}", settings.error());
    // An unreadable settings file does not stop the service: it runs on the default lists with the
    // default time-zone database key.
    TimeSyncConfig config = settings ? TimeSyncConfig::from_settings(*settings) : TimeSyncConfig::defaults();
    TimeSyncDeps deps;
    deps.events = app_event_sink(std::move(app));
    // The service object lives in this coroutine's frame, so its references and counters last as
    // long as the run() awaited below. Only the event sink is set in the dependencies; clock,
    // console and state keep their process-wide defaults.
    TimeSync sync(std::move(config), std::make_shared<NetworkTimeQueries>(), std::move(deps));
    try {
        co_await sync.run();
    } catch (const boost::system::system_error& e) {
        // A cancellation is an ordinary end and is not logged. Other errors are logged here
        // because a detached start discards an exception, and the service would otherwise stop
        // without a trace.
        if (e.code() != asio::error::operation_aborted) LOG.error("❌ Time synchronisation stopped: {}", e.what());
    } catch (const std::exception& e) {
        LOG.error("❌ Time synchronisation stopped: {}", e.what());
    }
}

}  // namespace vexarin::app
