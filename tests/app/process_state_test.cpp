#include "app/process_owner.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/fake_service.hpp"
#include "app/state.hpp"
#include "cache/cache_state.hpp"
#include "cache/sol_price_seam.hpp"
#include "core/process_state.hpp"
#include "feed/anti_clone_filter.hpp"
#include "feed/connection_manager.hpp"
#include "feed/connection_status.hpp"
#include "feed/deferred_metadata.hpp"
#include "feed/feed_state.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/metadata_service.hpp"
#include "feed/own_tx_seam.hpp"
#include "feed/radar_seam.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "fees/fees_state.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "radar/periodic_cleanup_seam.hpp"
#include "radar/radar_state.hpp"
#include "radar/token_update_seam.hpp"
#include "strategy/strategy_state.hpp"
#include "strategy/strategy_switch.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/buy_attempts.hpp"
#include "swap/manual_trading.hpp"
#include "swap/sent_signatures.hpp"
#include "swap/swap_state.hpp"
#include "telegram/telegram_notifier.hpp"
#include "trades/trade_neighbours.hpp"
#include "trades/trades_state.hpp"
#include "trading/sell_engine_starter.hpp"
#include "trading/trade_notifier.hpp"
#include "trading/trading_state.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::app {
namespace {

using test::fake_service;

// One piece of process state: how a test fills it, and whether it is filled
// in the state installed now.
struct Piece {
    std::string name;
    bool registration_point;  // filled by app/ at start
    std::function<void()> fill;
    std::function<bool()> filled;
};

std::vector<Piece> pieces() {
    return {
        // The registration points app/ fills at start.
        {"application", true, [] { state::set_app(std::make_shared<core::Mutex<VexarinApp>>()); },
         [] { return state::get_app_clone() != nullptr; }},
        {"application handle", true, [] { state::set_app_handle(fake_service<shell::AppHandle>()); },
         [] { return state::get_app_handle_clone() != nullptr; }},
        {"database pool", true, [] { state::set_db_pool_global(fake_service<database_pool::DatabasePool>()); },
         [] { return state::get_db_pool_clone() != nullptr; }},
        {"realtime balance", true,
         [] { state::set_realtime_balance(fake_service<balances::RealtimeBalanceManager>()); },
         [] { return state::get_realtime_balance_clone() != nullptr; }},
        {"trade neighbours", true,
         [] {
             trades::TradeNeighbours n;
             n.now_millis = [] { return std::int64_t{1}; };
             trades::set_trade_neighbours(std::move(n));
         },
         [] { return trades::trade_neighbours().now_millis != nullptr; }},
        {"fee services", true,
         [] {
             fees::FeeServices s;
             s.quotes = [] { return std::shared_ptr<const fees::SwapQuoteSource>(); };
             fees::install_fee_services(std::move(s));
         },
         [] { return fees::installed_fee_services().quotes != nullptr; }},
        {"SOL/USD price source", true, [] { cache::set_sol_usd_price_source(fake_service<cache::SolUsdPriceSource>()); },
         [] { return cache::sol_usd_price_source() != nullptr; }},
        {"sell engine starter", true, [] { trading::set_sell_engine_starter(fake_service<trading::SellEngineStarter>()); },
         [] { return trading::sell_engine_starter() != nullptr; }},
        {"trade closed notifier", true,
         [] { trading::set_trade_closed_notifier(fake_service<trading::TradeClosedNotifier>()); },
         [] { return trading::trade_closed_notifier() != nullptr; }},
        {"radar operations", true, [] { feed::set_radar_operations(fake_service<feed::RadarOperations>()); },
         [] { return feed::radar_operations() != nullptr; }},
        {"clone filter", true, [] { (void)feed::shared_anti_clone_filter(); },
         [] { return feed::anti_clone_filter_slot().get() != nullptr; }},
        {"own transaction detector", true, [] { feed::set_own_tx_detector(fake_service<feed::OwnTxDetector>()); },
         [] { return feed::own_tx_detector() != nullptr; }},
        {"wallet key source", true,
         [] { feed::set_wallet_public_key_source([] { return std::optional<std::string>("Wallet"); }); },
         [] { return feed::cached_wallet_public_key().has_value(); }},
        {"metadata service", true, [] { feed::set_metadata_service(fake_service<feed::MetadataService>()); },
         [] { return feed::metadata_service() != nullptr; }},
        {"deferred metadata restart", true,
         [] { feed::set_deferred_metadata_restart([] {}); },
         [] { return feed::feed_state().deferred_metadata_restart.get() != nullptr; }},
        {"trading system reload", true,
         [] { strategy::trading_system_reload_slot().set(fake_service<strategy::TradingSystemReload>()); },
         [] { return strategy::trading_system_reload_slot().get() != nullptr; }},
        {"balance refresh target", true,
         [] { swap::set_balance_refresh_target(fake_service<swap::BalanceRefreshTarget>()); },
         [] { return swap::balance_refresh_target() != nullptr; }},
        {"buy attempt recorder", true, [] { swap::set_buy_attempt_recorder(fake_service<swap::BuyAttemptRecorder>()); },
         [] { return swap::buy_attempt_recorder() != nullptr; }},
        {"manual trading", true, [] { swap::set_manual_trading(fake_service<swap::ManualTrading>()); },
         [] { return swap::manual_trading() != nullptr; }},
        {"open trade repricer", true,
         [] {
             radar::set_open_trade_repricer([](std::shared_ptr<database_pool::DatabasePool>, std::string,
                                               double) -> core::Task<core::Status> { co_return core::Status::success(); });
         },
         [] { return radar::radar_state().open_trade_repricer.get() != nullptr; }},
        {"periodic cleanup starter", true, [] { radar::set_periodic_cleanup_starter([] {}); },
         [] { return radar::radar_state().periodic_cleanup_starter.get() != nullptr; }},
        {"token update listener", true,
         [] { radar::set_token_update_listener(fake_service<radar::TokenUpdateListener>()); },
         [] { return radar::token_update_listener_set(); }},
        {"Telegram notifier", true,
         [] {
             auto guard = telegram::telegram_notifier_slot().lock().try_write();
             ASSERT_TRUE(guard);
             **guard = telegram::TelegramNotifier("token", "chat");
         },
         [] {
             auto guard = telegram::telegram_notifier_slot().lock().try_read();
             return guard && (*guard)->has_value();
         }},
        // What the process keeps between calls.
        {"dashboard flag", false, [] { state::set_dashboard_active(false); }, [] { return !state::dashboard_active(); }},
        {"kept unrecorded sale", false, [] { trading::keep_unrecorded_sale("trade-1", "step-1", {}); },
         [] { return trading::find_unrecorded_sale("trade-1", "step-1").has_value(); }},
        {"sent swap", false, [] { swap::note_sent_swap("Signature1", swap::SwapSide::sell, "Mint1", "trade-1"); },
         [] { return swap::sent_swap("Signature1").has_value(); }},
        {"feed status", false, [] { feed::publish_feed_status({feed::FeedLinkState::connected}); },
         [] { return feed::current_feed_status().state != feed::FeedLinkState::starting; }},
        {"feed connection", false,
         [] {
             auto guard = feed::global_connection_manager().try_lock();
             ASSERT_TRUE(guard);
             (*guard)->is_connected = true;
         },
         [] {
             auto guard = feed::global_connection_manager().try_lock();
             return guard && (*guard)->is_connected;
         }},
        {"followed token", false,
         [] {
             auto guard = feed::known_tokens_cache()->try_lock();
             ASSERT_TRUE(guard);
             (*guard)->insert("Mint1");
         },
         [] {
             auto guard = feed::known_tokens_cache()->try_lock();
             return guard && !(*guard)->empty();
         }},
    };
}

// Each of two tests finds nothing of the other's: the test program installs
// a fresh process state for each test, whichever runs first.
void expect_nothing_left_then_fill() {
    for (const Piece& piece : pieces()) {
        SCOPED_TRACE(piece.name);
        EXPECT_FALSE(piece.filled()) << "left over from another test";
        piece.fill();
        EXPECT_TRUE(piece.filled());
    }
}

TEST(ProcessStateBetweenTests, OneTestFillsEveryPiece) { expect_nothing_left_then_fill(); }

TEST(ProcessStateBetweenTests, AnotherTestFillsThemAgainFromNothing) { expect_nothing_left_then_fill(); }

// The start builds one owner with every folder's registration points in it:
// filling them adds nothing to it, the test's own state sees none of them,
// and they go with the owner.
TEST(ProcessOwnerTest, TheStartBuildsOneOwnerOfEveryRegistrationPoint) {
    auto owner = build_process_state();
    const std::vector<std::pair<const char*, bool>> folders = {
        {"feed", owner->holds<feed::FeedState>()},
        {"cache", owner->holds<cache::CacheState>()},
        {"radar", owner->holds<radar::RadarState>()},
        {"fees", owner->holds<fees::FeesState>()},
        {"swap", owner->holds<swap::SwapState>()},
        {"trades", owner->holds<trades::TradesState>()},
        {"strategy", owner->holds<strategy::StrategyState>()},
        {"trading", owner->holds<trading::TradingState>()},
        {"telegram", owner->holds<telegram::NotifierSlot>()},
        {"app", owner->holds<AppState>()},
    };
    for (const auto& [folder, held] : folders) EXPECT_TRUE(held) << folder;
    EXPECT_EQ(owner->size(), folders.size());

    {
        const core::ProcessStateScope installed(*owner);
        for (const Piece& piece : pieces()) {
            if (!piece.registration_point) continue;
            SCOPED_TRACE(piece.name);
            piece.fill();
            EXPECT_TRUE(piece.filled());
        }
        EXPECT_EQ(owner->size(), folders.size()) << "a registration point outside the folders' state";
    }
    for (const Piece& piece : pieces()) {
        SCOPED_TRACE(piece.name);
        EXPECT_FALSE(piece.filled()) << "filled outside the installed owner";
    }
    const core::ProcessStateScope again(*owner);
    for (const Piece& piece : pieces()) {
        if (piece.registration_point) {
            EXPECT_TRUE(piece.filled()) << piece.name;
        }
    }
}

}  // namespace
}  // namespace vexarin::app
