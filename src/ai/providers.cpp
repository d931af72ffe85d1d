/*
 * Builds the HTTP requests for the three language-model services and reads their replies; it sends
 * nothing itself. A caller picks an entry of the fixed table with find_provider, takes the models
 * from models_of, and passes both with the addresses and a key to key_test_request or
 * advice_request. These two share endpoint and auth_headers and differ only in the JSON body. A
 * reply goes to answer_text and stopped_at_token_limit, an error answer to model_not_found, and
 * these three walk the JSON through member and first, which pass a null along. The constant table
 * is the only shared state.
 */
#include "ai/providers.hpp"

#include <array>

#include "net/http_client.hpp"
#include "net/peer_text.hpp"
#include "net/url_encode.hpp"

namespace vexarin::ai {
namespace {

// Each advice asks for as much as it did with the retired models (16,000
// tokens) on every service: within each default model's maximum, and room
// for the thinking the OpenAI and Gemini defaults do before they answer.
constexpr std::array<Provider, 3> kProviders{{
    {ProviderId::anthropic, "anthropic", "Anthropic", ANTHROPIC_MODEL_SETTING, kDefaultAnthropicModel, 16'000},
    {ProviderId::openai, "openai", "OpenAI", OPENAI_MODEL_SETTING, kDefaultOpenAiModel, 16'000},
    {ProviderId::gemini, "gemini", "Gemini", GEMINI_MODEL_SETTING, kDefaultGeminiModel, 16'000},
}};

std::string endpoint(const Provider& p, const ProviderAddresses& base, const ProviderModels& models) {
    std::string url = base.of(p.id);
    while (!url.empty() && url.back() == '/') url.pop_back();
    switch (p.id) {
        case ProviderId::anthropic: return url + "/v1/messages";
        case ProviderId::openai: return url + "/v1/chat/completions";
        case ProviderId::gemini:
            // The model is the settings' text: one path segment whatever it holds.
            return url + "/v1beta/models/" + net::percent_encode(models.gemini) + ":generateContent";
    }
    // Reached only by an id outside the enumeration. The switch has no default label, so a
    // compiler's switch warning can point here when a service is added.
    return url;
}

// The key goes into the header as it stands, so usable_key has to have accepted it beforehand.
// OpenAI's value carries the "Bearer " scheme in front, the other two take the bare key.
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

// The list holds exactly one user turn, so each request stands alone and carries no earlier
// conversation. Anthropic and OpenAI share this shape.
core::Json user_message(std::string_view text) {
    return core::Json::array({core::Json{{"role", "user"}, {"content", std::string(text)}}});
}

// Gemini nests one level deeper: "hi" becomes [{"parts":[{"text":"hi"}]}]. answer_text unwraps a
// similar nesting on the way back.
core::Json gemini_contents(std::string_view text) {
    return core::Json::array({core::Json{{"parts", core::Json::array({core::Json{{"text", std::string(text)}}})}}});
}

// Null in gives null out, so a whole path can be written as nested calls and tested once at its
// end.
const core::Json* member(const core::Json* doc, std::string_view key) {
    return doc ? core::find_member(*doc, key) : nullptr;
}

// An empty array, such as "choices": [], gives null and not an index past its end. The pointer
// aims into the array itself, so the JSON document must outlive it.
const core::Json* first(const core::Json* array) {
    if (!array || !array->is_array() || array->empty()) return nullptr;
    return &(*array)[0];
}

// The member of a per-service record (addresses, models) for one service.
template <typename PerService>
auto& of_service(PerService& values, ProviderId id) {
    // The returned reference takes its constness from the argument: the of() methods read through
    // it, while models_of assigns through it. It stays valid only as long as the record does.
    switch (id) {
        case ProviderId::anthropic: return values.anthropic;
        case ProviderId::openai: return values.openai;
        case ProviderId::gemini: return values.gemini;
    }
    return values.anthropic;
}

}  // namespace

const std::string& ProviderModels::of(ProviderId id) const { return of_service(*this, id); }

const std::string& ProviderAddresses::of(ProviderId id) const { return of_service(*this, id); }

ProviderModels models_of(const SettingsMap& settings) {
    // Starts with every default in place through the member initialisers, so the loop only
    // overwrites. A map holding nothing but AI_OPENAI_MODEL = "m1" changes openai and leaves the
    // other two alone.
    ProviderModels models;
    for (const Provider& p : kProviders) {
        const auto it = settings.find(std::string(p.model_setting));
        if (it != settings.end() && !it->second.empty()) of_service(models, p.id) = it->second;
    }
    return models;
}

// The pointer aims into the constant table, so callers may keep it for the life of the process and
// must not delete it.
const Provider* find_provider(std::string_view service) {
    for (const auto& p : kProviders) {
        if (p.service == service) return &p;
    }
    return nullptr;
}

bool usable_key(std::string_view key) {
    // The bytes are read as unsigned char because a signed char would make those from 0x80 up
    // negative, and the test below 0x20 would then refuse them. An empty key passes, as the loop
    // never runs; a caller that needs one must test for that itself.
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

ProviderRequest key_test_request(const Provider& p, const ProviderAddresses& base, const ProviderModels& models,
                                 const std::string& key) {
    ProviderRequest r{endpoint(p, base, models), auth_headers(p, key), core::Json::object()};
    switch (p.id) {
        // The cap of 50 tokens leaves room for the one short sentence the prompt asks for.
        case ProviderId::anthropic:
            r.body = {{"model", models.anthropic}, {"messages", user_message(kKeyTestPrompt)}, {"max_tokens", 50}};
            break;
        case ProviderId::openai:
            // max_tokens is refused by the reasoning models; this one is taken by all.
            r.body = {{"model", models.openai},
                      {"messages", user_message(kKeyTestPrompt)},
                      {"max_completion_tokens", 50}};
            break;
        // No model in this body, since endpoint has already put it into the path, and no token cap
        // either.
        case ProviderId::gemini:
            r.body = {{"contents", gemini_contents(kKeyTestPrompt)}};
            break;
    }
    return r;
}

ProviderRequest advice_request(const Provider& p, const ProviderAddresses& base, const ProviderModels& models,
                               const std::string& key, const std::string& prompt) {
    ProviderRequest r{endpoint(p, base, models), auth_headers(p, key), core::Json::object()};
    switch (p.id) {
        case ProviderId::anthropic:
            // The cap comes from the table entry, not from the model: one named in the settings is
            // still asked for 16,000 tokens, so it has to allow that many.
            r.body = {{"model", models.anthropic},
                      {"max_tokens", p.advice_output_tokens},
                      {"temperature", 0.7},
                      {"messages", user_message(prompt)}};
            break;
        case ProviderId::openai:
            // No temperature: the reasoning models take only their default,
            // and refuse the request that names another.
            r.body = {{"model", models.openai},
                      {"messages", user_message(prompt)},
                      {"max_completion_tokens", p.advice_output_tokens}};
            break;
        case ProviderId::gemini:
            r.body = {{"contents", gemini_contents(prompt)},
                      {"generationConfig",
                       {{"temperature", 0.7}, {"maxOutputTokens", p.advice_output_tokens}, {"topP", 0.95}, {"topK", 40}}}};
            break;
    }
    return r;
}

namespace {

// OpenAI's words for a model it does not serve, whatever code it sets:
// "The model `{model}` has been deprecated, …" once a model is shut down,
// "The model `{model}` does not exist or you do not have access to it." for
// one it never served (or not to this key's project).
bool openai_names_model_gone(const core::Json* error, const std::string& model) {
    const core::Json* message = member(error, "message");
    if (!message || !message->is_string()) return false;
    const std::string& text = message->get_ref<const std::string&>();
    // The closing backtick and space belong to the match. With the model "m1" the text must start
    // with "The model `m1` ", so a message about "m1-mini" does not count.
    const std::string named = "The model `" + model + "` ";
    if (!text.starts_with(named)) return false;
    const std::string_view rest = std::string_view(text).substr(named.size());
    return rest.starts_with("has been deprecated") || rest.starts_with("does not exist");
}

}  // namespace

bool model_not_found(const Provider& p, const std::string& model, long status, std::string_view body) {
    // Any other status is answered without parsing the body.
    if (status != 404) return false;
    // The false turns exceptions off: a body that is not JSON, such as an HTML page, gives a
    // discarded value and no throw. The pointers below aim into this local, so it has to live
    // until the return.
    const core::Json reply = core::Json::parse(body, nullptr, false);
    const core::Json* error = member(&reply, "error");
    const core::Json* mark = nullptr;
    std::string_view expected;
    switch (p.id) {
        case ProviderId::anthropic:
            mark = member(error, "type");
            expected = "not_found_error";
            break;
        case ProviderId::openai:
            // Asked before the code, because a matching message settles the question whatever the
            // code says.
            if (openai_names_model_gone(error, model)) return true;
            mark = member(error, "code");
            expected = "model_not_found";
            break;
        case ProviderId::gemini:
            mark = member(error, "status");
            expected = "NOT_FOUND";
            break;
    }
    // The type is tested first because get_ref throws on a mismatch. A numeric mark, such as
    // "code": 404, is therefore no match.
    return mark && mark->is_string() && mark->get_ref<const std::string&>() == expected;
}

std::string model_not_found_text(const Provider& p, const std::string& model, long status,
                                 const std::string& body) {
    // The text states the cause as certain, so it belongs after model_not_found has answered true.
    // For Gemini it tells the user to set AI_GEMINI_MODEL.
    return std::string(p.name) + " model '" + net::peer_text(model) + "' is shut down or unknown to the service (status: " +
           net::status_text(status) + "): " + net::peer_text(body) + ". Set " + std::string(p.model_setting) +
           " to a model the service offers (Settings, AI Services Configuration; its default is " +
           std::string(p.default_model) + ")";
}

// Reads content[0].text, choices[0].message.content or candidates[0].content.parts[0].text; later
// elements are ignored. An empty string still counts as an answer, while a JSON null gives
// nullopt. The result is a copy, so the reply may be dropped afterwards.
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

// A missing or non-text reason counts as not stopped. The comparison is exact, case included:
// "max_tokens" is Anthropic's word, "MAX_TOKENS" Gemini's. A cut-off reply can still hold text, so
// this is asked separately from answer_text.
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
