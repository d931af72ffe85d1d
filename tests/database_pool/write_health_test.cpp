// Writing while the disk is full. The write connection's page limit stands in
// for the full disk: SQLite then refuses to grow the file with the very error
// of a full disk ("database or disk is full"). Feed trades that fail are held
// and written once space is back; standard error, the log and the page hear
// of the failing and of the recovery.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/metadata_jobs.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::database_pool::test {
namespace {

using namespace std::chrono_literals;
using Outcomes = std::vector<std::shared_ptr<core::test::Outcome<core::Status>>>;

// Every event the pool emits, as the page would get it.
class RecordingPage final : public shell::PageEventSink {
public:
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        std::lock_guard lock(mutex_);
        events_.push_back(core::Json::parse(*message));
    }
    std::vector<core::Json> named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<core::Json> out;
        for (const auto& e : events_) {
            if (e["event"] == name) out.push_back(e["payload"]);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<core::Json> events_;
};

class WriteHealthTest : public PoolTest {
protected:
    WriteHealthTest() { app_->event_hub()->add_page(page_); }

    void configure(PoolServices& services) const override {
        services.app_handle = [app = app_] { return app; };
        services.held_trades_bound = held_bound();
    }
    virtual std::size_t held_bound() const { return DEFAULT_HELD_TRADES_BOUND; }

    // The write connection may not grow the file any more / again.
    void fill_the_disk() {
        on_worker(Worker::write, [](database::Database& db) {
            const auto pages = db.connection().execAndGet("PRAGMA page_count").getInt64();
            db.connection().exec("PRAGMA max_page_count = " + std::to_string(pages));
        });
    }
    void free_space() {
        on_worker(Worker::write, [](database::Database& db) { db.connection().exec("PRAGMA max_page_count = 1073741823"); });
    }

    // `n` feed trades queued behind each other (so the worker groups them),
    // each awaited; the number whose insert failed.
    int write_trades(int first, int n) {
        Outcomes outcomes;
        Gate gate;
        EXPECT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
        gate.wait_entered();
        for (int i = first; i < first + n; ++i) {
            outcomes.push_back(core::test::spawn(
                io_, insert_raw_transaction(*pool_, feed_trade(fmt::format("sig{:05}", i), "MintA", now_ + i, 0.001))));
            io_.restart();
            io_.poll();
        }
        gate.open();
        int failed = 0;
        for (const auto& o : outcomes) {
            while (!o->finished()) {
                io_.restart();
                io_.run_one();
            }
            failed += (o->value && !*o->value) ? 1 : 0;
        }
        return failed;
    }

    std::shared_ptr<shell::AppHandle> app_ = std::make_shared<shell::AppHandle>(
        io_.get_executor(), std::make_shared<shell::EventHub>(io_.get_executor()), nullptr, nullptr);
    std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
    std::int64_t now_ = core::now_millis();
};

TEST_F(WriteHealthTest, TradesLostToAFullDiskAreHeldAndWrittenWhenSpaceComesBack) {
    constexpr int kTrades = 400;
    core::LogCapture log;
    ::testing::internal::CaptureStderr();
    fill_the_disk();
    const int failed = write_trades(0, kTrades);
    const std::string while_full = ::testing::internal::GetCapturedStderr();

    ASSERT_GT(failed, 0) << "the limit must refuse some trades for the test to mean anything";
    EXPECT_EQ(pool_->write_health().held(), static_cast<std::size_t>(failed));
    EXPECT_TRUE(pool_->write_health().failing());
    EXPECT_NE(while_full.find("🚨 [DB-WRITE] Database writes are failing"), std::string::npos) << while_full;
    EXPECT_NE(while_full.find("database or disk is full"), std::string::npos) << while_full;
    const auto errors = page_->named("database-write-error");
    ASSERT_FALSE(errors.empty());
    EXPECT_GE(errors.front()["failed"].get<int>(), 1);
    EXPECT_NE(errors.front()["message"].get<std::string>().find("database or disk is full"), std::string::npos);
    EXPECT_TRUE(page_->named("database-write-recovered").empty());

    // Space is back; the next write after the retry period takes the held trades along.
    free_space();
    clock_.advance(1s);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write_trades(kTrades, 1), 0);
    const std::string after = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), kTrades + 1) << "no trade is lost";
    EXPECT_EQ(pool_->write_health().held(), 0u);
    EXPECT_FALSE(pool_->write_health().failing());
    EXPECT_NE(after.find("✅ [DB-WRITE] Database writes work again after "), std::string::npos) << after;
    EXPECT_NE(after.find(fmt::format("{} held feed trades written, 0 dropped", failed)), std::string::npos) << after;
    const auto recovered = page_->named("database-write-recovered");
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0]["stored"], failed);
    EXPECT_EQ(recovered[0]["dropped"], 0);
    EXPECT_TRUE(log.contains("Database writes work again"));
}

// Not only feed trades: any write refused for want of space is counted and
// reported, once per write, and the first write that goes through again ends
// the spell even when no feed trade was held.
TEST_F(WriteHealthTest, EveryWriteLostToAFullDiskIsCountedAndAnyWriteEndsTheSpell) {
    const std::string big(64 * 1024, 'x');
    model::TokenMetadata metadata;
    metadata.mint = "MintFull";
    metadata.description = big;
    metadata.uri = "https://example.com/meta.json";
    struct Write {
        const char* name;
        std::function<core::Status()> run;
    };
    const std::vector<Write> writes{
        {"token metadata (an answer with its prefix)", [&] { return run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})); }},
        {"a custom configuration (an answer sent directly)",
         [&] { return run(save_custom_config(*pool_, "full", core::Json{{"text", big}})); }},
    };
    ::testing::internal::CaptureStderr();
    fill_the_disk();
    std::uint64_t expected = 0;
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        const core::Status st = w.run();
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().find("database or disk is full"), std::string::npos) << st.error();
        EXPECT_EQ(pool_->write_health().failed(), ++expected);
        EXPECT_TRUE(pool_->write_health().failing());
    }
    const std::string while_full = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(while_full.find("🚨 [DB-WRITE] Database writes are failing"), std::string::npos) << while_full;
    EXPECT_FALSE(page_->named("database-write-error").empty());

    free_space();
    EXPECT_TRUE(pool_->write_health().failing()) << "a request that changed no row proves nothing";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run(save_custom_config(*pool_, "small", core::Json{{"text", "ok"}})));
    const std::string after = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pool_->write_health().failing());
    EXPECT_NE(after.find("✅ [DB-WRITE] Database writes work again after 2 failed writes"), std::string::npos) << after;
    io_.restart();
    io_.poll();
    ASSERT_EQ(page_->named("database-write-recovered").size(), 1u);
}

class SmallHoldTest : public WriteHealthTest {
protected:
    std::size_t held_bound() const override { return 5; }
};

TEST_F(SmallHoldTest, AFullHoldDropsItsOldestTradeAndSaysSo) {
    core::LogCapture log;
    ::testing::internal::CaptureStderr();
    fill_the_disk();
    const int failed = write_trades(0, 400);
    ASSERT_GT(failed, 5);
    EXPECT_EQ(pool_->write_health().held(), 5u);
    free_space();
    clock_.advance(1s);
    EXPECT_EQ(write_trades(400, 1), 0);
    const std::string out = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 400 + 1 - (failed - 5));
    // The newest of the refused trades are the ones kept.
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature = 'sig00399'"), 1);
    EXPECT_TRUE(log.contains("5 feed trades are held: the oldest held trade is dropped for each new one"));
    EXPECT_NE(out.find("5 feed trades are held"), std::string::npos);
    const auto recovered = page_->named("database-write-recovered");
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0]["stored"], 5);
    EXPECT_EQ(recovered[0]["dropped"], failed - 5);
}

}  // namespace
}  // namespace vexarin::database_pool::test
