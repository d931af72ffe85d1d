#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/ai_fixture.hpp"
#include "ai/key_box.hpp"
#include "support/key_forms.hpp"

namespace vexarin::ai::test {
namespace {

using testing::AiProviderFake;
using testing::HttpResponse;

constexpr const char* kKeys[][2] = {{"anthropic", "sk-ant-api03-advice-KEY1"},
                                    {"openai", "sk-proj-advice-KEY2"},
                                    {"gemini", "AIzaSy-advice-KEY3"}};

const std::string kTokenLimit =
    "Response Truncated\n\nThe AI response exceeded token limits. Try using a shorter timeframe (e.g., 7 days) or "
    "reduce the amount of data being analyzed.\n\nTry Again";
const std::string kCutOff =
    "Response Truncated\n\nThe AI response was cut off. Try using a shorter timeframe (e.g., 7 days) or refresh and "
    "try again.\n\nTry Again";
const std::string kIncomplete =
    "Response Truncated\n\nThe AI response was cut off (incomplete JSON structure). Try using a shorter timeframe "
    "(e.g., 7 days) or refresh and try again.\n\nTry Again";

const core::Json kTradingData = {{"trades", core::Json::array()}, {"analysis_metadata", {{"timeframe_days", 7}}}};

class AiAdviceTest : public AiCommandTest {
protected:
    void SetUp() override {
        AiCommandTest::SetUp();
        if (HasFatalFailure()) return;
        core::Json keys = core::Json::object();
        for (const auto& [service, key] : kKeys) keys[service] = key;
        ASSERT_EQ(save(keys), nullptr);
    }

    core::Json advice(const std::string& service, const std::string& data = kTradingData.dump()) {
        return call("get_ai_trading_advice", {{"aiService", service}, {"tradingData", data}});
    }

    static nlohmann::json reply_of(const std::string& service, const std::string& text, const std::string& reason = "") {
        if (service == "anthropic") return AiProviderFake::anthropic_reply(text, reason.empty() ? "end_turn" : reason);
        if (service == "openai") return AiProviderFake::openai_reply(text, reason.empty() ? "stop" : reason);
        return AiProviderFake::gemini_reply(text, reason.empty() ? "STOP" : reason);
    }
    static std::string name_of(const std::string& service) {
        return service == "anthropic" ? "Anthropic" : service == "openai" ? "OpenAI" : "Gemini";
    }
    static const char* limit_reason(const std::string& service) {
        return service == "anthropic" ? "max_tokens" : service == "openai" ? "length" : "MAX_TOKENS";
    }

    void expect_no_key_anywhere() {
        for (const auto& [service, key] : kKeys) expect_nowhere(key);
    }
};

TEST_F(AiAdviceTest, EachServiceGetsThePromptInItsOwnRequestShape) {
    const std::string prompt = create_ai_prompt(kTradingData);
    const std::string answer = R"({"performance_summary":{"overall_rating":"Good"}})";
    struct Case {
        const char* service;
        const char* path;
        const char* header;
        std::string header_value;
        core::Json body;
    };
    const core::Json messages = core::Json::array({{{"role", "user"}, {"content", prompt}}});
    const std::vector<Case> cases = {
        // Each default model of the published lists, its output within that model's maximum.
        {"anthropic", AiProviderFake::kAnthropicPath, "x-api-key", kKeys[0][1],
         {{"model", "claude-haiku-4-5"}, {"max_tokens", 16000}, {"temperature", 0.7}, {"messages", messages}}},
        // A reasoning model: max_completion_tokens, its own temperature.
        {"openai", AiProviderFake::kOpenAiPath, "Authorization", std::string("Bearer ") + kKeys[1][1],
         {{"model", "gpt-6.1-terra"}, {"messages", messages}, {"max_completion_tokens", 16000}}},
        {"gemini", "/v1beta/models/gemini-3.5-flash:generateContent", "x-goog-api-key", kKeys[2][1],
         {{"contents", core::Json::array({{{"parts", core::Json::array({{{"text", prompt}}})}}})},
          {"generationConfig", {{"temperature", 0.7}, {"maxOutputTokens", 16000}, {"topP", 0.95}, {"topK", 40}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        fake_.answer(HttpResponse::json(reply_of(c.service, answer)));
        printed_.clear();
        EXPECT_EQ(advice(c.service), answer);
        const auto r = fake_.requests().back();
        EXPECT_EQ(r.target, c.path);
        EXPECT_EQ(r.header(c.header), c.header_value);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.json(), c.body);
        if (std::string(c.service) == "anthropic") {
            EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        }
        const std::string line(48, '=');
        EXPECT_EQ(printed_, (std::vector<std::string>{
                                "🚀 AI PROMPT BEING SENT:\n" + line + "\n" + prompt + "\n" + line + "\n",
                                "✅ AI RESPONSE RECEIVED:\n" + line + "\n" + answer + "\n" + line + "\n"}));
    }
    expect_no_key_anywhere();
}

// A model the service does not serve (shut down, mistyped) is the service's
// 404 in its own shape: the advice says the model is shut down or unknown and
// which setting names it, never that the key is invalid; the setting is read
// at every request, so the next advice asks the model it names. A key the
// service refuses stays a refused key, whatever the model.
TEST_F(AiAdviceTest, AShutDownOrUnknownModelIsReportedNamingItsSetting) {
    struct Case {
        const char* service;
        std::function<void(ProviderModels&)> set;
        const char* model;
        const char* setting;
        const char* default_model;
    };
    const std::vector<Case> cases = {
        {"anthropic", [](ProviderModels& m) { m.anthropic = "claude-3-5-haiku-20241022"; }, "claude-3-5-haiku-20241022",
         "AI_ANTHROPIC_MODEL", "claude-haiku-4-5"},
        // The previous default, shut down: OpenAI's "has been deprecated".
        {"openai", [](ProviderModels& m) { m.openai = "gpt-5-mini"; }, "gpt-5-mini", "AI_OPENAI_MODEL", "gpt-6.1-terra"},
        {"openai", [](ProviderModels& m) { m.openai = "gpt-4o-mini-retired"; }, "gpt-4o-mini-retired", "AI_OPENAI_MODEL",
         "gpt-6.1-terra"},
        {"gemini", [](ProviderModels& m) { m.gemini = "gemini-2.0-flash-exp"; }, "gemini-2.0-flash-exp",
         "AI_GEMINI_MODEL", "gemini-3.5-flash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ProviderModels models;
        c.set(models);
        models_ = models;
        fake_.answer(HttpResponse::json(reply_of(c.service, "{}")));
        const core::Json answer = advice(c.service);
        ASSERT_TRUE(answer.is_string()) << answer.dump();
        const std::string text = answer.get<std::string>();
        EXPECT_TRUE(text.starts_with("error: " + name_of(c.service) + " model '" + c.model +
                                     "' is shut down or unknown to the service (status: 404 Not Found): {"))
            << text;
        EXPECT_TRUE(text.ends_with(std::string(". Set ") + c.setting +
                                   " to a model the service offers (Settings, AI Services Configuration; its default "
                                   "is " + c.default_model + ")"))
            << text;
        EXPECT_EQ(text.find("key invalid"), std::string::npos) << text;
        models_ = ProviderModels{};
        EXPECT_EQ(advice(c.service), "{}");
    }
    // The shut-down model's 404 is OpenAI's own words.
    models_.openai = "gpt-5-mini";
    EXPECT_NE(advice("openai").get<std::string>().find(
                  "The model `gpt-5-mini` has been deprecated, learn more here: "
                  "https://platform.openai.com/docs/deprecations"),
              std::string::npos);
    // A refused key is answered before the model is read.
    fake_.revoke(kKeys[1][1]);
    const std::string refused = advice("openai").get<std::string>();
    EXPECT_TRUE(refused.starts_with("error: OpenAI API error (401 Unauthorized): {")) << refused;
    EXPECT_NE(refused.find("invalid_api_key"), std::string::npos) << refused;
    models_ = ProviderModels{};
    expect_no_key_anywhere();
}

// Every way an answer can come back, for each service.
TEST_F(AiAdviceTest, AnswersAndRefusalsForEveryService) {
    struct Case {
        const char* name;
        std::function<HttpResponse(const std::string& service)> response;
        std::function<std::string(const std::string& service)> expected;
    };
    const std::vector<Case> cases = {
        {"complete answer", [](const std::string& s) { return HttpResponse::json(reply_of(s, R"({"a":{"b":[1]}})")); },
         [](const std::string&) { return std::string(R"("{\"a\":{\"b\":[1]}}")"); }},
        {"marker phrase in a valid document",
         [](const std::string& s) { return HttpResponse::json(reply_of(s, R"({"reason":"exits were cut off early"})")); },
         [](const std::string&) { return core::Json("error: " + kCutOff).dump(); }},
        {"unbalanced braces",
         [](const std::string& s) { return HttpResponse::json(reply_of(s, "  {\"a\":{\"b\":1}")); },
         [](const std::string&) { return core::Json("error: " + kIncomplete).dump(); }},
        {"prose before unbalanced braces is returned",
         [](const std::string& s) { return HttpResponse::json(reply_of(s, "Here: {\"a\":")); },
         [](const std::string&) { return core::Json("Here: {\"a\":").dump(); }},
        {"token limit",
         [](const std::string& s) { return HttpResponse::json(reply_of(s, "{\"complete\":true}", limit_reason(s))); },
         [](const std::string&) { return core::Json("error: " + kTokenLimit).dump(); }},
        {"no text member", [](const std::string&) { return HttpResponse::json({{"unexpected", true}}); },
         [](const std::string&) { return std::string("\"No response content\""); }},
        {"not JSON", [](const std::string&) { return HttpResponse::text("<html>busy</html>", 200); },
         [](const std::string& s) { return "error: Failed to parse " + name_of(s) + " response: "; }},
        {"refused", [](const std::string&) { return HttpResponse::text("X", 401); },
         [](const std::string& s) { return core::Json("error: " + name_of(s) + " API error (401 Unauthorized): X").dump(); }},
        {"refused without a body", [](const std::string&) { return HttpResponse::text("", 503); },
         [](const std::string& s) {
             return core::Json("error: " + name_of(s) + " API error (503 Service Unavailable): ").dump();
         }},
    };
    for (const auto& c : cases) {
        for (const auto& [service, key] : kKeys) {
            SCOPED_TRACE(std::string(c.name) + " / " + service);
            fake_.answer(c.response(service));
            const std::string got = advice(service).dump();
            const std::string want = c.expected(service);
            if (std::string(c.name) == "not JSON") {
                EXPECT_TRUE(got.starts_with("\"" + want)) << got;
            } else {
                EXPECT_EQ(got, want);
            }
        }
    }
    EXPECT_NE(std::find(printed_.begin(), printed_.end(), "⚠️ DETECTED TRUNCATED RESPONSE\n"), printed_.end());
    EXPECT_NE(std::find(printed_.begin(), printed_.end(), "⚠️ DETECTED INCOMPLETE JSON (braces: 2 open, 1 close)\n"),
              printed_.end());
    expect_no_key_anywhere();
}

// A service that quotes the request's headers back, in its reply or in its
// refusal, in any spelling (percent-encoded, JSON-escaped, broken over
// lines), shows none of the key: the page's answer, the printed blocks and the
// log hold "[key]" where the service put it.
TEST_F(AiAdviceTest, AReplyQuotingTheKeyInAnySpellingShowsNoneOfIt) {
    for (const auto& [service, key] : kKeys) {
        for (const testing::KeyForm& form : testing::key_forms(key)) {
            SCOPED_TRACE(std::string(service) + " / " + form.name);
            if (form.json_safe) {
                std::string body = reply_of(service, "You sent key: @@KEY@@").dump();
                body.replace(body.find("@@KEY@@"), 7, form.text);
                fake_.answer(HttpResponse::text(body, 200, "application/json"));
                EXPECT_EQ(advice(service), "You sent key: [key]");
            }
            fake_.answer(HttpResponse::text("bad key " + form.text, 401));
            EXPECT_EQ(advice(service), "error: " + name_of(service) + " API error (401 Unauthorized): bad key [key]");
            expect_nowhere(form.text);
        }
    }
}

// An answer's own line breaks stay in the answer the page gets, but on the
// terminal they are shown escaped: a service cannot print lines that look
// like the agent's own. The frame around it keeps its lines.
TEST_F(AiAdviceTest, LineBreaksOfAnAnswerReachTheConsoleEscaped) {
    const std::string forged = "Hold.\n🟢 [BUY] Bought FAKE for 9 SOL\r\n✅ [SELL] done";
    const std::string line(48, '=');
    fake_.answer(HttpResponse::json(reply_of("openai", forged)));
    EXPECT_EQ(advice("openai"), forged);
    EXPECT_EQ(printed_.back(), "✅ AI RESPONSE RECEIVED:\n" + line +
                                   "\nHold.\\n🟢 [BUY] Bought FAKE for 9 SOL\\r\\n✅ [SELL] done\n" + line + "\n");

    fake_.answer(HttpResponse::text(forged, 500));
    (void)advice("anthropic");
    EXPECT_EQ(printed_.back(), "❌ AI ERROR RECEIVED:\n" + line + "\nAnthropic API error (500 Internal Server Error): " +
                                   "Hold.\\n🟢 [BUY] Bought FAKE for 9 SOL\\r\\n✅ [SELL] done\n" + line + "\n");
}

// The answer and error blocks go to the terminal: a control code a service
// put in its text is shown escaped, as in a log line, while the page still
// gets the text as it came.
TEST_F(AiAdviceTest, ControlCodesOfAnAnswerReachTheConsoleEscaped) {
    const std::string hostile = "Buy.\x1b]0;pwned\x07\x1b[2J\rdone\xc2\x9b" "1m";
    const std::string shown = "Buy.\\u{1b}]0;pwned\\u{7}\\u{1b}[2J\\rdone\\u{9b}1m";
    const std::string line(48, '=');
    fake_.answer(HttpResponse::json(reply_of("openai", hostile)));
    EXPECT_EQ(advice("openai"), hostile);
    EXPECT_EQ(printed_.back(), "✅ AI RESPONSE RECEIVED:\n" + line + "\n" + shown + "\n" + line + "\n");

    fake_.answer(HttpResponse::text(hostile, 500));
    EXPECT_EQ(advice("anthropic"), "error: Anthropic API error (500 Internal Server Error): " + hostile);
    EXPECT_EQ(printed_.back(), "❌ AI ERROR RECEIVED:\n" + line + "\nAnthropic API error (500 Internal Server Error): " +
                                   shown + "\n" + line + "\n");
    for (const auto& block : printed_) {
        EXPECT_EQ(block.find_first_of("\x1b\x07\r"), std::string::npos) << block;
    }
}

// The stored key goes to the service alone: a redirect to another origin
// (plain http included) ends the request before anything is sent there.
TEST_F(AiAdviceTest, NoKeyFollowsARedirectToAnotherOrigin) {
    testing::LoopbackHttpServer elsewhere;
    elsewhere.set_fallback(
        [](const testing::HttpRequest&) { return HttpResponse::json(reply_of("openai", "{\"moved\":true}")); });
    fake_.answer(HttpResponse::redirect(elsewhere.url("/v1/chat/completions")));
    for (const auto& [service, key] : kKeys) {
        SCOPED_TRACE(service);
        EXPECT_EQ(advice(service), "error: " + name_of(service) + " API request failed: redirect to another origin refused");
    }
    EXPECT_EQ(fake_.request_count(), 3u);
    EXPECT_EQ(elsewhere.request_count(), 0u);
    expect_no_key_anywhere();
}

TEST_F(AiAdviceTest, FailuresBeforeAndAroundTheRequest) {
    // A capitalised service finds no row of its own unless one exists; with one,
    // the service text is still refused, and nothing is sent.
    EXPECT_EQ(advice("Anthropic"), "error: No API key found for service: Anthropic");
    auto sealed = seal_key(config_dir(), "sk-capital");
    ASSERT_TRUE(sealed);
    side().exec("INSERT INTO config (key, value) VALUES ('ai_api_key_Anthropic', '" + *sealed + "')");
    database_pool::test::forget_cached_answers(*pool_);
    EXPECT_EQ(advice("Anthropic"), "error: Unsupported AI service: Anthropic");
    EXPECT_EQ(fake_.request_count(), 0u);

    EXPECT_EQ(save({{"openai", ""}}), nullptr);
    EXPECT_EQ(advice("openai"), "error: API key for openai is empty");
    const auto bad = advice("gemini", "{not json");
    EXPECT_TRUE(bad.get<std::string>().starts_with("error: Failed to parse trading data: ")) << bad;
    EXPECT_EQ(fake_.request_count(), 0u);

    fake_.hang();
    const auto hung = advice("gemini");
    EXPECT_TRUE(hung.get<std::string>().starts_with("error: Gemini API request failed: ")) << hung;
    fake_.reset();
    const auto reset = advice("anthropic");
    EXPECT_TRUE(reset.get<std::string>().starts_with("error: Anthropic API request failed: ")) << reset;
    EXPECT_TRUE(printed_.back().starts_with("❌ AI ERROR RECEIVED:\n")) << printed_.back();

    with_pool_ = false;
    EXPECT_EQ(advice("gemini"), "error: App not initialized");
    expect_no_key_anywhere();
    expect_nowhere("sk-capital");
}

}  // namespace
}  // namespace vexarin::ai::test
