#include "ai/providers.hpp"

#include <array>

namespace vexarin::ai {
namespace {

constexpr std::array<Provider, 3> kProviders{{
    {ProviderId::anthropic, "anthropic", "Anthropic", "/v1/messages"},
    {ProviderId::openai, "openai", "OpenAI", "/v1/chat/completions"},
    {ProviderId::gemini, "gemini", "Gemini", "/v1beta/models/gemini-2.0-flash-exp:generateContent"},
}};

std::string endpoint(const Provider& p, const ProviderAddresses& base) {
    std::string url = base.of(p.id);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + std::string(p.path);
}

net::HttpHeaders auth_headers(const Provider& p, const std::string& key) {
    switch (p.id) {
        case ProviderId::anthropic:
            return {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
        case ProviderId::openai:
            return {{"Authorization", "Bearer " + key}};
        case ProviderId::gemini:
            return {{"x-goog-api-key", key}};
    }
    return {};
}

core::Json user_message(std::string_view text) {
    return core::Json::array({core::Json{{"role", "user"}, {"content", std::string(text)}}});
}

core::Json gemini_contents(std::string_view text) {
    return core::Json::array({core::Json{{"parts", core::Json::array({core::Json{{"text", std::string(text)}}})}}});
}

const core::Json* member(const core::Json* doc, std::string_view key) {
    return doc ? core::find_member(*doc, key) : nullptr;
}

const core::Json* first(const core::Json* array) {
    if (!array || !array->is_array() || array->empty()) return nullptr;
    return &(*array)[0];
}

}  // namespace

const std::string& ProviderAddresses::of(ProviderId id) const {
    switch (id) {
        case ProviderId::anthropic: return anthropic;
        case ProviderId::openai: return openai;
        case ProviderId::gemini: return gemini;
    }
    return anthropic;
}

const Provider* find_provider(std::string_view service) {
    for (const auto& p : kProviders) {
        if (p.service == service) return &p;
    }
    return nullptr;
}

bool usable_key(std::string_view key) {
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

ProviderRequest key_test_request(const Provider& p, const ProviderAddresses& base, const std::string& key) {
    ProviderRequest r{endpoint(p, base), auth_headers(p, key), core::Json::object()};
    switch (p.id) {
        case ProviderId::anthropic:
            r.body = {{"model", "claude-3-haiku-20240307"}, {"messages", user_message(kKeyTestPrompt)}, {"max_tokens", 50}};
            break;
        case ProviderId::openai:
            r.body = {{"model", "gpt-4o-mini"}, {"messages", user_message(kKeyTestPrompt)}, {"max_tokens", 50}};
            break;
        case ProviderId::gemini:
            r.body = {{"contents", gemini_contents(kKeyTestPrompt)}};
            break;
    }
    return r;
}

ProviderRequest advice_request(const Provider& p, const ProviderAddresses& base, const std::string& key,
                               const std::string& prompt) {
    ProviderRequest r{endpoint(p, base), auth_headers(p, key), core::Json::object()};
    switch (p.id) {
        case ProviderId::anthropic:
            r.body = {{"model", "claude-3-5-haiku-20241022"},
                      {"max_tokens", 16000},
                      {"temperature", 0.7},
                      {"messages", user_message(prompt)}};
            break;
        case ProviderId::openai:
            r.body = {{"model", "gpt-4o-mini"},
                      {"messages", user_message(prompt)},
                      {"max_tokens", 16000},
                      {"temperature", 0.7}};
            break;
        case ProviderId::gemini:
            r.body = {{"contents", gemini_contents(prompt)},
                      {"generationConfig", {{"temperature", 0.7}, {"maxOutputTokens", 8192}, {"topP", 0.95}, {"topK", 40}}}};
            break;
    }
    return r;
}

std::optional<std::string> answer_text(const Provider& p, const core::Json& reply) {
    const core::Json* text = nullptr;
    switch (p.id) {
        case ProviderId::anthropic:
            text = member(first(member(&reply, "content")), "text");
            break;
        case ProviderId::openai:
            text = member(member(first(member(&reply, "choices")), "message"), "content");
            break;
        case ProviderId::gemini:
            text = member(first(member(member(first(member(&reply, "candidates")), "content"), "parts")), "text");
            break;
    }
    if (!text || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

bool stopped_at_token_limit(const Provider& p, const core::Json& reply) {
    const core::Json* reason = nullptr;
    std::string_view limit;
    switch (p.id) {
        case ProviderId::anthropic:
            reason = member(&reply, "stop_reason");
            limit = "max_tokens";
            break;
        case ProviderId::openai:
            reason = member(first(member(&reply, "choices")), "finish_reason");
            limit = "length";
            break;
        case ProviderId::gemini:
            reason = member(first(member(&reply, "candidates")), "finishReason");
            limit = "MAX_TOKENS";
            break;
    }
    return reason && reason->is_string() && reason->get_ref<const std::string&>() == limit;
}

}  // namespace vexarin::ai
