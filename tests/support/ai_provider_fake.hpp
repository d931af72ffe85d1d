// A fake of the three language-model services on LoopbackHttpServer: the
// Anthropic Messages, OpenAI Chat Completions and Gemini generateContent
// paths on one loopback origin, answering what the test sets and recording
// every request (headers, body) for the test to look at.
//
//   AiProviderFake fake;
//   fake.answer(AiProviderFake::openai_reply("{...}"));
//   services.addresses = [&] { return addresses_at(fake.base_url()); };
//   ... fake.requests().at(0).header("Authorization") ...
//
// As the services do, it first reads the request's key and then the request
// against the models it serves (tests/data/ai/models.json, which says what
// they come from) and refuses in each service's own error shape what they
// refuse: a key revoked here (Anthropic and OpenAI 401, Gemini 400
// API_KEY_INVALID), a model it does not serve (404: a shut-down one in the
// words the service has for it, OpenAI's "The model `…` has been deprecated"),
// an output limit above the model's maximum, and, of OpenAI's reasoning
// models, max_tokens and a temperature other than the default (400). Only a
// request they would take gets the answer the test set.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace vexarin::testing {

class AiProviderFake {
public:
    static constexpr const char* kAnthropicPath = "/v1/messages";
    static constexpr const char* kOpenAiPath = "/v1/chat/completions";
    // The path of the default Gemini model; any model's path is taken.
    static constexpr const char* kGeminiPath = "/v1beta/models/gemini-3.5-flash:generateContent";

    AiProviderFake();

    // Every path answers `response` from now on (default: 200 with "{}").
    void answer(HttpResponse response);
    // Takes requests and never answers them (until the fake goes away).
    void hang();
    // Resets every connection without a byte of answer.
    void reset();
    // Refuses this key from now on, as each service refuses a key it does not know.
    void revoke(const std::string& key);

    // Replies in each service's own shape.
    static nlohmann::json anthropic_reply(const std::string& text, const std::string& stop_reason = "end_turn");
    static nlohmann::json openai_reply(const std::string& text, const std::string& finish_reason = "stop");
    static nlohmann::json gemini_reply(const std::string& text, const std::string& finish_reason = "STOP");

    // The answers for a model a service does not serve (shut down or never
    // served: OpenAI words the two apart).
    static HttpResponse anthropic_model_not_found(const std::string& model);
    static HttpResponse openai_model_not_found(const std::string& model);
    static HttpResponse gemini_model_not_found(const std::string& model);
    // Whether the data file lists `model` as shut down by `service`.
    static bool shut_down(const char* service, const std::string& model);

    std::string base_url() const { return server_.base_url(); }
    std::vector<HttpRequest> requests() const { return server_.requests(); }
    std::size_t request_count() const { return server_.request_count(); }

private:
    struct Revoked {
        std::mutex mutex;
        std::set<std::string> keys;
    };
    void route_all(LoopbackHttpServer::Handler handler);
    // Shared with the server's handlers, which run on its thread.
    std::shared_ptr<Revoked> revoked_ = std::make_shared<Revoked>();
    LoopbackHttpServer server_;
};

}  // namespace vexarin::testing
