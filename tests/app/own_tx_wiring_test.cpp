// The own-transaction detection at the feed's registration points: the
// detector is the swap subsystem's, and the wallet key the feed compares
// trades with is there only while the wallet is unlocked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/swap_wiring.hpp"
#include "feed/own_tx_seam.hpp"
#include "solana/secret_bytes.hpp"
#include "swap/own_tx_detector.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {
namespace {

TEST(OwnTxWiring, TheFeedGetsTheDetectorAndTheUnlockedWalletsKey) {
    asio::io_context io;
    runtime::Runtime rt;
    rt.executor = io.get_executor();
    wallet::lock_wallet();
    install_own_tx_detection(rt);

    EXPECT_NE(std::dynamic_pointer_cast<swap::OwnTxDetection>(feed::own_tx_detector()), nullptr);

    const std::string key = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
    EXPECT_EQ(feed::cached_wallet_public_key(), std::nullopt) << "locked";
    wallet::set_cached_public_key(key);
    EXPECT_EQ(feed::cached_wallet_public_key(), std::nullopt) << "a saved key without an unlock signs nothing";
    wallet::cache_unlocked_keys(solana::SecretBytes::copy_of(std::string_view("not-a-real-secret")), key);
    EXPECT_EQ(feed::cached_wallet_public_key(), key);
    wallet::lock_wallet();
    EXPECT_EQ(feed::cached_wallet_public_key(), std::nullopt);

    feed::set_own_tx_detector(nullptr);
    feed::set_wallet_public_key_source(nullptr);
}

}  // namespace
}  // namespace vexarin::app
