// A loopback swap aggregator for the quote API and the token search: GET
// /swap/v1/quote, POST /swap/v1/swap and GET /ultra/v1/search, each answered
// from its queued answers first (one per request), then its standing answer.
// Standing answers at the start: the quote of tests/data/swap/quote_buy.json,
// the swap reply of swap_build.json, and an empty search result.
//
//   QuoteApiFake jupiter;
//   settings["JUPITER_API_URL"] = jupiter.base_url();
//   jupiter.then(QuoteApiFake::Route::quote, HttpResponse::text("slow down", 429));
//   ... jupiter.requests(QuoteApiFake::Route::quote)[0].query_param("amount")
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace vexarin::testing {

class QuoteApiFake {
public:
    enum class Route { quote, swap, search };

    QuoteApiFake();
    ~QuoteApiFake();
    QuoteApiFake(const QuoteApiFake&) = delete;
    QuoteApiFake& operator=(const QuoteApiFake&) = delete;

    // "http://127.0.0.1:<port>": the aggregator's base address.
    std::string base_url() const { return server_.base_url(); }

    void answer(Route route, HttpResponse response);
    void then(Route route, HttpResponse response);

    // The requests of one route, in arrival order.
    std::vector<HttpRequest> requests(Route route) const;
    std::size_t request_count() const { return server_.request_count(); }

    LoopbackHttpServer& server() { return server_; }

private:
    struct Script;
    std::shared_ptr<Script> script_;
    LoopbackHttpServer server_;
};

}  // namespace vexarin::testing
