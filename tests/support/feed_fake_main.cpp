// vexarin_feed_fake: a loopback market session for the browser tests, the
// browser benchmark and a user who runs the agent offline (see feed_fake.hpp
// and market_fakes.hpp).
//
//   vexarin_feed_fake --tokens N --trades-per-second R [--seconds S] [--seed X] [--balance-sol B]
//                     [--nine-decimals-every K] [--token-2022-every K] [--order-form F]
//                     [--answers-without-amounts] [--block-time-ms M]
//                     [--write-settings]
//
// Prints "Feed fake: ws://127.0.0.1:PORT/" and "Metadata fake: URL" (the
// getAsset endpoint for HELIUS_URL) first, one line each (the browser tests
// read those two), then the swap service, the quote API and the JSON-RPC
// fake, which price at the feed's own prices, and the settings.conf lines
// that point an agent at all of them; with --write-settings it also merges
// those lines into the agent's own settings.conf (the configuration directory
// of this HOME or XDG_DATA_HOME), replacing the keys in place. Then it serves
// until SIGINT/SIGTERM, or, with --seconds, until its market has traded that
// long. --token-2022-every K makes every K-th token a Token-2022 mint (its
// accounts that program's, as the chain keeps them). --order-form picks the instruction every order's route takes (route,
// shared_accounts_route, route_v2 or shared_accounts_route_v2; route when
// not given), the second generation's with the pump AMM's swap kinds. With
// --answers-without-amounts a swap that lands is answered "Success" without
// any amount, so that only its transaction tells what it moved. The chain's
// blocks pass in real time, one every 400 ms, or every M ms with
// --block-time-ms (slower blocks keep a signed order's blockhash valid
// longer: isBlockhashValid and the orders' landing follow them). One
// market serves every connection and stands still while no agent is
// connected, so S counts trading time, and an agent that reconnects finds
// the prices where it left them.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "core/config_dir.hpp"
#include "core/number_text.hpp"
#include "support/market_fakes.hpp"
#include "support/settings_merge.hpp"

namespace {

constexpr const char* kUsage =
    "usage: vexarin_feed_fake --tokens N --trades-per-second R [--seconds S] [--seed X] [--balance-sol B]\n"
    "                         [--nine-decimals-every K] [--token-2022-every K] [--order-form F]\n"
    "                         [--answers-without-amounts] [--block-time-ms M]\n"
    "                         [--write-settings]\n"
    "  --seconds S              stop after S seconds of trading (time with an agent connected)\n"
    "  --balance-sol B          the SOL every wallet starts with on the market's ledger (10)\n"
    "  --nine-decimals-every K  every K-th token has 9 decimals, the others 6 (0: none, the default)\n"
    "  --token-2022-every K     every K-th token is a Token-2022 mint, the others the token\n"
    "                           program's (0: none, the default)\n"
    "  --order-form F           the route instruction of every order: route (the default),\n"
    "                           shared_accounts_route, route_v2 or shared_accounts_route_v2\n"
    "  --answers-without-amounts  a swap that lands is answered \"Success\" without its amounts\n"
    "  --block-time-ms M        one block every M ms (400): an order's blockhash is valid for 150 blocks\n"
    "  --write-settings         also write those lines into the agent's settings.conf, replacing\n"
    "                           the same keys in place and keeping every other line\n"
    "Prints the address of each fake and the settings.conf lines that point the agent at them.\n";

int usage(const std::string& problem) {
    std::cerr << problem << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vexarin::testing::FeedFakeOptions options;
    double balance_sol = 10.0;
    std::uint64_t nine_every = 0;
    std::uint64_t token_2022_every = 0;
    bool write_settings = false;
    bool without_amounts = false;
    std::uint64_t block_time_ms = 400;
    vexarin::testing::OrderForm form = vexarin::testing::OrderForm::route;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--write-settings") {
            write_settings = true;
            continue;
        }
        if (arg == "--answers-without-amounts") {
            without_amounts = true;
            continue;
        }
        if (i + 1 >= argc) return usage("missing value after " + std::string(arg));
        const std::string value = argv[++i];
        char* end = nullptr;
        if (arg == "--order-form") {
            const auto named = vexarin::testing::order_form_named(value);
            if (!named) return usage("invalid --order-form");
            form = *named;
        } else if (arg == "--block-time-ms") {
            const auto parsed = vexarin::core::parse_u64(value);
            if (!parsed || *parsed == 0 || *parsed > 3'600'000) return usage("invalid --block-time-ms");
            block_time_ms = *parsed;
        } else if (arg == "--tokens" || arg == "--seed" || arg == "--nine-decimals-every" ||
                   arg == "--token-2022-every") {
            const auto parsed = vexarin::core::parse_u64(value);
            if (!parsed || (arg != "--seed" && *parsed > 1'000'000)) return usage("invalid " + std::string(arg));
            if (arg == "--tokens") {
                options.tokens = static_cast<int>(*parsed);
            } else if (arg == "--nine-decimals-every") {
                nine_every = *parsed;
            } else if (arg == "--token-2022-every") {
                token_2022_every = *parsed;
            } else {
                options.seed = *parsed;
            }
        } else if (arg == "--trades-per-second" || arg == "--seconds" || arg == "--balance-sol") {
            const double parsed = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(parsed >= 0)) return usage("invalid " + std::string(arg));
            // A balance beyond the SOL in existence would not fit the lamports of an answer.
            if (arg == "--balance-sol" && !(parsed < 1e9)) return usage("invalid " + std::string(arg));
            if (arg == "--seconds") {
                options.seconds = parsed;
            } else if (arg == "--balance-sol") {
                balance_sol = parsed;
            } else {
                options.trades_per_second = parsed;
            }
        } else {
            return usage("unknown argument " + std::string(arg));
        }
    }

    // Signals are taken by a thread of their own, which stops the fake.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    options.nine_decimal_tokens = vexarin::testing::every_kth_token(options.tokens, nine_every);
    vexarin::testing::MarketFakes market(options, balance_sol);
    market.order_form(form);
    for (const std::size_t token : vexarin::testing::every_kth_token(options.tokens, token_2022_every)) {
        market.use_token_2022(market.feed().tokens()[token].mint);
    }
    if (without_amounts) market.answer_without_amounts();
    market.run_blocks(std::chrono::milliseconds(block_time_ms), [] { return std::chrono::steady_clock::now(); });
    if (form == vexarin::testing::OrderForm::route_v2 || form == vexarin::testing::OrderForm::shared_accounts_route_v2) {
        market.swap_kinds(vexarin::testing::kPumpSwapBuy, vexarin::testing::kPumpSwapSell);
    }
    vexarin::testing::FeedFake& fake = market.feed();
    std::cout << "Feed fake: " << fake.feed_url() << "\n"
              << "Metadata fake: " << fake.metadata_url() << "\n"
              << "Swap service fake: " << market.aggregator_url() << "\n"
              << "Quote API fake: " << market.aggregator_url() << "\n"
              << "JSON-RPC fake: " << market.rpc_url() << "\n"
              << "Settings for settings.conf:\n"
              << market.settings_lines() << std::flush;
    if (write_settings) {
        // Only the path: the directory and the file are left as they are but for the merge.
        const auto dir = vexarin::core::config_dir_from_env();
        if (!dir) {
            std::cerr << "Settings not written: neither HOME nor XDG_DATA_HOME names a directory\n";
            fake.stop();
            return 1;
        }
        const auto file = *dir / vexarin::core::kSettingsFileName;
        if (auto written = vexarin::testing::merge_settings_into_file(file, market.settings()); !written) {
            std::cerr << "Settings not written: " << written.error() << "\n";
            fake.stop();
            return 1;
        }
        std::cout << "Settings written to " << file.string() << " (restart the agent to use them)" << std::endl;
    }
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        fake.stop();
    });
    waiter.detach();
    fake.wait();
    return 0;
}
