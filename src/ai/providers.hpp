// The three language-model services: their names, the models asked for, the
// requests the key test and the advice send, where the answer text sits in
// their replies, and how each says that a model does not exist.
//
//   auto p = ai::find_provider("openai");                   // nullptr for anything else
//   auto r = ai::key_test_request(*p, base, models, key);   // url, headers, JSON body
//
// Keys travel in headers only (Gemini's in x-goog-api-key), never in a URL,
// so no address the client may report carries one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
    // The settings key naming the model asked for (settings.conf), and the
    // model when the setting is absent or empty: each a generally available
    // model of the service's published list (see kDefault…Model).
    std::string_view model_setting;
    std::string_view default_model;
    // The most output tokens the advice asks for, within the default model's
    // published maximum.
    std::uint32_t advice_output_tokens;
};

// The settings keys naming each service's model.
inline constexpr std::string_view ANTHROPIC_MODEL_SETTING = "AI_ANTHROPIC_MODEL";
inline constexpr std::string_view OPENAI_MODEL_SETTING = "AI_OPENAI_MODEL";
inline constexpr std::string_view GEMINI_MODEL_SETTING = "AI_GEMINI_MODEL";

// Anthropic's Claude Haiku 4.5 (alias of claude-haiku-4-5-20251001): at most
// 64,000 output tokens (Anthropic's models overview).
inline constexpr std::string_view kDefaultAnthropicModel = "claude-haiku-4-5";
// OpenAI's GPT-6.1 Terra (a snapshot name): a reasoning model of at most
// 128,000 output tokens, reasoning included, served by Chat Completions; as
// every reasoning model there it is sent max_completion_tokens and no
// temperature but the default. It replaces GPT-5 mini, which OpenAI shut
// down on 2026-12-11 (gpt-5-mini and gpt-5-mini-2025-08-07 alike).
inline constexpr std::string_view kDefaultOpenAiModel = "gpt-6.1-terra";
// Google's Gemini 3.5 Flash, its stable code: at most 65,536 output tokens,
// its thinking included (the Gemini API's model page).
inline constexpr std::string_view kDefaultGeminiModel = "gemini-3.5-flash";

// The model asked of each service: the settings' (app/ reads them at every
// request, beside the addresses), else each provider's default.
struct ProviderModels {
    std::string anthropic = std::string(kDefaultAnthropicModel);
    std::string openai = std::string(kDefaultOpenAiModel);
    std::string gemini = std::string(kDefaultGeminiModel);

    const std::string& of(ProviderId id) const;
};

using SettingsMap = std::map<std::string, std::string>;

// The models a settings map names: each service's setting, its provider's
// default where the setting is absent or empty.
ProviderModels models_of(const SettingsMap& settings);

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

// The model goes into the body (Anthropic, OpenAI) or, percent-encoded, into
// the path (Gemini: /v1beta/models/{model}:generateContent).
ProviderRequest key_test_request(const Provider& p, const ProviderAddresses& base, const ProviderModels& models,
                                 const std::string& key);
ProviderRequest advice_request(const Provider& p, const ProviderAddresses& base, const ProviderModels& models,
                               const std::string& key, const std::string& prompt);

// Whether an error answer is the service's word that the model asked for is
// shut down or unknown, in each one's error shape: Anthropic 404 with
// error.type "not_found_error"; OpenAI 404 with error.code "model_not_found",
// or, whatever its code, an error.message that names the model asked for as
// deprecated or not existing ("The model `{model}` has been deprecated, …",
// "The model `{model}` does not exist or …"); Gemini 404 with error.status
// "NOT_FOUND". The request's path is fixed but for Gemini's model, so a 404
// of that shape can only name the model. A refused key is a 401 (Gemini: a
// 400 "API_KEY_INVALID") and never matches.
bool model_not_found(const Provider& p, const std::string& model, long status, std::string_view body);

// "{Name} model '{model}' is shut down or unknown to the service (status:
// {status}): {body}. Set {setting} to a model the service offers (Settings,
// AI Services Configuration; its default is {default})": the error of a
// request whose model the service does not serve, never an invalid key. The
// body is cut to its beginning (net::peer_text).
std::string model_not_found_text(const Provider& p, const std::string& model, long status,
                                 const std::string& body);

// The reply's answer text (nullopt when that member is missing or not text),
// and whether the service stopped at its token limit.
std::optional<std::string> answer_text(const Provider& p, const core::Json& reply);
bool stopped_at_token_limit(const Provider& p, const core::Json& reply);

}  // namespace vexarin::ai
