// The three language-model services: their names, the requests the key test
// and the advice send, and where the answer text sits in their replies.
//
//   auto p = ai::find_provider("openai");           // nullptr for anything else
//   auto r = ai::key_test_request(*p, base, key);   // url, headers, JSON body
//
// Keys travel in headers only (Gemini's in x-goog-api-key), never in a URL,
// so no address the client may report carries one.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "net/http_client.hpp"

namespace vexarin::ai {

enum class ProviderId { anthropic, openai, gemini };

struct Provider {
    ProviderId id;
    std::string_view service;  // "anthropic", "openai", "gemini"
    std::string_view name;     // "Anthropic", "OpenAI", "Gemini" (error texts)
    std::string_view path;     // appended to the base address
};

// The base addresses of the three services (scheme, host, optional port; no
// trailing path). Settings; the defaults are the public endpoints.
struct ProviderAddresses {
    std::string anthropic = "https://api.anthropic.com";
    std::string openai = "https://api.openai.com";
    std::string gemini = "https://generativelanguage.googleapis.com";

    const std::string& of(ProviderId id) const;
};

// Exact, case-sensitive match of the three service names.
const Provider* find_provider(std::string_view service);

// A key with a byte below 0x20 or 0x7F cannot be a header value: it is refused
// before any request is built.
bool usable_key(std::string_view key);

struct ProviderRequest {
    std::string url;
    net::HttpHeaders headers;  // besides Content-Type
    core::Json body;
};

inline constexpr std::string_view kKeyTestPrompt = "Respond with exactly: 'API key is valid and working'";

ProviderRequest key_test_request(const Provider& p, const ProviderAddresses& base, const std::string& key);
ProviderRequest advice_request(const Provider& p, const ProviderAddresses& base, const std::string& key,
                               const std::string& prompt);

// The reply's answer text (nullopt when that member is missing or not text),
// and whether the service stopped at its token limit.
std::optional<std::string> answer_text(const Provider& p, const core::Json& reply);
bool stopped_at_token_limit(const Provider& p, const core::Json& reply);

}  // namespace vexarin::ai
