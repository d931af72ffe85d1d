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
//
// The agent reaches the quote API and the swap service under one aggregator
// address (JUPITER_API_URL), so the fake can also serve on another fake's
// server (QuoteApiFake quotes(swap_service.server())), and a standing answer
// can be made from each request (a quote at the asked amount).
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
    // Serves its routes on `shared`, which must outlive the fake's use.
    explicit QuoteApiFake(LoopbackHttpServer& shared);
    ~QuoteApiFake();
    QuoteApiFake(const QuoteApiFake&) = delete;
    QuoteApiFake& operator=(const QuoteApiFake&) = delete;

    // "http://127.0.0.1:<port>": the aggregator's base address.
    std::string base_url() const { return server_->base_url(); }

    void answer(Route route, HttpResponse response);
    void answer(Route route, LoopbackHttpServer::Handler make);
    void then(Route route, HttpResponse response);

    // The requests of one route, in arrival order.
    std::vector<HttpRequest> requests(Route route) const;
    // Every request of the server (on a shared one, the other fake's too).
    std::size_t request_count() const { return server_->request_count(); }

    LoopbackHttpServer& server() { return *server_; }

private:
    explicit QuoteApiFake(LoopbackHttpServer* shared);

    struct Script;
    std::shared_ptr<Script> script_;
    std::unique_ptr<LoopbackHttpServer> own_server_;
    LoopbackHttpServer* server_;
};

}  // namespace vexarin::testing
