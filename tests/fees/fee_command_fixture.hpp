// The fee report commands on a router, against the loopback provider and the
// scripted aggregator of FeeFixture: the stored fee settings, the provider
// URL the process holds and the wall clock are the test's to set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "fee_fixture.hpp"
#include "fees/dynamic_fee_commands.hpp"
#include "fees/fee_diagnostic_commands.hpp"
#include "fees/swap_cost_command.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"

namespace vexarin::fees::test {

inline core::Task<TradingFees> stored_settings(TradingFees settings) { co_return settings; }

class FeeCommandFixture : public FeeFixture {
public:
    static constexpr std::int64_t kNowMs = 1'765'800'000'000;

protected:
    FeeCommandFixture() {
        process_url = helius.url(std::string("/?api-key=") + kApiKey);
        register_dynamic_fee_commands(router, command_services());
        register_swap_cost_command(router, command_services());
        register_fee_diagnostic_commands(router, command_services());
    }

    FeeCommandServices command_services() {
        FeeCommandServices s;
        s.fees = services();
        s.trading_fees = [this] { return stored_settings(fee_settings); };
        s.helius_rpc_url = [this] { return process_url; };
        s.now_millis = [this] { return now_ms; };
        s.token_price = [](const std::string&) { return std::optional<double>(); };
        return s;
    }

    shell::CommandReply call(const char* command, core::Json args = core::Json::object()) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return vexarin::testing::run_command(router, io, std::move(request));
    }
    // The answer as JSON, or "error: {text}".
    core::Json ask(const char* command, core::Json args = core::Json::object()) {
        return vexarin::testing::reply_json(call(command, std::move(args)));
    }

    asio::io_context io;
    shell::CommandRouter router{io.get_executor()};
    TradingFees fee_settings;                // what get_trading_fees_config reads
    std::optional<std::string> process_url;  // HELIUS_RPC_URL as the process holds it
    std::int64_t now_ms = kNowMs;
};

}  // namespace vexarin::fees::test
