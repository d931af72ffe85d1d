#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <optional>
#include <string>
#include <vector>

#include "ai/ai_fixture.hpp"
#include "ai/key_box.hpp"
#include "support/temp_home.hpp"

namespace vexarin::ai::test {
namespace {

using testing::AiProviderFake;
using testing::HttpResponse;

constexpr const char* kOpenAiKey = "sk-live-0123456789abcdefWXYZ";
constexpr const char* kGeminiKey = "AIzaSyFakeGeminiKey-9876";
constexpr const char* kAnthropicKey = "sk-ant-api03-secretsecret-QRST";

class AiKeyCommandsTest : public AiCommandTest {};

core::Json listing(bool configured_a, const char* a, bool configured_g, const char* g, bool configured_o,
                   const char* o) {
    return {{"anthropic", {{"configured", configured_a}, {"masked", a}}},
            {"gemini", {{"configured", configured_g}, {"masked", g}}},
            {"openai", {{"configured", configured_o}, {"masked", o}}}};
}

TEST_F(AiKeyCommandsTest, KeysAreStoredSealedAndListedOnlyMasked) {
    EXPECT_EQ(call("get_ai_api_keys"), listing(false, "", false, "", false, ""));
    EXPECT_EQ(save({{"openai", kOpenAiKey}, {"gemini", kGeminiKey}, {"anthropic", kAnthropicKey}}), nullptr);

    EXPECT_EQ(call("get_ai_api_keys"), listing(true, "••••QRST", true, "••••9876", true, "••••WXYZ"));
    // The rows hold sealed text only; the seal's key is a 0600 file of the
    // configuration directory.
    for (const char* service : {"openai", "gemini", "anthropic"}) {
        SCOPED_TRACE(service);
        const std::string stored = row(std::string("ai_api_key_") + service);
        EXPECT_TRUE(stored.starts_with(kSealedPrefix)) << stored;
    }
    struct stat st {};
    ASSERT_EQ(::stat((config_dir() / kKeyFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // Each save seals with a fresh nonce; an empty text removes the key.
    const std::string before = row("ai_api_key_openai");
    EXPECT_EQ(save({{"openai", kOpenAiKey}}), nullptr);
    EXPECT_NE(row("ai_api_key_openai"), before);
    EXPECT_EQ(save({{"openai", ""}}), nullptr);
    EXPECT_EQ(row("ai_api_key_openai"), "");
    EXPECT_EQ(call("get_ai_api_keys"), listing(true, "••••QRST", true, "••••9876", false, ""));
    EXPECT_TRUE(log_.contains("✅ AI API keys saved successfully"));

    for (const char* key : {kOpenAiKey, kGeminiKey, kAnthropicKey}) expect_nowhere(key);
}

TEST_F(AiKeyCommandsTest, HandingBackTheUnchangedMaskKeepsTheStoredKey) {
    EXPECT_EQ(save({{"gemini", kGeminiKey}}), nullptr);
    EXPECT_EQ(save({{"gemini", "••••9876"}, {"openai", nullptr}}), nullptr);
    auto opened = open_key(config_dir(), row("ai_api_key_gemini"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, kGeminiKey);
    // A mask that is not the stored key's is a key like any other.
    EXPECT_EQ(save({{"gemini", "••••0000"}}), nullptr);
    opened = open_key(config_dir(), row("ai_api_key_gemini"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "••••0000");
}

TEST_F(AiKeyCommandsTest, MalformedKeysStoreNothing) {
    EXPECT_EQ(save({{"openai", kOpenAiKey}}), nullptr);
    const std::string before = row("ai_api_key_openai");
    const std::vector<core::Json> refused = {
        core::Json::array({kOpenAiKey}),
        core::Json("sk-text"),
        core::Json(nullptr),
        core::Json{{"gemini", kGeminiKey}, {"openai", 42}},
        core::Json{{"anthropic", core::Json::object()}, {"gemini", kGeminiKey}},
    };
    for (const auto& keys : refused) {
        SCOPED_TRACE(keys.dump());
        EXPECT_EQ(save(keys), "error: Invalid keys format");
        EXPECT_EQ(row("ai_api_key_openai"), before);
        EXPECT_EQ(count("SELECT COUNT(*) FROM config WHERE key IN ('ai_api_key_gemini', 'ai_api_key_anthropic')"), 0);
    }
}

TEST_F(AiKeyCommandsTest, WithoutThePoolTheKeyCommandsAnswerAppNotInitialized) {
    with_pool_ = false;
    EXPECT_EQ(call("get_ai_api_keys"), "error: App not initialized");
    EXPECT_EQ(save({{"openai", kOpenAiKey}}), "error: App not initialized");
}

TEST_F(AiKeyCommandsTest, AStoredKeyThatCannotBeOpenedIsReportedNotListedEmpty) {
    EXPECT_EQ(save({{"anthropic", kAnthropicKey}}), nullptr);
    std::filesystem::remove(config_dir() / kKeyFileName);
    EXPECT_EQ(call("get_ai_api_keys"), "error: Failed to read Anthropic API key: the key file is missing");
    side().exec("UPDATE config SET value = 'plain-text' WHERE key = 'ai_api_key_anthropic'");
    EXPECT_EQ(call("get_ai_api_keys"), "error: Failed to read Anthropic API key: the stored key is not sealed");
}

// What each service receives for a key test: path, authentication header and body.
TEST_F(AiKeyCommandsTest, EachServiceGetsItsOwnRequestShapeWithTheKeyOnlyInAHeader) {
    struct Case {
        const char* service;
        const char* path;
        const char* header;
        std::string header_value;
        core::Json body;
        const char* message;
    };
    const core::Json messages = core::Json::array(
        {{{"role", "user"}, {"content", "Respond with exactly: 'API key is valid and working'"}}});
    const std::vector<Case> cases = {
        {"anthropic", AiProviderFake::kAnthropicPath, "x-api-key", kAnthropicKey,
         {{"model", "claude-haiku-4-5"}, {"messages", messages}, {"max_tokens", 50}},
         "Anthropic API key is valid"},
        {"openai", AiProviderFake::kOpenAiPath, "Authorization", std::string("Bearer ") + kOpenAiKey,
         {{"model", "gpt-6.1-terra"}, {"messages", messages}, {"max_completion_tokens", 50}}, "OpenAI API key is valid"},
        {"gemini", AiProviderFake::kGeminiPath, "x-goog-api-key", kGeminiKey,
         {{"contents", core::Json::array({{{"parts", core::Json::array({{{"text",
             "Respond with exactly: 'API key is valid and working'"}}})}}})}},
         "Gemini API key is valid"},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        const std::string key = c.header_value.substr(c.header_value.find(' ') == std::string::npos
                                                          ? 0
                                                          : c.header_value.find(' ') + 1);
        EXPECT_EQ(call("test_ai_api_key", {{"service", c.service}, {"apiKey", key}}),
                  (core::Json{{"success", true}, {"message", c.message}}));
        auto requests = fake_.requests();
        ASSERT_EQ(requests.size(), ++seen);
        const auto& r = requests.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, c.path) << "no query: the key never travels in the URL";
        EXPECT_EQ(r.header(c.header), c.header_value);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.json(), c.body);
        if (std::string(c.service) == "anthropic") {
            EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        }
        EXPECT_TRUE(log_.contains(std::string("✅ ") + c.service + " API key test successful"));
    }
    for (const char* key : {kOpenAiKey, kGeminiKey, kAnthropicKey}) expect_nowhere(key);
}

TEST_F(AiKeyCommandsTest, KeyTestOutcomes) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* service;
        std::string key;
        std::string expected;  // the answer as reply_json gives it (dumped)
        std::size_t requests;
    };
    const std::string ok = core::Json{{"success", true}, {"message", "OpenAI API key is valid"}}.dump();
    const std::vector<Case> cases = {
        {"2xx with any body", [&] { fake_.answer(HttpResponse::text("model says: I am broken", 203)); }, "openai",
         kOpenAiKey, ok, 1},
        {"401 with a body", [&] { fake_.answer(HttpResponse::text("X", 401)); }, "openai", kOpenAiKey,
         "\"error: OpenAI API key invalid (status: 401 Unauthorized): X\"", 1},
        {"rate limit", [&] { fake_.answer(HttpResponse::text("slow down", 429)); }, "gemini", kGeminiKey,
         "\"error: Gemini API key invalid (status: 429 Too Many Requests): slow down\"", 1},
        {"server error", [&] { fake_.answer(HttpResponse::text("", 500)); }, "anthropic", kAnthropicKey,
         "\"error: Anthropic API key invalid (status: 500 Internal Server Error): \"", 1},
        {"a body quoting the key", [&] { fake_.answer(HttpResponse::text(std::string("bad key ") + kOpenAiKey, 401)); },
         "openai", kOpenAiKey, "\"error: OpenAI API key invalid (status: 401 Unauthorized): bad key [key]\"", 1},
        {"empty key still sent", [&] { fake_.answer(HttpResponse::text("no key", 401)); }, "anthropic", "",
         "\"error: Anthropic API key invalid (status: 401 Unauthorized): no key\"", 1},
        {"line break in the key", [] {}, "openai", std::string(kOpenAiKey) + "\r\nX-Injected: 1",
         "\"error: OpenAI API test failed: invalid key\"", 0},
        {"control character for gemini", [] {}, "gemini", std::string("AIza\x01", 5),
         "\"error: Gemini API test failed: invalid key\"", 0},
        {"case differs", [] {}, "OpenAI", kOpenAiKey, "\"error: Unsupported AI service: OpenAI\"", 0},
        {"model family", [] {}, "claude", kAnthropicKey, "\"error: Unsupported AI service: claude\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.answer(HttpResponse::json(core::Json::object()));
        c.arrange();
        const std::size_t before = fake_.request_count();
        EXPECT_EQ(call("test_ai_api_key", {{"service", c.service}, {"apiKey", c.key}}).dump(), c.expected);
        EXPECT_EQ(fake_.request_count() - before, c.requests);
    }
    EXPECT_TRUE(log_.contains("❌ OpenAI API key test failed: Unsupported AI service: OpenAI") ||
                log_.contains("❌ OpenAI API key test failed"));
    for (const char* key : {kOpenAiKey, kGeminiKey, kAnthropicKey}) expect_nowhere(key);
}

// The tail of every error about a model the service does not serve: the
// setting to change and its default.
std::string set_hint(const char* setting, const char* default_model) {
    return std::string(". Set ") + setting + " to a model the service offers (Settings, AI Services Configuration; " +
           "its default is " + default_model + ")";
}

// A good key tested against a model the service has shut down, or never
// served, is the service's 404 in its own shape: reported as a shut-down or
// unknown model, naming the setting to change, never as an invalid key. A key
// the service refuses stays an invalid key, whatever the model.
TEST_F(AiKeyCommandsTest, AShutDownOrUnknownModelIsNeverAnInvalidKey) {
    const std::string openai_gone =
        R"({"error":{"code":"model_not_found","message":"The model `gpt-5-mini` has been deprecated, learn more here: )"
        R"(https://platform.openai.com/docs/deprecations","param":null,"type":"invalid_request_error"}})";
    struct Case {
        const char* name;
        const char* service;
        const char* key;
        std::function<void(ProviderModels&)> set;
        std::function<void()> arrange;
        std::string expected;
    };
    const auto none = [] {};
    const std::vector<Case> cases = {
        {"anthropic retired", "anthropic", kAnthropicKey,
         [](ProviderModels& m) { m.anthropic = "claude-3-haiku-20240307"; }, none,
         "error: Anthropic model 'claude-3-haiku-20240307' is shut down or unknown to the service (status: 404 Not "
         "Found): "
         R"({"error":{"message":"model: claude-3-haiku-20240307","type":"not_found_error"},"type":"error"})" +
             set_hint("AI_ANTHROPIC_MODEL", "claude-haiku-4-5")},
        // The default of the previous version, shut down by OpenAI.
        {"openai shut down", "openai", kOpenAiKey, [](ProviderModels& m) { m.openai = "gpt-5-mini"; }, none,
         "error: OpenAI model 'gpt-5-mini' is shut down or unknown to the service (status: 404 Not Found): " +
             openai_gone + set_hint("AI_OPENAI_MODEL", "gpt-6.1-terra")},
        {"openai unknown", "openai", kOpenAiKey, [](ProviderModels& m) { m.openai = "gpt-4o-mini-2024-07-18-gone"; },
         none,
         "error: OpenAI model 'gpt-4o-mini-2024-07-18-gone' is shut down or unknown to the service (status: 404 Not "
         "Found): "
         R"({"error":{"code":"model_not_found","message":"The model `gpt-4o-mini-2024-07-18-gone` does not exist or )"
         R"(you do not have access to it.","param":null,"type":"invalid_request_error"}})" +
             set_hint("AI_OPENAI_MODEL", "gpt-6.1-terra")},
        // OpenAI's words name the model even where its code says nothing
        // (a model the fake still serves, answered as a shut-down one).
        {"openai shut down without a code", "openai", kOpenAiKey, [](ProviderModels& m) { m.openai = "gpt-4.1-mini"; },
         [&] {
             fake_.answer(HttpResponse::json(
                 {{"error", {{"message", "The model `gpt-4.1-mini` has been deprecated, learn more here: "
                                         "https://platform.openai.com/docs/deprecations"},
                             {"type", "invalid_request_error"},
                             {"param", nullptr},
                             {"code", nullptr}}}},
                 404));
         },
         "error: OpenAI model 'gpt-4.1-mini' is shut down or unknown to the service (status: 404 Not Found): "
         R"({"error":{"code":null,"message":"The model `gpt-4.1-mini` has been deprecated, learn more here: )"
         R"(https://platform.openai.com/docs/deprecations","param":null,"type":"invalid_request_error"}})" +
             set_hint("AI_OPENAI_MODEL", "gpt-6.1-terra")},
        {"gemini shut down", "gemini", kGeminiKey, [](ProviderModels& m) { m.gemini = "gemini-2.0-flash-exp"; }, none,
         "error: Gemini model 'gemini-2.0-flash-exp' is shut down or unknown to the service (status: 404 Not Found): "
         R"({"error":{"code":404,"message":"models/gemini-2.0-flash-exp is not found for API version v1beta, or is )"
         R"(not supported for generateContent. Call ListModels to see the list of available models and their )"
         R"(supported methods.","status":"NOT_FOUND"}})" +
             set_hint("AI_GEMINI_MODEL", "gemini-3.5-flash")},
        // A refused key is read before the model: the key, not the model.
        {"anthropic refused key", "anthropic", kAnthropicKey,
         [](ProviderModels& m) { m.anthropic = "claude-3-haiku-20240307"; }, [&] { fake_.revoke(kAnthropicKey); },
         "error: Anthropic API key invalid (status: 401 Unauthorized): "
         R"({"error":{"message":"invalid x-api-key","type":"authentication_error"},"type":"error"})"},
        {"openai refused key", "openai", kOpenAiKey, [](ProviderModels& m) { m.openai = "gpt-5-mini"; },
         [&] { fake_.revoke(kOpenAiKey); },
         "error: OpenAI API key invalid (status: 401 Unauthorized): "
         R"({"error":{"code":"invalid_api_key","message":"Incorrect API key provided: sk-liv*****WXYZ. You can find )"
         R"(your API key at https://platform.openai.com/account/api-keys.","param":null,"type":"invalid_request_error"}})"},
        {"gemini refused key", "gemini", kGeminiKey, [](ProviderModels&) {}, [&] { fake_.revoke(kGeminiKey); },
         "error: Gemini API key invalid (status: 400 Bad Request): "
         R"({"error":{"code":400,"details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":)"
         R"("googleapis.com","metadata":{"service":"generativelanguage.googleapis.com"},"reason":"API_KEY_INVALID"}],)"
         R"("message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models_ = ProviderModels{};
        c.set(models_);
        c.arrange();
        EXPECT_EQ(call("test_ai_api_key", {{"service", c.service}, {"apiKey", c.key}}), c.expected);
        fake_.answer(HttpResponse::json(core::Json::object()));
    }
    // The Gemini model is one path segment whatever the setting holds.
    models_ = ProviderModels{};
    models_.gemini = "../../v1/evil?x=1";
    EXPECT_EQ(call("test_ai_api_key", {{"service", "gemini"}, {"apiKey", "AIzaSy-another-key"}})
                  .get<std::string>()
                  .rfind("error: Gemini model '../../v1/evil?x=1' is shut down or unknown", 0),
              0u);
    EXPECT_EQ(fake_.requests().back().target, "/v1beta/models/..%2F..%2Fv1%2Fevil%3Fx%3D1:generateContent");
    // A 404 whose words name another model is no word on this one's.
    models_ = ProviderModels{};
    fake_.answer(HttpResponse::json({{"error", {{"message", "The model `gpt-6.1-terra-x` does not exist"},
                                                {"type", "invalid_request_error"},
                                                {"param", nullptr},
                                                {"code", nullptr}}}},
                                    404));
    EXPECT_EQ(call("test_ai_api_key", {{"service", "openai"}, {"apiKey", "sk-another-openai-key"}})
                  .get<std::string>()
                  .rfind("error: OpenAI API key invalid (status: 404 Not Found)", 0),
              0u);
    for (const char* key : {kOpenAiKey, kGeminiKey, kAnthropicKey}) expect_nowhere(key);
}

TEST_F(AiKeyCommandsTest, AHangIsCutByTheTimeoutAndAResetIsATransportFailure) {
    fake_.hang();
    auto hung = call("test_ai_api_key", {{"service", "openai"}, {"apiKey", kOpenAiKey}});
    ASSERT_TRUE(hung.is_string());
    EXPECT_TRUE(hung.get<std::string>().starts_with("error: OpenAI API test failed: ")) << hung;
    fake_.reset();
    auto reset = call("test_ai_api_key", {{"service", "gemini"}, {"apiKey", kGeminiKey}});
    ASSERT_TRUE(reset.is_string());
    EXPECT_TRUE(reset.get<std::string>().starts_with("error: Gemini API test failed: ")) << reset;
    EXPECT_TRUE(log_.contains("❌ openai API key test failed: OpenAI API test failed: "));
    for (const char* key : {kOpenAiKey, kGeminiKey}) expect_nowhere(key);
}

// A service answering with a redirect to another origin (plain http
// included) gets no key sent after it: the test fails there.
TEST_F(AiKeyCommandsTest, NoKeyFollowsARedirectToAnotherOrigin) {
    testing::LoopbackHttpServer elsewhere;
    elsewhere.set_fallback([](const testing::HttpRequest&) { return HttpResponse::json(core::Json::object()); });
    fake_.answer(HttpResponse::redirect(elsewhere.url("/v1/messages")));
    struct Case {
        const char* service;
        const char* name;
        const char* key;
    };
    for (const Case c : {Case{"anthropic", "Anthropic", kAnthropicKey}, Case{"openai", "OpenAI", kOpenAiKey},
                         Case{"gemini", "Gemini", kGeminiKey}}) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(call("test_ai_api_key", {{"service", c.service}, {"apiKey", c.key}}),
                  std::string("error: ") + c.name + " API test failed: redirect to another origin refused");
    }
    EXPECT_EQ(fake_.request_count(), 3u);
    EXPECT_EQ(elsewhere.request_count(), 0u);
    for (const char* key : {kOpenAiKey, kGeminiKey, kAnthropicKey}) expect_nowhere(key);
}

TEST_F(AiKeyCommandsTest, TheUnchangedMaskTestsTheStoredKey) {
    EXPECT_EQ(save({{"anthropic", kAnthropicKey}}), nullptr);
    EXPECT_EQ(call("test_ai_api_key", {{"service", "anthropic"}, {"apiKey", "••••QRST"}}),
              (core::Json{{"success", true}, {"message", "Anthropic API key is valid"}}));
    ASSERT_EQ(fake_.request_count(), 1u);
    EXPECT_EQ(fake_.requests().at(0).header("x-api-key"), kAnthropicKey);
    expect_nowhere(kAnthropicKey);
}

}  // namespace
}  // namespace vexarin::ai::test

namespace vexarin::ai::test {
namespace {

class KeyBoxTest : public ::testing::Test {
protected:
    testing::TempHome home_;
};

TEST_F(KeyBoxTest, SealsOpenUnderOneKeyFileEvenWhenFirstUsesRace) {
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        threads.emplace_back([&, i] {
            auto s = seal_key(home_.path(), "key-" + std::to_string(i));
            if (s) sealed[i] = *s;
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto plain = open_key(home_.path(), sealed[i]);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(*plain, "key-" + std::to_string(i));
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
        files += entry.path().filename().string().starts_with(kKeyFileName);
    }
    EXPECT_EQ(files, 1u) << "one key file, no temporary file left behind";
}

TEST_F(KeyBoxTest, AlteredOrForeignSealsAreRefusedWithoutKeyMaterialInTheText) {
    auto sealed = seal_key(home_.path(), "sk-secret-value");
    ASSERT_TRUE(sealed);
    std::string altered = *sealed;
    // A character inside the text (the last ones carry padding bits, which
    // a strict reader refuses as not base64 at all).
    const std::size_t at = altered.size() / 2;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    auto opened = open_key(home_.path(), altered);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "the stored key was altered or sealed under another key file");
    EXPECT_EQ(open_key(home_.path(), "sealed:v1:???").error(), "the stored key is not sealed text");

    testing::TempHome other;
    EXPECT_EQ(open_key(other.path(), *sealed).error(), "the key file is missing");
    ASSERT_TRUE(seal_key(other.path(), "x"));
    EXPECT_EQ(open_key(other.path(), *sealed).error(), "the stored key was altered or sealed under another key file");
}

TEST(KeyMaskTest, LastFourCharactersOnly) {
    EXPECT_EQ(mask_key(""), "");
    EXPECT_EQ(mask_key("abcd"), "••••");
    EXPECT_EQ(mask_key("abcde"), "••••bcde");
    EXPECT_EQ(mask_key("sk-ünïcödé"), "••••cödé") << "characters, not bytes";
}

}  // namespace
}  // namespace vexarin::ai::test
