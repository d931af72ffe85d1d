// The AI trading advisor: the provider keys, the analysis data, the prompt
// and the advice request, with their commands.
//
//   ai::register_ai_commands(router, services);
//
//   get_ai_api_keys                   {anthropic, gemini, openai}: each {configured, masked}
//   save_ai_api_keys {keys}           null; each text member sealed into its row
//   test_ai_api_key {service, apiKey} {success: true, message}; the unchanged mask tests the stored key;
//                                     a model the service does not know is reported as such, naming
//                                     its setting, never as an invalid key
//   get_ai_models                     {anthropic, gemini, openai}: each {setting, value, default, model}:
//                                     the settings key, its text in settings.conf ("" when unset),
//                                     the provider's default and the model asked (value, else default)
//   save_ai_models {models}           the same listing after the save; each text member becomes its
//                                     service's setting ("" goes back to the default), all or none
//   get_ai_analysis_data {daysBack}   the analysis document as compact JSON text
//   get_ai_trading_advice {aiService, tradingData}
//                                     the service's answer text
//
// Commands that need the pool answer "App not initialized" without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/providers.hpp"
#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "model/trade_record.hpp"
#include "model/trading_config.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::ai {

// The settings file, as app/ binds it (tests bind a temporary HOME's).
struct AiSettings {
    // The file as a map; empty when there is no file; the read error otherwise.
    std::function<core::Result<SettingsMap>()> load;
    // Load, change, save under the settings lock, atomically; nothing is
    // written when the file cannot be read or the change refuses. A save
    // keeps every key the change did not touch.
    std::function<core::Status(const std::function<core::Status(SettingsMap&)>&)> update;
};

// What the advisor reaches. app/ binds the real ones; tests their own.
struct AiServices {
    database_pool::PoolLookup pool;
    std::function<core::Result<std::filesystem::path>()> config_dir;
    // Read at every request, so a changed setting takes effect at once.
    std::function<ProviderAddresses()> addresses = [] { return ProviderAddresses{}; };
    // The model asked of each service, read at every request too
    // (models_of the settings file).
    std::function<ProviderModels()> models = [] { return ProviderModels{}; };
    // The file the model commands read and change.
    AiSettings settings;
    std::chrono::milliseconds key_test_timeout{10'000};
    std::chrono::milliseconds advice_timeout{60'000};
    std::function<std::int64_t()> now_millis;
    // One block of console text, written whole (the prompt, answer and error blocks).
    std::function<void(const std::string&)> print;
};

inline constexpr std::string_view kKeyRowPrefix = "ai_api_key_";
inline constexpr std::string_view kMaskDots = "••••";

// "••••" and the key's last four characters ("••••" alone for a key of four
// characters or fewer); the empty text for no key.
std::string mask_key(std::string_view key);

// ---- keys ----------------------------------------------------------------------
core::Task<core::Result<core::OrderedJson>> get_ai_api_keys(const AiServices& s);
core::Task<core::Status> save_ai_api_keys(const AiServices& s, core::Json keys);
core::Task<core::Result<core::OrderedJson>> test_ai_api_key(const AiServices& s, std::string service,
                                                           std::string api_key);
// The application's database pool, or null when there is none (a bounded wait).
core::Task<std::shared_ptr<database_pool::DatabasePool>> find_pool(const AiServices& s);

// The stored key of a service, opened: nullopt when no row exists.
core::Task<core::Result<std::optional<std::string>>> load_stored_key(const AiServices& s, std::string service);

// ---- models --------------------------------------------------------------------
core::Result<core::OrderedJson> get_ai_models(const AiServices& s);
core::Result<core::OrderedJson> save_ai_models(const AiServices& s, const core::Json& models);

// ---- analysis data -------------------------------------------------------------
struct AnalysisInputs {
    std::vector<model::TradeRecord> trades;                 // as the store lists them
    std::vector<std::pair<std::string, model::StrategyParameters>> strategies;
    std::optional<model::GlobalTradingConfig> global;
};
// The closed trades of the period (Unix ms `now`) and the names of the
// strategies of the automatic ones, in first-seen order.
std::vector<model::TradeRecord> analysed_trades(const std::vector<model::TradeRecord>& all, std::uint32_t days_back,
                                                std::int64_t now);
std::vector<std::string> strategy_names(const std::vector<model::TradeRecord>& analysed);
core::Json analysis_document(const AnalysisInputs& in, std::uint32_t days_back, std::int64_t now);
core::Task<core::Result<std::string>> get_ai_analysis_data(const AiServices& s, std::uint32_t days_back);

// ---- prompt and advice ---------------------------------------------------------
std::string create_ai_prompt(const core::Json& data);
core::Task<core::Result<std::string>> get_ai_trading_advice(const AiServices& s, std::string service,
                                                           std::string trading_data);

void register_ai_commands(shell::CommandRouter& router, AiServices services);

}  // namespace vexarin::ai
