#include "support/json_rpc_fake.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "support/loopback_loop.hpp"

namespace vexarin::testing {

using nlohmann::json;

RpcAnswer RpcAnswer::result(json result) {
    return {[result = std::move(result)](const json& id) {
        return HttpResponse::json({{"id", id}, {"jsonrpc", "2.0"}, {"result", result}});
    }};
}

RpcAnswer RpcAnswer::error(int code, std::string message) {
    return {[code, message = std::move(message)](const json& id) {
        return HttpResponse::json(
            {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}});
    }};
}

RpcAnswer RpcAnswer::document(json whole) {
    return {[whole = std::move(whole)](const json&) { return HttpResponse::json(whole); }};
}

RpcAnswer RpcAnswer::non_json(std::string body, unsigned status) {
    return {[body = std::move(body), status](const json&) { return HttpResponse::text(body, status, "text/html"); }};
}

RpcAnswer RpcAnswer::status(unsigned code, std::string body) {
    return {[code, body = std::move(body)](const json&) { return HttpResponse::text(body, code); }};
}

RpcAnswer RpcAnswer::slow(json result) {
    RpcAnswer in_time = RpcAnswer::result(std::move(result));
    return {[in_time](const json& id) { return in_time.make(id).after(std::chrono::minutes(1)); }};
}

RpcAnswer RpcAnswer::no_answer() {
    return {[](const json&) { return HttpResponse::close_without_answer(); }};
}

json balance_result(json lamports) {
    return {{"context", {{"apiVersion", "2.1.13"}, {"slot", 312456789}}}, {"value", std::move(lamports)}};
}

json token_accounts_result(const std::vector<json>& ui_amounts, std::string_view mint) {
    json accounts = json::array();
    for (const json& ui : ui_amounts) {
        json amount = {{"decimals", 6}, {"uiAmount", ui}, {"uiAmountString", ui.is_null() ? "0" : ui.dump()}};
        accounts.push_back(
            {{"pubkey", "BRjpCHtyQLNCo8gqRUr8jtdAj5AjPYQaoqbvcZiHok1k"},
             {"account",
              {{"data",
                {{"parsed",
                  {{"info", {{"isNative", false}, {"mint", mint}, {"owner", "owner"}, {"state", "initialized"},
                             {"tokenAmount", amount}}},
                   {"type", "account"}}},
                 {"program", "spl-token"},
                 {"space", 165}}},
               {"executable", false},
               {"lamports", 2039280},
               {"owner", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},
               {"rentEpoch", 18446744073709551615ULL}}}});
    }
    return {{"context", {{"apiVersion", "2.1.13"}, {"slot", 312456789}}}, {"value", accounts}};
}

struct JsonRpcFake::Script {
    std::mutex mutex;
    std::map<std::string, std::deque<RpcAnswer>, std::less<>> queued;
    std::map<std::string, RpcAnswer, std::less<>> standing;

    HttpResponse respond(const HttpRequest& request) {
        const json body = request.json();
        const json id = body.is_object() && body.contains("id") ? body["id"] : json(nullptr);
        const std::string method =
            body.is_object() && body.contains("method") && body["method"].is_string() ? body["method"].get<std::string>() : "";
        std::function<HttpResponse(const json&)> make;
        {
            std::lock_guard lock(mutex);
            if (auto q = queued.find(method); q != queued.end() && !q->second.empty()) {
                make = std::move(q->second.front().make);
                q->second.pop_front();
            } else if (auto s = standing.find(method); s != standing.end()) {
                make = s->second.make;
            }
        }
        if (!make) return RpcAnswer::error(-32601, "Method not found").make(id);
        return make(id);
    }
};

JsonRpcFake::JsonRpcFake() : script_(std::make_shared<Script>()) {
    server_.set_fallback([script = script_](const HttpRequest& request) { return script->respond(request); });
}

JsonRpcFake::~JsonRpcFake() = default;

std::string JsonRpcFake::url(std::string_view path) const { return server_.url(path); }

void JsonRpcFake::answer(std::string method, RpcAnswer answer) {
    std::lock_guard lock(script_->mutex);
    script_->standing.insert_or_assign(std::move(method), std::move(answer));
}

void JsonRpcFake::then(std::string method, RpcAnswer answer) {
    std::lock_guard lock(script_->mutex);
    script_->queued[std::move(method)].push_back(std::move(answer));
}

std::vector<HttpRequest> JsonRpcFake::requests() const { return server_.requests(); }

std::vector<json> JsonRpcFake::calls(std::string_view method) const {
    std::vector<json> out;
    for (const HttpRequest& r : server_.requests()) {
        json body = r.json();
        if (body.is_object() && body.value("method", "") == method) out.push_back(std::move(body));
    }
    return out;
}

std::size_t JsonRpcFake::call_count() const { return server_.request_count(); }

std::string JsonRpcFake::refused_url() {
    return "http://127.0.0.1:" + std::to_string(refused_loopback_port()) + "/";
}

}  // namespace vexarin::testing
