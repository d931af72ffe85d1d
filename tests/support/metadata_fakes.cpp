#include "support/metadata_fakes.hpp"

#include <fmt/format.h>

#include <utility>

namespace vexarin::testing {

FakeAnswer FakeAnswer::document(std::string body) {
    return {HttpResponse::text(std::move(body), 200, "application/json")};
}

FakeAnswer FakeAnswer::json(const nlohmann::json& body) { return {HttpResponse::json(body)}; }

FakeAnswer FakeAnswer::status(unsigned code, std::string body) {
    return {HttpResponse::text(std::move(body), code)};
}

FakeAnswer FakeAnswer::rate_limited() { return status(429, "slow down"); }

FakeAnswer FakeAnswer::server_error() { return status(500, "boom"); }

FakeAnswer FakeAnswer::slow(std::string body) {
    FakeAnswer answer = document(std::move(body));
    answer.response.after(std::chrono::minutes(1));
    return answer;
}

FakeAnswer FakeAnswer::truncated(std::string body_start) {
    const std::size_t promised = body_start.size() + 100;
    return {HttpResponse::raw_bytes(fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", promised, body_start))};
}

FakeAnswer FakeAnswer::truncated_chunked(std::string body_start) {
    return {HttpResponse::raw_bytes(fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n",
        body_start.size(), body_start))};
}

FakeAnswer FakeAnswer::no_answer() { return {HttpResponse::close_without_answer()}; }

nlohmann::json asset_answer(std::optional<std::string> name, std::optional<std::string> symbol,
                            std::optional<std::string> image) {
    nlohmann::json metadata = nlohmann::json::object();
    if (name) metadata["name"] = *name;
    if (symbol) metadata["symbol"] = *symbol;
    metadata["token_standard"] = "Fungible";
    nlohmann::json links = nlohmann::json::object();
    if (image) links["image"] = *image;
    return {
        {"jsonrpc", "2.0"},
        {"id", "1"},
        {"result",
         {{"interface", "FungibleToken"},
          {"id", "mint"},
          {"content", {{"$schema", "https://schema.metaplex.com/nft1.0.json"}, {"metadata", metadata}, {"links", links}}},
          {"mutable", false},
          {"burnt", false}}},
    };
}

nlohmann::json asset_error_answer(int code, std::string message) {
    return {{"jsonrpc", "2.0"}, {"id", "1"}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

void PeerJournal::add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<std::string> PeerJournal::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void PeerJournal::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

ScriptedPeer::ScriptedPeer(std::string name, std::shared_ptr<PeerJournal> journal)
    : name_(std::move(name)), journal_(std::move(journal)) {
    server_.set_fallback([this](const HttpRequest& request) {
        journal_->add(fmt::format("{} {} {}", name_, request.method, request.target));
        return next();
    });
}

void ScriptedPeer::answer(FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    standing_ = std::move(answer);
}

void ScriptedPeer::then(FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(answer));
}

HttpResponse ScriptedPeer::next() {
    std::lock_guard lock(mutex_);
    if (!queued_.empty()) {
        HttpResponse response = std::move(queued_.front().response);
        queued_.pop_front();
        return response;
    }
    if (standing_) return standing_->response;
    return HttpResponse::text("not scripted", 404);
}

MetadataFakes::MetadataFakes()
    : direct_(std::make_unique<ScriptedPeer>("direct", journal_)),
      helius_(std::make_unique<ScriptedPeer>("helius", journal_)),
      quicknode_(std::make_unique<ScriptedPeer>("quicknode", journal_)) {
    for (std::size_t i = 0; i < kGateways; ++i) {
        gateways_.push_back(std::make_unique<ScriptedPeer>(fmt::format("gateway{}", i), journal_));
    }
}

std::vector<std::string> MetadataFakes::gateway_bases() const {
    std::vector<std::string> bases;
    for (const auto& gateway : gateways_) bases.push_back(gateway->url("/ipfs/"));
    return bases;
}

}  // namespace vexarin::testing
