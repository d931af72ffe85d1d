// The advisor's commands as the running system registers them: the model
// asked of each service comes from settings.conf (read at every request),
// its provider's default without a setting, and a model the service does
// not serve is reported as such, naming the setting to change; the model
// commands read and change those settings and keep the rest of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai/providers.hpp"
#include "app/command_table.hpp"
#include "app/settings.hpp"
#include "app/system_runtime.hpp"
#include "core/config_dir.hpp"
#include "shell/router.hpp"
#include "support/ai_provider_fake.hpp"
#include "support/router_driver.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

using testing::AiProviderFake;

class AiWiringTest : public ::testing::Test {
protected:
    void SetUp() override { register_command_table(router_, system_runtime()); }

    // The settings file names the fake for every service and these models.
    void set(const SettingsMap& models) {
        ASSERT_TRUE(update_settings([&](SettingsMap& map) {
            for (const char* key : {"AI_ANTHROPIC_URL", "AI_OPENAI_URL", "AI_GEMINI_URL"}) map[key] = fake_.base_url();
            for (const char* key : {"AI_ANTHROPIC_MODEL", "AI_OPENAI_MODEL", "AI_GEMINI_MODEL"}) map.erase(key);
            for (const auto& [key, value] : models) map[key] = value;
            return core::Status::success();
        }));
    }

    core::Json call(const std::string& command, core::Json args = core::Json::object()) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, std::move(request)));
    }
    core::Json key_test(const std::string& service) {
        return call("test_ai_api_key", {{"service", service}, {"apiKey", "sk-test-key-0123"}});
    }

    std::string settings_text() const {
        auto dir = core::get_config_dir();
        EXPECT_TRUE(dir) << dir.error();
        std::ifstream in(*dir / "settings.conf", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing::TempHome home_;
    AiProviderFake fake_;
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
};

TEST_F(AiWiringTest, EachServiceIsAskedTheModelOfItsSettingOrItsDefault) {
    struct Case {
        const char* service;
        SettingsMap settings;
        std::string model;  // as the service receives it: the body's, Gemini's path segment
    };
    const std::vector<Case> cases = {
        {"anthropic", {}, std::string(ai::kDefaultAnthropicModel)},
        {"anthropic", {{"AI_ANTHROPIC_MODEL", "claude-sonnet-4-6"}}, "claude-sonnet-4-6"},
        {"openai", {}, std::string(ai::kDefaultOpenAiModel)},
        {"openai", {{"AI_OPENAI_MODEL", "gpt-4.1-mini"}}, "gpt-4.1-mini"},
        {"openai", {{"AI_OPENAI_MODEL", ""}}, std::string(ai::kDefaultOpenAiModel)},
        {"gemini", {}, std::string(ai::kDefaultGeminiModel)},
        {"gemini", {{"AI_GEMINI_MODEL", "gemini-2.5-flash"}}, "gemini-2.5-flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + c.model);
        set(c.settings);
        const std::string name(ai::find_provider(c.service)->name);
        EXPECT_EQ(key_test(c.service), (core::Json{{"success", true}, {"message", name + " API key is valid"}}));
        const testing::HttpRequest asked = fake_.requests().back();
        if (std::string(c.service) == "gemini") {
            EXPECT_EQ(asked.path, "/v1beta/models/" + c.model + ":generateContent");
        } else {
            EXPECT_EQ(asked.json()["model"], c.model);
        }
    }
    // A save that changes another key keeps the model settings.
    set({{"AI_GEMINI_MODEL", "gemini-2.5-flash"}});
    ASSERT_TRUE(update_settings([](SettingsMap& map) {
        map["DEFAULT_SLIPPAGE"] = "2";
        return core::Status::success();
    }));
    const auto kept = load_config_from_file();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->at("AI_GEMINI_MODEL"), "gemini-2.5-flash");
}

// A retired or unknown model is the service's 404 in its own shape: the key
// test says the model was not found and which setting names it, never that
// the key is invalid.
TEST_F(AiWiringTest, AModelTheServiceDoesNotServeIsReportedAsSuchNamingItsSetting) {
    struct Case {
        const char* service;
        const char* setting;
        const char* model;
        const char* name;
    };
    for (const Case& c : {Case{"anthropic", "AI_ANTHROPIC_MODEL", "claude-3-5-haiku-20241022", "Anthropic"},
                          Case{"openai", "AI_OPENAI_MODEL", "gpt-9-imaginary", "OpenAI"},
                          // The previous version's default, which OpenAI shut down.
                          Case{"openai", "AI_OPENAI_MODEL", "gpt-5-mini", "OpenAI"},
                          Case{"gemini", "AI_GEMINI_MODEL", "gemini-2.0-flash-exp", "Gemini"}}) {
        SCOPED_TRACE(c.service);
        set({{c.setting, c.model}});
        const core::Json answer = key_test(c.service);
        ASSERT_TRUE(answer.is_string()) << answer.dump();
        const std::string text = answer.get<std::string>();
        EXPECT_TRUE(text.starts_with(std::string("error: ") + c.name + " model '" + c.model +
                                     "' is shut down or unknown to the service (status: 404 Not Found): "))
            << text;
        EXPECT_NE(text.find(std::string(". Set ") + c.setting + " to a model the service offers"), std::string::npos)
            << text;
        EXPECT_EQ(text.find("key invalid"), std::string::npos) << text;
    }
}

// The settings view's model commands on the running system: the listing names
// each setting, its text, the default and the model asked; a save changes only
// the settings it names, keeps every other line of the file (the user's
// comments and keys the agent does not know included), and the next request
// asks the saved model; the empty text brings the default back; a text with
// CR, LF or NUL changes nothing.
TEST_F(AiWiringTest, TheModelCommandsChangeOnlyTheModelSettings) {
    set({});
    ASSERT_TRUE(update_settings([](SettingsMap& map) {
        map["MY_OWN_KEY"] = "kept as it is";
        map["DEFAULT_SLIPPAGE"] = "3";
        return core::Status::success();
    }));
    {
        std::ofstream out(*core::get_config_dir() / "settings.conf", std::ios::app);
        out << "# my own note on the models\nOTHER_TOOL_SETTING=x\n";
    }
    const core::Json defaults = {
        {"anthropic", {{"setting", "AI_ANTHROPIC_MODEL"}, {"value", ""}, {"default", "claude-haiku-4-5"},
                       {"model", "claude-haiku-4-5"}}},
        {"gemini", {{"setting", "AI_GEMINI_MODEL"}, {"value", ""}, {"default", "gemini-3.5-flash"},
                    {"model", "gemini-3.5-flash"}}},
        {"openai", {{"setting", "AI_OPENAI_MODEL"}, {"value", ""}, {"default", "gpt-6.1-terra"},
                    {"model", "gpt-6.1-terra"}}},
    };
    EXPECT_EQ(call("get_ai_models"), defaults);

    core::Json changed = defaults;
    changed["openai"]["value"] = changed["openai"]["model"] = "gpt-4.1-mini";
    EXPECT_EQ(call("save_ai_models", {{"models", {{"openai", " gpt-4.1-mini "}}}}), changed);
    EXPECT_EQ(call("get_ai_models"), changed);
    const auto saved = load_config_from_file();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->at("AI_OPENAI_MODEL"), "gpt-4.1-mini");
    EXPECT_EQ(saved->at("MY_OWN_KEY"), "kept as it is");
    EXPECT_EQ(saved->at("DEFAULT_SLIPPAGE"), "3");
    EXPECT_EQ(saved->at("OTHER_TOOL_SETTING"), "x");
    EXPECT_EQ(saved->count("AI_GEMINI_MODEL"), 0u);
    EXPECT_NE(settings_text().find("# my own note on the models\n"), std::string::npos);
    EXPECT_EQ(key_test("openai"), (core::Json{{"success", true}, {"message", "OpenAI API key is valid"}}));
    EXPECT_EQ(fake_.requests().back().json()["model"], "gpt-4.1-mini");

    // Refused whole: nothing of the file changes, the good member neither.
    const std::string before = settings_text();
    for (const std::string& bad : {std::string("gpt-4.1\nX=1"), std::string("gpt\r"), std::string("gpt\0x", 5)}) {
        SCOPED_TRACE(bad);
        const core::Json refused = call("save_ai_models", {{"models", {{"gemini", "gemini-2.5-flash"}, {"openai", bad}}}});
        EXPECT_EQ(refused, "error: AI_OPENAI_MODEL: a model name holds no control character (line break, NUL)");
        EXPECT_EQ(settings_text(), before);
    }
    for (const core::Json& malformed : {core::Json("gpt-4.1-mini"), core::Json{{"openai", 4}},
                                        core::Json{{"OpenAI", "gpt-4.1-mini"}}}) {
        SCOPED_TRACE(malformed.dump());
        const core::Json refused = call("save_ai_models", {{"models", malformed}});
        ASSERT_TRUE(refused.is_string());
        EXPECT_TRUE(refused.get<std::string>().starts_with("error: Invalid models format")) << refused;
        EXPECT_EQ(settings_text(), before);
    }

    // The empty text: the default again.
    EXPECT_EQ(call("save_ai_models", {{"models", {{"openai", ""}}}}), defaults);
    EXPECT_EQ(key_test("openai"), (core::Json{{"success", true}, {"message", "OpenAI API key is valid"}}));
    EXPECT_EQ(fake_.requests().back().json()["model"], "gpt-6.1-terra");
    const auto after = load_config_from_file();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->at("MY_OWN_KEY"), "kept as it is");
}

}  // namespace
}  // namespace vexarin::app
