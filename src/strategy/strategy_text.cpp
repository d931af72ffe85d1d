#include "strategy/strategy_text.hpp"


#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database_pool/config_operations.hpp"

namespace vexarin::strategy {

namespace {

ConsoleSink& console_sink() {
    static ConsoleSink sink;
    return sink;
}

}  // namespace

void set_console_sink(ConsoleSink sink) { console_sink() = std::move(sink); }

void console_write(std::string_view line) {
    if (const auto& sink = console_sink()) {
        sink(line);
        return;
    }
    std::string text(line);
    text.push_back('\n');
    core::write_console(core::ConsoleStream::output, text);
}

double custom_number(const core::Json& params, std::string_view key, double fallback) {
    if (!params.is_object()) return fallback;
    return core::get_f64(params, key).value_or(fallback);
}

std::string_view mint8(std::string_view mint) { return mint.substr(0, 8); }

std::string num(double value) { return core::format_float(value); }

std::string fixed(double value, int decimals) { return core::format_fixed(value, decimals); }

core::Task<std::uint64_t> stored_timeframe_seconds(PoolPtr pool, std::uint64_t fallback) {
    if (!pool) co_return fallback;
    auto task = database_pool::get_global_trading_config(*pool);
    auto global = co_await std::move(task);
    if (!global || !*global) co_return fallback;
    const auto& config = **global;
    co_return config.timeframe_mode == model::TimeframeMode::timeframe ? config.timeframe_seconds : 0;
}

}  // namespace vexarin::strategy
