#include "support/ai_provider_fake.hpp"

#include <chrono>

namespace vexarin::testing {

AiProviderFake::AiProviderFake() { answer(HttpResponse::json(nlohmann::json::object())); }

void AiProviderFake::route_all(LoopbackHttpServer::Handler handler) {
    for (const char* path : {kAnthropicPath, kOpenAiPath, kGeminiPath}) server_.route("POST", path, handler);
}

void AiProviderFake::answer(HttpResponse response) {
    route_all([response](const HttpRequest&) { return response; });
}

void AiProviderFake::hang() {
    // Far beyond any client time-out; the server drops it when it goes away.
    route_all([](const HttpRequest&) { return HttpResponse::json({}).after(std::chrono::hours(1)); });
}

void AiProviderFake::reset() {
    route_all([](const HttpRequest&) { return HttpResponse::reset(); });
}

nlohmann::json AiProviderFake::anthropic_reply(const std::string& text, const std::string& stop_reason) {
    return {{"id", "msg_fake"},
            {"type", "message"},
            {"role", "assistant"},
            {"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})},
            {"stop_reason", stop_reason}};
}

nlohmann::json AiProviderFake::openai_reply(const std::string& text, const std::string& finish_reason) {
    return {{"id", "chatcmpl-fake"},
            {"object", "chat.completion"},
            {"choices", nlohmann::json::array({{{"index", 0},
                                                {"message", {{"role", "assistant"}, {"content", text}}},
                                                {"finish_reason", finish_reason}}})}};
}

nlohmann::json AiProviderFake::gemini_reply(const std::string& text, const std::string& finish_reason) {
    return {{"candidates",
             nlohmann::json::array({{{"content", {{"role", "model"}, {"parts", nlohmann::json::array({{{"text", text}}})}}},
                                     {"finishReason", finish_reason}}})}};
}

}  // namespace vexarin::testing
