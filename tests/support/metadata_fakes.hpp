// Loopback fakes of the peers that token metadata comes from: five IPFS
// gateways, a token's own metadata host and two getAsset JSON-RPC endpoints.
// Each peer answers every request from its script: queued answers first, one
// per request, then its standing answer (404 until one is set). A journal
// shared by all peers keeps the order in which requests arrived across them.
//
//   MetadataFakes fakes;
//   fakes.gateway(0).answer(FakeAnswer::rate_limited());
//   fakes.gateway(1).answer(FakeAnswer::document(R"({"name":"Pepe","symbol":"PEPE"})"));
//   config.gateways = fakes.gateway_bases();
//   ... fakes.journal() == {"gateway0 GET /ipfs/Qm…", "gateway1 GET /ipfs/Qm…"}
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace vexarin::testing {

// One scripted answer.
struct FakeAnswer {
    HttpResponse response;

    // 200 with the text as a JSON body (any text: a broken document too).
    static FakeAnswer document(std::string body);
    static FakeAnswer json(const nlohmann::json& body);
    static FakeAnswer status(unsigned code, std::string body = "");
    static FakeAnswer rate_limited();  // 429
    static FakeAnswer server_error();  // 500
    // A 200 document that arrives after a minute: later than any time-out a
    // test configures, so the client gives up first.
    static FakeAnswer slow(std::string body = R"({"name":"Slow","symbol":"SLOW"})");
    // 200 whose Content-Length promises more than the bytes that follow
    // before the connection closes.
    static FakeAnswer truncated(std::string body_start = R"({"name":"Cut)");
    // 200 with a chunked body that stops before its last chunk.
    static FakeAnswer truncated_chunked(std::string body_start = R"({"name":"Cut)");
    // The connection closes without a byte of answer.
    static FakeAnswer no_answer();
};

// getAsset answers in the provider's layout: result.content.metadata holds
// name and symbol, result.content.links the image.
nlohmann::json asset_answer(std::optional<std::string> name, std::optional<std::string> symbol,
                            std::optional<std::string> image = std::nullopt);
// A JSON-RPC error answer.
nlohmann::json asset_error_answer(int code = -32000, std::string message = "Asset not found");

class PeerJournal {
public:
    void add(std::string entry);
    std::vector<std::string> entries() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class ScriptedPeer {
public:
    ScriptedPeer(std::string name, std::shared_ptr<PeerJournal> journal);
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The answer for every request once the queue is empty.
    void answer(FakeAnswer answer);
    // Answers the next request (after those queued before).
    void then(FakeAnswer answer);

    const std::string& name() const { return name_; }
    std::string url(std::string_view path) const { return server_.url(path); }
    std::size_t hits() const { return server_.request_count(); }
    std::vector<HttpRequest> requests() const { return server_.requests(); }

private:
    HttpResponse next();

    std::string name_;
    std::shared_ptr<PeerJournal> journal_;
    mutable std::mutex mutex_;
    std::deque<FakeAnswer> queued_;
    std::optional<FakeAnswer> standing_;
    LoopbackHttpServer server_;
};

class MetadataFakes {
public:
    static constexpr std::size_t kGateways = 5;
    // The path of the getAsset endpoints: keys ride in the query, as with the
    // real providers, so tests can look for them in logs.
    static constexpr std::string_view kHeliusPath = "/rpc/helius-path-secret?api-key=helius-query-secret";
    static constexpr std::string_view kQuicknodePath = "/quicknode-path-secret/";

    MetadataFakes();

    ScriptedPeer& gateway(std::size_t index) { return *gateways_.at(index); }
    ScriptedPeer& direct() { return *direct_; }
    ScriptedPeer& helius() { return *helius_; }
    ScriptedPeer& quicknode() { return *quicknode_; }

    // "http://127.0.0.1:<port>/ipfs/" of each gateway, in order.
    std::vector<std::string> gateway_bases() const;
    std::string helius_url() const { return helius_->url(kHeliusPath); }
    std::string quicknode_url() const { return quicknode_->url(kQuicknodePath); }

    // "<peer> <method> <target>" per request, in arrival order across peers.
    std::vector<std::string> journal() const { return journal_->entries(); }
    void clear_journal() { journal_->clear(); }

private:
    std::shared_ptr<PeerJournal> journal_ = std::make_shared<PeerJournal>();
    std::vector<std::unique_ptr<ScriptedPeer>> gateways_;
    std::unique_ptr<ScriptedPeer> direct_;
    std::unique_ptr<ScriptedPeer> helius_;
    std::unique_ptr<ScriptedPeer> quicknode_;
};

}  // namespace vexarin::testing
