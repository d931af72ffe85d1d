// The advisor's commands on the router.
#include <utility>

#include "ai/advisor.hpp"
#include "shell/router.hpp"

namespace vexarin::ai {
namespace {

core::Task<core::Result<core::Json>> null_after(core::Task<core::Status> task) {
    auto status = co_await std::move(task);
    if (!status) co_return status.take_error();
    co_return core::Json(nullptr);
}

}  // namespace

void register_ai_commands(shell::CommandRouter& router, AiServices services) {
    auto s = std::make_shared<const AiServices>(std::move(services));
    router.add_async("get_ai_api_keys", [s] { return get_ai_api_keys(*s); });
    router.add_async("save_ai_api_keys", {"keys"},
                     [s](core::Json keys) { return null_after(save_ai_api_keys(*s, std::move(keys))); });
    router.add_async("test_ai_api_key", {"service", "apiKey"}, [s](std::string service, std::string key) {
        return test_ai_api_key(*s, std::move(service), std::move(key));
    });
    // The settings file is read and written on the runtime, as its other
    // writers do: one small file, under the settings lock.
    router.add_async("get_ai_models", [s]() -> core::Task<core::Result<core::OrderedJson>> {
        co_return get_ai_models(*s);
    });
    router.add_async("save_ai_models", {"models"}, [s](core::Json models) -> core::Task<core::Result<core::OrderedJson>> {
        co_return save_ai_models(*s, models);
    });
    router.add_async("get_ai_analysis_data", {"daysBack"},
                     [s](std::uint32_t days) { return get_ai_analysis_data(*s, days); });
    router.add_async("get_ai_trading_advice", {"aiService", "tradingData"}, [s](std::string service, std::string data) {
        return get_ai_trading_advice(*s, std::move(service), std::move(data));
    });
    // Keys pass through these; the router and the transport wipe their buffers.
    router.mark_secret("save_ai_api_keys");
    router.mark_secret("test_ai_api_key");
}

}  // namespace vexarin::ai
