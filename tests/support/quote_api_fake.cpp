/*
 * Serves three aggregator routes on a loopback server, either its own or one shared with another
 * fake. The constructor registers a handler per route, and each handler asks the common Script for
 * its answer: the oldest queued one if there is any, else the standing one. Tests change the
 * Script while the server may be answering, so its mutex guards both.
 */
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

// The order must match the enumerators of Route, since index_of uses their values as indexes here
// and in the Script's arrays: quote is 0, swap 1, search 2.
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
    std::array<LoopbackHttpServer::Handler, 3> standing;

    // Takes a queued answer out for good, so it serves a single request. After two calls of then()
    // on a route, the third request gets the standing answer again.
    HttpResponse respond(std::size_t route, const HttpRequest& request) {
        LoopbackHttpServer::Handler make;
        {
            std::lock_guard lock(mutex);
            if (!queued[route].empty()) {
                HttpResponse next = std::move(queued[route].front());
                queued[route].pop_front();
                return next;
            }
            make = standing[route];
        }
        // Made outside the lock: a maker may take locks of its own.
        return make(request);
    }
};

namespace {

// The handler keeps the response and returns a copy, so it can serve any number of requests.
LoopbackHttpServer::Handler always(HttpResponse response) {
    return [response = std::move(response)](const HttpRequest&) { return response; };
}

}  // namespace

QuoteApiFake::QuoteApiFake() : QuoteApiFake(nullptr) {}

QuoteApiFake::QuoteApiFake(LoopbackHttpServer& shared) : QuoteApiFake(&shared) {}

// Both public constructors end here; null means the fake needs a server of its own. `server_` is
// set from `own_server_`, so it must stay declared after it.
QuoteApiFake::QuoteApiFake(LoopbackHttpServer* shared)
    : script_(std::make_shared<Script>()),
      own_server_(shared == nullptr ? std::make_unique<LoopbackHttpServer>() : nullptr),
      server_(own_server_ ? own_server_.get() : shared) {
    script_->standing[index_of(Route::quote)] =
        always(HttpResponse::text(read_test_data("swap", "quote_buy.json"), 200, "application/json"));
    script_->standing[index_of(Route::swap)] =
        always(HttpResponse::text(read_test_data("swap", "swap_build.json"), 200, "application/json"));
    script_->standing[index_of(Route::search)] = always(HttpResponse::text("[]", 200, "application/json"));
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
        // The handler holds a share of the Script and no pointer to the fake, so the Script stays
        // alive as long as a shared server keeps the route.
        server_->route(kRoutes[i].method, kRoutes[i].path,
                       [script = script_, i](const HttpRequest& request) { return script->respond(i, request); });
    }
}

QuoteApiFake::~QuoteApiFake() = default;

void QuoteApiFake::answer(Route route, HttpResponse response) { answer(route, always(std::move(response))); }

void QuoteApiFake::answer(Route route, LoopbackHttpServer::Handler make) {
    std::lock_guard lock(script_->mutex);
    // Answers already queued for the route stay and are still served first.
    script_->standing[index_of(route)] = std::move(make);
}

void QuoteApiFake::then(Route route, HttpResponse response) {
    std::lock_guard lock(script_->mutex);
    script_->queued[index_of(route)].push_back(std::move(response));
}

std::vector<HttpRequest> QuoteApiFake::requests(Route route) const {
    const RouteName& name = kRoutes[index_of(route)];
    std::vector<HttpRequest> out;
    for (HttpRequest& r : server_->requests()) {
        // The server records the requests of all its routes, so they are picked by method and
        // path.
        if (r.method == name.method && r.path == name.path) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vexarin::testing
