#include "app/fee_wiring.hpp"

#include <utility>

#include "app/runtime_env.hpp"
#include "app/settings.hpp"
#include "app/swap_wiring.hpp"
#include "core/json.hpp"
#include "swap/quote_client.hpp"
#include "swap/quote_records.hpp"

namespace vexarin::app {
namespace {

fees::SimulationQuote simulation_quote(const swap::JupiterQuote& quote) {
    return fees::SimulationQuote{swap::quote_value(quote), quote.in_amount, quote.out_amount, quote.price_impact_pct};
}

class QuoteClientSource final : public fees::SwapQuoteSource {
public:
    QuoteClientSource(std::string base_url, swap::LineSink print, std::string api_key)
        : client_(std::move(base_url), std::move(print)) {
        client_.set_api_key(std::move(api_key));
    }

    core::Task<core::Result<fees::SimulationQuote>> buy_quote(std::string token_mint, double sol_amount,
                                                              std::uint32_t slippage_bps) const override {
        auto quote = co_await client_.get_buy_quote(std::move(token_mint), sol_amount, slippage_bps);
        if (!quote) co_return quote.take_error();
        co_return simulation_quote(*quote);
    }

    core::Task<core::Result<fees::SimulationQuote>> sell_quote(std::string token_mint, std::uint64_t token_amount,
                                                               std::uint32_t slippage_bps) const override {
        auto quote = co_await client_.get_sell_quote(std::move(token_mint), token_amount, slippage_bps);
        if (!quote) co_return quote.take_error();
        co_return simulation_quote(*quote);
    }

    core::Task<core::Result<fees::SimulationSwap>> build_swap(fees::SimulationQuote quote,
                                                              std::string user_public_key) const override {
        // The quote went out as the client's own record and comes back unchanged.
        auto record = swap::read_quote(core::dump_json(quote.quote));
        if (!record) co_return core::Error{"Failed to serialize Jupiter quote: " + record.error()};
        auto built = co_await client_.build_swap_transaction(std::move(record).value(), std::move(user_public_key), true);
        if (!built) co_return built.take_error();
        fees::SimulationSwap swap;
        swap.swap_transaction = std::move(built->swap_transaction);
        swap.prioritization_fee_lamports = built->prioritization_fee_lamports;
        swap.compute_unit_limit = built->compute_unit_limit;
        swap.has_simulation_error = built->simulation_error.has_value();
        co_return swap;
    }

private:
    swap::QuoteClient client_;
};

}  // namespace

std::shared_ptr<const fees::SwapQuoteSource> quote_client_source(std::string base_url, swap::LineSink print,
                                                                  std::string api_key) {
    return std::make_shared<const QuoteClientSource>(std::move(base_url), std::move(print), std::move(api_key));
}

fees::FeeServices production_fee_services() {
    fees::FeeServices services;
    services.load_settings = [] { return load_config_from_file(); };
    services.quotes = [] {
        const auto settings = load_config_from_file();
        return quote_client_source(aggregator_base_of(settings), {}, aggregator_key_of(settings));
    };
    return services;
}

void install_fee_services() { fees::install_fee_services(production_fee_services()); }

fees::FeeCommandServices production_fee_command_services(const runtime::Runtime& rt) {
    fees::FeeCommandServices services;
    services.trading_fees = [pool = rt.owned_pool] { return fees::get_trading_fees_config(pool); };
    services.helius_rpc_url = [] { return rpc_url(kHeliusRpcUrl); };
    services.now_millis = rt.now_millis;
    return services;
}

}  // namespace vexarin::app
