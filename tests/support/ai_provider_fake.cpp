/*
 * Stands in for the Anthropic, OpenAI and Gemini text endpoints on a loopback HTTP server. A test
 * picks the outcome with answer(), hang() or reset(), which hand a handler to route_all(). That
 * handler is wrapped so a request first has its key looked up among the revoked ones, then its
 * model and token limits checked against models.json, and reaches the handler only when both pass.
 * Refusals take the JSON shape of the service concerned. The static reply builders return bare
 * JSON bodies, which still have to be wrapped in an HttpResponse.
 */
#include "support/ai_provider_fake.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/test_data.hpp"

namespace vexarin::testing {
namespace {

using nlohmann::json;

// The model id sits between these two: 15 characters before it and 16 after. is_gemini_path()
// checks for both, and refusal() cuts them off.
constexpr std::string_view kGeminiPrefix = "/v1beta/models/";
constexpr std::string_view kGeminiSuffix = ":generateContent";

// Parsed on the first call and kept for the rest of the run, so the returned reference stays
// valid. Initialisation of a static local is thread-safe, so handlers may call this concurrently.
const json& served() {
    static const json models = json::parse(read_test_data("ai", "models.json"));
    return models;
}

// The served model of `service` named `id`, or nothing.
std::optional<json> model_of(const char* service, const std::string& id) {
    // A service missing from the file makes at() throw instead of passing as "no such model". If
    // an id is listed twice, the first entry wins.
    for (const json& model : served().at(service)) {
        if (model.at("id") == id) return model;
    }
    return std::nullopt;
}

// The inner brace pairs start with strings, which is what makes nlohmann build objects from them
// and not arrays.
HttpResponse anthropic_error(unsigned status, const char* type, const std::string& message) {
    return HttpResponse::json({{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}, status);
}

// `param` is json rather than a string so that a caller can pass nullptr and have it sent as a
// JSON null, as the key and model errors do.
HttpResponse openai_error(unsigned status, const std::string& message, json param, const char* code) {
    return HttpResponse::json(
        {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", std::move(param)}, {"code", code}}}},
        status);
}

// The HTTP status is repeated as a number inside the body, so both come from the one argument.
HttpResponse gemini_error(unsigned status, const std::string& message, const char* kind) {
    return HttpResponse::json({{"error", {{"code", status}, {"message", message}, {"status", kind}}}}, status);
}

// A model given as something other than a string becomes its JSON text, e.g. 5 becomes "5". It
// then fails the lookup as an unknown model instead of throwing a type error in the handler.
std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// A count the request gives under `key`; 0 when it gives none.
std::uint64_t count_of(const json& object, const char* key) {
    // Negative, fractional and string values also count as 0, because nlohmann marks only
    // non-negative integers as unsigned when parsing. A 0 never exceeds a model's maximum, so such
    // values are not refused by the limit checks.
    if (!object.is_object() || !object.contains(key) || !object[key].is_number_unsigned()) return 0;
    return object[key].get<std::uint64_t>();
}

// The key a request carries, by its service's header.
std::string key_of(const HttpRequest& request) {
    if (request.path == AiProviderFake::kAnthropicPath) return request.header("x-api-key").value_or("");
    if (request.path == AiProviderFake::kOpenAiPath) {
        const std::string bearer = request.header("Authorization").value_or("");
        // "Bearer " is 7 characters long, so "Bearer abc" gives "abc". A header without that
        // prefix is taken whole.
        return bearer.starts_with("Bearer ") ? bearer.substr(7) : bearer;
    }
    // Any other path counts as Gemini. This holds because the fallback in route_all() lets only
    // Gemini paths through to the check.
    return request.header("x-goog-api-key").value_or("");
}

// Each service's answer to a key it does not know. OpenAI quotes the key's
// first and last characters; Gemini answers 400 with its reason.
HttpResponse key_refusal(const HttpRequest& request, const std::string& key) {
    if (request.path == AiProviderFake::kAnthropicPath) {
        return anthropic_error(401, "authentication_error", "invalid x-api-key");
    }
    if (request.path == AiProviderFake::kOpenAiPath) {
        // Six leading and four trailing characters are shown, so a 12-character "abcdefghijkl"
        // reads "abcdef*****ijkl". With 10 characters or fewer those two pieces would spell out
        // the entire key, hence only stars.
        const std::string shown = key.size() > 10 ? key.substr(0, 6) + "*****" + key.substr(key.size() - 4) : "*****";
        return openai_error(401,
                            "Incorrect API key provided: " + shown +
                                ". You can find your API key at https://platform.openai.com/account/api-keys.",
                            nullptr, "invalid_api_key");
    }
    return HttpResponse::json(
        {{"error",
          {{"code", 400},
           {"message", "API key not valid. Please pass a valid API key."},
           {"status", "INVALID_ARGUMENT"},
           {"details", json::array({{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                     {"reason", "API_KEY_INVALID"},
                                     {"domain", "googleapis.com"},
                                     {"metadata", {{"service", "generativelanguage.googleapis.com"}}}}})}}}},
        400);
}

// What the service refuses of the request, in its own shape; nothing when it
// would take it.
std::optional<HttpResponse> refusal(const HttpRequest& request) {
    const json body = request.json();
    if (request.path == AiProviderFake::kAnthropicPath) {
        // A body that is no object or names no model leaves the id empty, and the lookup then
        // decides on it as on any other id.
        const std::string id = body.is_object() && body.contains("model") ? text_of(body["model"]) : std::string();
        const auto model = model_of("anthropic", id);
        if (!model) return AiProviderFake::anthropic_model_not_found(id);
        const std::uint64_t limit = count_of(body, "max_tokens");
        // The entry in models.json must have this field: on a const json, operator[] with a
        // missing key is undefined behaviour, not an exception or a null.
        const std::uint64_t most = (*model)["max_output_tokens"].get<std::uint64_t>();
        // The maximum itself is accepted; only a larger limit is refused. A request without
        // max_tokens counts as 0 and passes here.
        if (limit > most) {
            return anthropic_error(400, "invalid_request_error",
                                   "max_tokens: " + std::to_string(limit) + " > " + std::to_string(most) +
                                       ", which is the maximum allowed number of output tokens for " + id);
        }
        return std::nullopt;
    }
    if (request.path == AiProviderFake::kOpenAiPath) {
        const std::string id = body.is_object() && body.contains("model") ? text_of(body["model"]) : std::string();
        const auto model = model_of("openai", id);
        if (!model) return AiProviderFake::openai_model_not_found(id);
        const bool reasoning = (*model)["reasoning"].get<bool>();
        // The mere presence of max_tokens is refused, whatever its value. This comes before the
        // size check, so a reasoning model given an oversized max_tokens reports the unsupported
        // parameter and not the size.
        if (reasoning && body.is_object() && body.contains("max_tokens")) {
            return openai_error(400,
                                "Unsupported parameter: 'max_tokens' is not supported with this model. Use "
                                "'max_completion_tokens' instead.",
                                "max_tokens", "unsupported_parameter");
        }
        // nlohmann compares numbers by value, so both 1 and 1.0 pass, while 0.7 is refused and
        // quoted as 0.7. The string "1" is refused too.
        if (reasoning && body.is_object() && body.contains("temperature") && body["temperature"] != 1) {
            return openai_error(400,
                                "Unsupported value: 'temperature' does not support " + body["temperature"].dump() +
                                    " with this model. Only the default (1) value is supported.",
                                "temperature", "unsupported_value");
        }
        const std::uint64_t most = (*model)["max_output_tokens"].get<std::uint64_t>();
        // For a reasoning model only max_completion_tokens can still be present here. Other models
        // may send either, and when both are too large the error names max_tokens.
        for (const char* key : {"max_tokens", "max_completion_tokens"}) {
            const std::uint64_t limit = count_of(body, key);
            if (limit > most) {
                return openai_error(400,
                                    std::string(key) + " is too large: " + std::to_string(limit) +
                                        ". This model supports at most " + std::to_string(most) +
                                        " completion tokens, whereas you provided " + std::to_string(limit) + ".",
                                    key, "invalid_value");
            }
        }
        return std::nullopt;
    }
    // Gemini: the model is the path's segment.
    const std::string_view path = request.path;
    // For an id of 2 characters the path has 33, and 33 - 15 - 16 = 2 are taken from position 15.
    // The subtraction cannot wrap below zero because is_gemini_path() has already required a
    // longer path than the two parts together.
    const std::string id(path.substr(kGeminiPrefix.size(), path.size() - kGeminiPrefix.size() - kGeminiSuffix.size()));
    const auto model = model_of("gemini", id);
    if (!model) return AiProviderFake::gemini_model_not_found(id);
    const std::uint64_t most = (*model)["max_output_tokens"].get<std::uint64_t>();
    if (body.is_object() && body.contains("generationConfig") && body["generationConfig"].is_object()) {
        const std::uint64_t limit = count_of(body["generationConfig"], "maxOutputTokens");
        // The message gives an exclusive upper end, hence the + 1: with a maximum of 8192, a limit
        // of 8192 passes and 8193 is refused with "to 8193 (exclusive)".
        if (limit > most) {
            return gemini_error(400,
                                "Unable to submit request because it has a maxOutputTokens value of " +
                                    std::to_string(limit) + " but the supported range is from 1 (inclusive) to " +
                                    std::to_string(most + 1) + " (exclusive). Update the value and try again.",
                                "INVALID_ARGUMENT");
        }
    }
    return std::nullopt;
}

// The strict comparison demands at least one character of model id, and also keeps prefix and
// suffix from overlapping. A slash after the prefix is rejected, so the id is a single path
// segment.
bool is_gemini_path(std::string_view path) {
    return path.size() > kGeminiPrefix.size() + kGeminiSuffix.size() && path.starts_with(kGeminiPrefix) &&
           path.ends_with(kGeminiSuffix) && path.substr(kGeminiPrefix.size()).find('/') == std::string_view::npos;
}

}  // namespace

// Until a test chooses otherwise, a request that passes the checks gets an empty JSON object.
AiProviderFake::AiProviderFake() { answer(HttpResponse::json(nlohmann::json::object())); }

// The wrapper holds a copy of the pointer to the revoked keys, not of the keys, so a later
// revoke() affects routes already set up.
void AiProviderFake::route_all(LoopbackHttpServer::Handler handler) {
    // The services read the key, then the request, before anything else they do.
    auto checked = [handler = std::move(handler), revoked = revoked_](const HttpRequest& request) {
        const std::string key = key_of(request);
        {
            // The lock covers only the lookup and the refusal built from it. It is released before
            // the handler runs, so a handler does not block revoke() or other requests.
            std::lock_guard lock(revoked->mutex);
            if (revoked->keys.contains(key)) return key_refusal(request, key);
        }
        // The checks apply to whatever behaviour was chosen: even after hang() or reset(), a
        // request with an unknown model gets its error response at once.
        if (auto refused = refusal(request)) return *refused;
        return handler(request);
    };
    for (const char* path : {kAnthropicPath, kOpenAiPath}) server_.route("POST", path, checked);
    // Gemini's path names the model.
    server_.set_fallback([checked](const HttpRequest& request) {
        // refusal() and key_of() rely on this test, since both treat a path they do not recognise
        // as a Gemini one.
        if (request.method != "POST" || !is_gemini_path(request.path)) {
            return HttpResponse::json({{"error", {{"code", 404}, {"message", "Not Found"}, {"status", "NOT_FOUND"}}}},
                                      404);
        }
        return checked(request);
    });
}

// The response is captured by value and copied for each request, so the same answer can be given
// any number of times.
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

HttpResponse AiProviderFake::anthropic_model_not_found(const std::string& model) {
    return anthropic_error(404, "not_found_error", "model: " + model);
}

// Request handlers read the same set, hence the lock. Revoking a key twice changes nothing.
void AiProviderFake::revoke(const std::string& key) {
    std::lock_guard lock(revoked_->mutex);
    revoked_->keys.insert(key);
}

// Retired ids are kept under "shut_down" in models.json, apart from the served models, so
// model_of() does not find them there.
bool AiProviderFake::shut_down(const char* service, const std::string& model) {
    for (const json& id : served().at("shut_down").at(service)) {
        if (id == model) return true;
    }
    return false;
}

// A retired model and an unknown one share the status 404 and the code "model_not_found"; only the
// message tells them apart.
HttpResponse AiProviderFake::openai_model_not_found(const std::string& model) {
    if (shut_down("openai", model)) {
        return openai_error(404,
                            "The model `" + model +
                                "` has been deprecated, learn more here: https://platform.openai.com/docs/deprecations",
                            nullptr, "model_not_found");
    }
    return openai_error(404, "The model `" + model + "` does not exist or you do not have access to it.", nullptr,
                        "model_not_found");
}

// Takes the bare id, as refusal() cuts it from the path, and puts "models/" in front itself.
HttpResponse AiProviderFake::gemini_model_not_found(const std::string& model) {
    return gemini_error(404,
                        "models/" + model +
                            " is not found for API version v1beta, or is not supported for generateContent. Call "
                            "ListModels to see the list of available models and their supported methods.",
                        "NOT_FOUND");
}

// json::array is spelled out here and in the builders below because nlohmann may read a brace list
// with a single element as that element, which would lose the array around it.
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

// Both `candidates` and `parts` are arrays of one element, so a reader of this reply finds the
// text at candidates[0].content.parts[0].text.
nlohmann::json AiProviderFake::gemini_reply(const std::string& text, const std::string& finish_reason) {
    return {{"candidates",
             nlohmann::json::array({{{"content", {{"role", "model"}, {"parts", nlohmann::json::array({{{"text", text}}})}}},
                                     {"finishReason", finish_reason}}})}};
}

}  // namespace vexarin::testing
