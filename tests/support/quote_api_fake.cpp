#include "support/quote_api_fake.hpp"

#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "support/test_data.hpp"

namespace vexarin::testing {
namespace {

struct RouteName {
    const char* method;
    const char* path;
};

constexpr std::array<RouteName, 3> kRoutes{{
    {"GET", "/swap/v1/quote"},
    {"POST", "/swap/v1/swap"},
    {"GET", "/ultra/v1/search"},
}};

std::size_t index_of(QuoteApiFake::Route route) { return static_cast<std::size_t>(route); }

}  // namespace

struct QuoteApiFake::Script {
    std::mutex mutex;
    std::array<std::deque<HttpResponse>, 3> queued;
    std::array<HttpResponse, 3> standing;

    HttpResponse respond(std::size_t route) {
        std::lock_guard lock(mutex);
        if (!queued[route].empty()) {
            HttpResponse next = std::move(queued[route].front());
            queued[route].pop_front();
            return next;
        }
        return standing[route];
    }
};

QuoteApiFake::QuoteApiFake() : script_(std::make_shared<Script>()) {
    script_->standing[index_of(Route::quote)] =
        HttpResponse::text(read_test_data("swap", "quote_buy.json"), 200, "application/json");
    script_->standing[index_of(Route::swap)] =
        HttpResponse::text(read_test_data("swap", "swap_build.json"), 200, "application/json");
    script_->standing[index_of(Route::search)] = HttpResponse::text("[]", 200, "application/json");
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
        server_.route(kRoutes[i].method, kRoutes[i].path,
                      [script = script_, i](const HttpRequest&) { return script->respond(i); });
    }
}

QuoteApiFake::~QuoteApiFake() = default;

void QuoteApiFake::answer(Route route, HttpResponse response) {
    std::lock_guard lock(script_->mutex);
    script_->standing[index_of(route)] = std::move(response);
}

void QuoteApiFake::then(Route route, HttpResponse response) {
    std::lock_guard lock(script_->mutex);
    script_->queued[index_of(route)].push_back(std::move(response));
}

std::vector<HttpRequest> QuoteApiFake::requests(Route route) const {
    const RouteName& name = kRoutes[index_of(route)];
    std::vector<HttpRequest> out;
    for (HttpRequest& r : server_.requests()) {
        if (r.method == name.method && r.path == name.path) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vexarin::testing
