// The radar's step for a stored feed trade, on a seeded pool: what it writes
// where, what it leaves alone when the rebuild fails, and how each later
// failure is passed over.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "app/trade_wiring.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "trades/neighbour_fakes.hpp"
#include "trades/trade_neighbours.hpp"
#include "database_pool/seeded_pool.hpp"
#include "runtime/radar_phase.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "radar/token_update_seam.hpp"
#include "radar/transaction_processing.hpp"
#include "shell/event_hub.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

using model::LiveTokenData;
using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;

// A page whose connection breaks while an event is handed over.
class BrokenPage final : public shell::PageEventSink {
public:
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string>) override { throw std::runtime_error("window is gone"); }
};

LiveTokenData rebuilt_record(const std::string& mint) {
    LiveTokenData t;
    t.mint = mint;
    t.current_price = 0.0025;
    t.comprehensive_score = 64.5;
    t.transaction_count = 3;
    return t;
}

model::RawTransaction stored_trade(std::string signature, std::string mint) {
    model::RawTransaction t;
    t.signature = std::move(signature);
    t.mint = std::move(mint);
    return t;
}

class TransactionProcessingTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        if (HasFatalFailure()) return;
        runtime::radar_initialization_in_progress().store(false);
        app::state::set_db_pool_global(pool_);
        app::state::set_app_handle(app_.handle());
        trades::TradeNeighbours neighbours;
        neighbours.trading_cache = trading_;
        trades::set_trade_neighbours(std::move(neighbours));
        app::plug_open_trade_repricer();
    }
    void TearDown() override {
        runtime::radar_initialization_in_progress().store(false);
        radar::set_open_trade_repricer(nullptr);
        trades::set_trade_neighbours({});
        app::state::set_app_handle(nullptr);
        app::state::set_db_pool_global(nullptr);
        SeededPoolTest::TearDown();
    }

    // The running system's services, with the pool steps counted.
    TransactionProcessingServices counted() {
        auto s = production_transaction_processing_services(vexarin::testing::registry_runtime());
        auto price = s.update_cache_price;
        s.update_cache_price = [this, price](PoolPtr pool, std::string mint, double p) {
            ++price_calls_;
            return price(std::move(pool), std::move(mint), p);
        };
        auto score = s.update_transaction_scores;
        s.update_transaction_scores = [this, score](PoolPtr pool, std::vector<std::string> signatures, double v) {
            ++score_calls_;
            return score(std::move(pool), std::move(signatures), v);
        };
        // The running system writes a batch of steps' scores at once: each
        // step's scores count as one write.
        auto batch = s.update_transaction_score_batch;
        s.update_transaction_score_batch = [this, batch](PoolPtr pool, std::vector<StepScores> steps) {
            score_calls_ += static_cast<int>(steps.size());
            return batch(std::move(pool), std::move(steps));
        };
        return s;
    }

    // The step, then the pool writes it queued. On the system clock a token
    // announced by an earlier test waits out the rest of its interval first.
    core::Status process(model::RawTransaction t, TransactionProcessingServices s) {
        core::Status status = run(process_token_transaction(std::move(t), std::move(s)));
        settle();
        return status;
    }
    void settle() {
        while (steps_pending() > 0) {
            io_.restart();
            io_.run_one();
        }
    }

    std::vector<core::Json> updates() const {
        std::vector<core::Json> out;
        for (const auto& e : app_.named("individual-token-update")) out.push_back(e.payload);
        return out;
    }
    double stored_score(const std::string& signature) {
        SQLite::Statement q(side(), "SELECT comprehensive_score FROM raw_transactions WHERE signature = ?1");
        q.bind(1, signature);
        EXPECT_TRUE(q.executeStep());
        return q.getColumn(0).getDouble();
    }
    std::int64_t scored_rows() { return count("SELECT COUNT(*) FROM raw_transactions WHERE comprehensive_score IS NOT NULL"); }

    cache::test::CleanCache clean_cache_;
    cache::test::RecordingApp app_{io_.get_executor(), clock_};
    std::shared_ptr<trades::test::FakeTradingCache> trading_ =
        std::make_shared<trades::test::FakeTradingCache>();
    int price_calls_ = 0;
    int score_calls_ = 0;
};

TEST_F(TransactionProcessingTest, StoredTradeReachesCacheOpenTradesStoredScoreAndFrontEnd) {
    core::LogCapture logs;
    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());

    auto cached = cache::get_cached_token_mem("MintA");
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->mint, "MintA");
    EXPECT_EQ(cached->transaction_count, 3);
    ASSERT_GT(cached->current_price, 0.0);

    // The open trade of the mint is re-priced and queued for writing; the
    // other mint's open trade is left alone.
    auto figures = trading_->read_trade("t-open");
    ASSERT_TRUE(figures.has_value());
    EXPECT_DOUBLE_EQ(figures->current_price, cached->current_price);
    EXPECT_FALSE(trading_->read_trade("t-steps").has_value());
    const auto flushed = trading_->queue.drain();
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0].trade_id, "t-open");

    // Only the processed trade carries the new score.
    EXPECT_EQ(stored_score("a3"), cached->comprehensive_score);
    EXPECT_EQ(scored_rows(), 1);

    const auto sent = updates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("mint"), "MintA");
    EXPECT_EQ(sent[0].at("transaction_count"), 3);
    EXPECT_DOUBLE_EQ(sent[0].at("comprehensive_score").get<double>(), cached->comprehensive_score);
    EXPECT_FALSE(logs.contains("TX-PROCESSING"));
}

TEST_F(TransactionProcessingTest, BeforeTheTradeLayerIsPluggedInTheStepRepricesNothing) {
    // The radar may run before start-up plugs the trade layer's re-price in:
    // the step still caches, scores and announces the token.
    radar::set_open_trade_repricer(nullptr);
    core::LogCapture logs;
    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());

    EXPECT_EQ(price_calls_, 1);
    EXPECT_EQ(trading_->size(), 0u);
    EXPECT_EQ(trading_->queue.size(), 0u);
    EXPECT_TRUE(cache::get_cached_token_mem("MintA").has_value());
    EXPECT_EQ(scored_rows(), 1);
    EXPECT_EQ(updates().size(), 1u);
    EXPECT_FALSE(logs.contains("TX-PROCESSING"));
}

TEST_F(TransactionProcessingTest, FailedRebuildReturnsItsTextAndChangesNothing) {
    // A record from an earlier round that must survive.
    auto earlier = rebuilt_record("MintNoRowXYZ");
    earlier.comprehensive_score = 11.0;
    cache::insert_cached_token_mem("MintNoRowXYZ", earlier);
    core::LogCapture logs;

    // A mint without a metadata row cannot be rebuilt.
    const auto status = process(stored_trade("a1", "MintNoRowXYZ"), counted());

    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Token metadata not found");
    EXPECT_EQ(cache::get_cached_token_mem("MintNoRowXYZ"), earlier);
    EXPECT_EQ(price_calls_, 0);
    EXPECT_EQ(score_calls_, 0);
    EXPECT_TRUE(trading_->size() == 0 && trading_->queue.size() == 0);
    EXPECT_EQ(scored_rows(), 0);
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(logs.contains("❌ [TX-PROCESSING] Failed to recalculate token MintNoRo: Token metadata not found"));
}

TEST_F(TransactionProcessingTest, WithoutPoolTheCacheAndFrontEndStillHearOfTheToken) {
    auto s = counted();
    s.rebuild = [](std::string mint) -> core::Task<core::Result<LiveTokenData>> { co_return rebuilt_record(mint); };
    s.pool = [] { return PoolPtr(); };

    ASSERT_TRUE(process(stored_trade("a3", "MintA"), s).ok());

    EXPECT_EQ(cache::get_cached_token_mem("MintA"), rebuilt_record("MintA"));
    EXPECT_EQ(price_calls_, 0);
    EXPECT_EQ(score_calls_, 0);
    EXPECT_TRUE(trading_->size() == 0 && trading_->queue.size() == 0);
    EXPECT_EQ(scored_rows(), 0);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].at("comprehensive_score"), 64.5);
}

TEST_F(TransactionProcessingTest, WithoutApplicationHandleTheDatabaseIsStillWritten) {
    auto s = counted();
    s.app = [] { return std::shared_ptr<shell::AppHandle>(); };

    ASSERT_TRUE(process(stored_trade("a3", "MintA"), s).ok());

    EXPECT_TRUE(cache::get_cached_token_mem("MintA").has_value());
    EXPECT_EQ(scored_rows(), 1);
    EXPECT_TRUE(trading_->read_trade("t-open").has_value());
    EXPECT_TRUE(app_.events().empty());
}

// Each later step fails in turn; every step after it still runs, the step's
// warning names the first 8 characters (or all of a shorter text), and the
// result is success.
struct LaterFailureCase {
    const char* name;
    const char* mint;
    const char* signature;
    bool price_fails;
    bool score_fails;
    bool emit_fails;
    const char* warning;
};

TEST_F(TransactionProcessingTest, LaterFailuresAreLoggedAndPassedOver) {
    const LaterFailureCase cases[] = {
        {"price refresh", "MintLongName1", "SigLong123", true, false, false,
         "❌ [TX-PROCESSING] Failed to update cache price for token MintLong: price boom"},
        {"score write", "MintLongName2", "SigLong123", false, true, false,
         "⚠️ [TX-PROCESSING] Failed to update transaction score for signature SigLong1: score boom"},
        {"score write, short signature", "MintLongName3", "s1", false, true, false,
         "⚠️ [TX-PROCESSING] Failed to update transaction score for signature s1: score boom"},
        {"event", "MintLongName4", "SigLong123", false, false, true,
         "⚠️ [TX-PROCESSING] Failed to emit token update for MintLong: Failed to emit individual token update: "
         "window is gone"},
        {"event, short mint", "Mnt", "SigLong123", false, false, true,
         "⚠️ [TX-PROCESSING] Failed to emit token update for Mnt: Failed to emit individual token update: "
         "window is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache::test::RecordingApp app{io_.get_executor(), clock_};
        std::shared_ptr<BrokenPage> broken;
        if (c.emit_fails) {
            broken = std::make_shared<BrokenPage>();
            app.handle()->event_hub()->add_page(broken);
        }
        std::vector<std::string> steps;
        TransactionProcessingServices s;
        s.rebuild = [](std::string mint) -> core::Task<core::Result<LiveTokenData>> { co_return rebuilt_record(mint); };
        s.pool = [this] { return pool_; };
        s.update_cache_price = [&steps, &c](PoolPtr, std::string mint, double price) -> core::Task<core::Status> {
            steps.push_back("price " + mint + " " + std::to_string(price));
            co_return c.price_fails ? core::Status::failure("price boom") : core::Status::success();
        };
        s.update_transaction_scores = [&steps, &c](PoolPtr, std::vector<std::string> signatures,
                                                   double score) -> core::Task<std::vector<core::Status>> {
            for (const auto& signature : signatures) steps.push_back("score " + signature + " " + std::to_string(score));
            co_return std::vector<core::Status>(signatures.size(), c.score_fails ? core::Status::failure("score boom")
                                                                                 : core::Status::success());
        };
        s.app = [&app] { return app.handle(); };
        core::LogCapture logs;

        const auto status = process(stored_trade(c.signature, c.mint), s);

        EXPECT_TRUE(status.ok());
        EXPECT_EQ(steps, (std::vector<std::string>{"price " + std::string(c.mint) + " 0.002500",
                                                   "score " + std::string(c.signature) + " 64.500000"}));
        EXPECT_TRUE(cache::get_cached_token_mem(c.mint).has_value());
        if (!c.emit_fails) {
            EXPECT_EQ(app.named("individual-token-update").size(), 1u);
        }
        EXPECT_TRUE(logs.contains(c.warning));
        int warnings = 0;
        for (const auto& r : logs.records()) {
            if (r.message.find("[TX-PROCESSING]") != std::string::npos) {
                ++warnings;
                EXPECT_EQ(r.level, core::LogLevel::Warn);
                EXPECT_EQ(r.target, "vexarin::radar");
            }
        }
        EXPECT_EQ(warnings, 1);
    }
}

TEST_F(TransactionProcessingTest, ClosedWriteQueueIsLoggedAndTheEventStillGoesOut) {
    pool_->stop_write_worker_for_testing();
    core::LogCapture logs;

    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());

    EXPECT_TRUE(
        logs.contains("⚠️ [TX-PROCESSING] Failed to update transaction score for signature a3: Database pool disconnected"));
    EXPECT_EQ(updates().size(), 1u);
}

TEST_F(TransactionProcessingTest, TheAnnouncementDoesNotWaitForTheQueuedWrites) {
    // The writer is busy: the score write queues behind it.
    database_pool::test::Gate gate;
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::write, gate.hold()));
    gate.wait_entered();

    ASSERT_TRUE(run(process_token_transaction(stored_trade("a3", "MintA"), counted())).ok());

    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(scored_rows(), 0);
    EXPECT_GT(steps_pending(), 0u);

    gate.open();
    settle();
    auto cached = cache::get_cached_token_mem("MintA");
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(stored_score("a3"), cached->comprehensive_score);
    EXPECT_TRUE(trading_->read_trade("t-open").has_value());
}

// The writes start after the step, as a handler of their own: when the step's
// executor goes away before that handler runs, they are dropped, not left
// pending for good (nothing else would start the token's writes again).
TEST_F(TransactionProcessingTest, WritesDroppedWithTheirExecutorLeaveNothingPending) {
    auto gone = std::make_unique<asio::io_context>();
    auto s = counted();
    s.rebuild = [io = gone.get()](std::string mint) -> core::Task<core::Result<LiveTokenData>> {
        io->stop();  // the step still finishes; nothing queued after it runs
        co_return rebuilt_record(mint);
    };
    s.app = [] { return std::shared_ptr<shell::AppHandle>(); };
    auto step = hand_over_token_transaction(stored_trade("a3", "MintA"), s);
    ASSERT_TRUE(step.has_value());
    asio::co_spawn(*gone, std::move(*step), asio::detached);
    gone->run();
    ASSERT_GT(steps_pending(), 0u);  // the writes' start waits in the stopped executor

    gone.reset();
    EXPECT_EQ(steps_pending(), 0u);
    EXPECT_EQ(score_calls_, 0);

    // The token's next step writes as usual.
    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());
    EXPECT_EQ(score_calls_, 1);
    EXPECT_EQ(scored_rows(), 1);
}

// A busy token on a virtual clock: the first trade after a quiet spell is
// announced at once; trades within the interval of an announcement wait for
// its end and are covered together by one rebuild; the last state of a burst
// always goes out; another token is not held back by it.
TEST_F(TransactionProcessingTest, BusyTokenIsAnnouncedAtMostOncePerInterval) {
    // Tokens of their own each run: the steps' table outlives a test in its
    // process (--gtest_repeat), and it remembers when a token was announced.
    static int runs = 0;
    const std::string hot = "MintHotPaced" + std::to_string(runs);
    const std::string cold = "MintColdPaced" + std::to_string(runs++);
    core::VirtualClock clock;
    std::vector<std::string> rebuilt;
    std::vector<std::string> scored;
    TransactionProcessingServices s;
    s.rebuild = [&rebuilt](std::string mint) -> core::Task<core::Result<LiveTokenData>> {
        rebuilt.push_back(mint);
        co_return rebuilt_record(mint);
    };
    s.pool = [this] { return pool_; };
    s.update_transaction_scores = [&scored](PoolPtr, std::vector<std::string> signatures,
                                            double) -> core::Task<std::vector<core::Status>> {
        std::string covered;
        for (const auto& signature : signatures) covered += (covered.empty() ? "" : ",") + signature;
        scored.push_back(covered);
        co_return std::vector<core::Status>(signatures.size(), core::Status::success());
    };
    s.app = [this] { return app_.handle(); };
    s.clock = &clock;
    auto shared = std::make_shared<const TransactionProcessingServices>(std::move(s));
    const auto hot_updates = [this, &hot] {
        std::size_t n = 0;
        for (const auto& u : updates()) n += u.at("mint") == hot ? 1 : 0;
        return n;
    };
    const auto hand_over = [&](const char* signature, const std::string& mint) {
        if (auto step = hand_over_token_transaction(stored_trade(signature, mint), shared)) {
            asio::co_spawn(io_, std::move(*step), asio::detached);
        }
        core::VirtualClock::run_ready(io_);
    };
    // The interval in fifths.
    const auto fifth = std::chrono::duration_cast<std::chrono::microseconds>(TOKEN_ANNOUNCE_INTERVAL) / 5;

    hand_over("h1", hot);  // after a quiet spell: at once
    EXPECT_EQ(hot_updates(), 1u);
    clock.advance(fifth);
    hand_over("h2", hot);
    hand_over("h3", hot);
    hand_over("c1", cold);  // another token goes out at once
    EXPECT_EQ(hot_updates(), 1u);
    EXPECT_EQ(updates().size(), 2u);
    clock.advance(3 * fifth);
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(hot_updates(), 1u);  // four fifths after the announcement
    clock.advance(fifth);
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(hot_updates(), 2u);  // the interval is over: h2 and h3 in one rebuild

    clock.advance(2 * fifth);
    hand_over("h4", hot);  // two fifths after: waits the other three
    EXPECT_EQ(hot_updates(), 2u);
    clock.advance(3 * fifth);
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(hot_updates(), 3u);  // the burst's last state is announced

    clock.advance(TOKEN_ANNOUNCE_INTERVAL);
    hand_over("h5", hot);  // quiet again: at once
    EXPECT_EQ(hot_updates(), 4u);
    settle();

    EXPECT_EQ(rebuilt, (std::vector<std::string>{hot, cold, hot, hot, hot}));
    EXPECT_EQ(scored, (std::vector<std::string>{"h1", "c1", "h2,h3", "h4", "h5"}));
    EXPECT_EQ(steps_pending(), 0u);
}

// The steps that queue their writes while the writer waits for the pool go
// out as one batch: one call for all their scores, each step's trades with
// its own score, rather than one request and one wake-up each.
TEST_F(TransactionProcessingTest, StepsQueuedWhileTheWriterWaitsShareOneBatch) {
    database_pool::test::Gate gate;
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::write, gate.hold()));
    gate.wait_entered();
    auto s = production_transaction_processing_services(vexarin::testing::registry_runtime());
    s.rebuild = [](std::string mint) -> core::Task<core::Result<LiveTokenData>> {
        auto record = rebuilt_record(mint);
        record.comprehensive_score = mint == "MintA" ? 10.0 : 20.0;
        co_return record;
    };
    std::vector<std::size_t> batches;
    auto batch = s.update_transaction_score_batch;
    s.update_transaction_score_batch = [&batches, batch](PoolPtr pool, std::vector<StepScores> steps) {
        batches.push_back(steps.size());
        return batch(std::move(pool), std::move(steps));
    };
    auto shared = std::make_shared<const TransactionProcessingServices>(std::move(s));

    for (const auto& [signature, mint] : {std::pair{"a3", "MintA"}, {"b1", "MintB"}, {"a1", "MintA"}}) {
        auto step = hand_over_token_transaction(stored_trade(signature, mint), shared);
        ASSERT_TRUE(step.has_value());
        ASSERT_TRUE(run(std::move(*step)).ok());
    }
    // The writer starts after the first step ended (deferred on the same
    // executor): let it take what is queued before looking.
    for (int turns = 0; turns < 1000 && batches.empty(); ++turns) {
        io_.restart();
        io_.run_one_for(std::chrono::seconds(10));
    }
    EXPECT_EQ(batches, (std::vector<std::size_t>{1}));  // MintA's, waiting for the held writer
    gate.open();
    settle();

    EXPECT_EQ(batches, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(stored_score("a3"), 10.0);
    EXPECT_EQ(stored_score("b1"), 20.0);
    EXPECT_EQ(stored_score("a1"), 10.0);
}

TEST_F(TransactionProcessingTest, SignatureWithoutStoredRowChangesNothingAndLogsNothing) {
    core::LogCapture logs;

    ASSERT_TRUE(process(stored_trade("NoSuchSignature", "MintA"), counted()).ok());

    EXPECT_EQ(score_calls_, 1);
    EXPECT_EQ(scored_rows(), 0);
    EXPECT_FALSE(logs.contains("TX-PROCESSING"));
    EXPECT_EQ(updates().size(), 1u);
}

// The native side hears of every rebuilt token in-process (never through the
// event, which pages can emit too), and only outside the initialisation.
TEST_F(TransactionProcessingTest, TheRegisteredListenerHearsOfEveryAnnouncedRebuild) {
    struct Recording final : TokenUpdateListener {
        bool wants = true;
        std::vector<model::LiveTokenData> heard;
        bool wants_updates() const override { return wants; }
        void token_updated(model::LiveTokenData token) override { heard.push_back(std::move(token)); }
    };
    auto listener = std::make_shared<Recording>();
    set_token_update_listener(listener);

    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());
    ASSERT_EQ(listener->heard.size(), 1u);
    EXPECT_EQ(listener->heard[0], *cache::get_cached_token_mem("MintA"));

    runtime::radar_initialization_in_progress().store(true);
    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());
    runtime::radar_initialization_in_progress().store(false);
    EXPECT_EQ(listener->heard.size(), 1u);

    listener->wants = false;  // nobody listens behind it
    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());
    EXPECT_EQ(listener->heard.size(), 1u);
    set_token_update_listener(nullptr);
}

// A sell engine that starts while a rebuild is announced subscribes, then
// reads the cache: the listener is told only once the cache holds what it is
// told, so an update that comes before the subscription is in that read.
TEST_F(TransactionProcessingTest, TheListenerIsToldOnlyOnceTheCacheHoldsTheRebuild) {
    struct CacheAtCall final : TokenUpdateListener {
        std::vector<model::LiveTokenData> heard;
        std::vector<std::optional<model::LiveTokenData>> cached;
        bool wants_updates() const override { return true; }
        void token_updated(model::LiveTokenData token) override {
            cached.push_back(cache::get_cached_token_mem(token.mint));
            heard.push_back(std::move(token));
        }
    };
    auto listener = std::make_shared<CacheAtCall>();
    set_token_update_listener(listener);
    LiveTokenData stale;
    stale.mint = "MintA";
    stale.current_price = 12345.0;
    cache::insert_cached_token_mem("MintA", stale);

    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());
    set_token_update_listener(nullptr);
    ASSERT_EQ(listener->heard.size(), 1u);
    EXPECT_NE(listener->heard[0].current_price, 12345.0);
    ASSERT_TRUE(listener->cached[0].has_value());
    EXPECT_EQ(*listener->cached[0], listener->heard[0]);
}

TEST_F(TransactionProcessingTest, WhileTheRadarInitialisesOnlyTheEventIsHeldBack) {
    runtime::radar_initialization_in_progress().store(true);

    ASSERT_TRUE(process(stored_trade("a3", "MintA"), counted()).ok());

    EXPECT_TRUE(cache::get_cached_token_mem("MintA").has_value());
    EXPECT_EQ(scored_rows(), 1);
    EXPECT_TRUE(trading_->read_trade("t-open").has_value());
    EXPECT_TRUE(app_.events().empty());
}

}  // namespace
}  // namespace vexarin::radar
