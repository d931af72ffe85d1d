// The pool's cached answers of token metadata, global settings and custom
// configurations: answered without a round trip once read, forgotten by
// every write that can change them (and only by those), and never kept from
// a read that raced a write.

#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_caches.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "database/token_metadata_store.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/metadata_jobs.hpp"
#include "services/cleanup_jobs.hpp"
#include "trades/clear_jobs.hpp"
#include "trades/close_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

TEST(ReadCachesTest, AnAnswerReadAcrossAWriteIsNotKept) {
    ReadCaches caches;
    model::TokenMetadata m;
    m.mint = "MintA";

    // Read started, then a write of the mint began: refused, during and after.
    const auto before_write = caches.generation();
    caches.begin_write(CacheScope{.mints = {"MintA"}});
    caches.keep_metadata("MintA", m, before_write);
    const auto during_write = caches.generation();
    caches.keep_metadata("MintA", m, during_write);
    caches.end_write();
    caches.keep_metadata("MintA", m, before_write);
    caches.keep_metadata("MintA", m, during_write);
    EXPECT_FALSE(caches.metadata("MintA"));

    // A read after the write is kept, "no row" included.
    caches.keep_metadata("MintA", m, caches.generation());
    caches.keep_metadata("MintB", std::nullopt, caches.generation());
    ASSERT_TRUE(caches.metadata("MintA"));
    ASSERT_TRUE(caches.metadata("MintB"));
    EXPECT_FALSE(*caches.metadata("MintB"));

    // A write names one mint: the other stays.
    caches.begin_write(CacheScope{.mints = {"MintB"}});
    caches.end_write();
    EXPECT_TRUE(caches.metadata("MintA"));
    EXPECT_FALSE(caches.metadata("MintB"));

    caches.disable();
    caches.keep_global_config(std::nullopt, caches.generation());
    EXPECT_FALSE(caches.metadata("MintA"));
    EXPECT_FALSE(caches.global_config());
}

// A metadata answer read across a write is refused only when the write can
// change its row: writes of other tokens' rows or of settings let it be kept
// (a busy feed writes some token's row all the time).
TEST(ReadCachesTest, OnlyWritesThatCanChangeTheRowRefuseAMetadataAnswer) {
    struct Case {
        const char* name;
        CacheScope scope;
        bool kept;
    };
    const Case cases[] = {
        {"another mint", CacheScope{.mints = {"MintB"}}, true},
        {"settings", CacheScope{.global_config = true, .custom_key = "macd"}, true},
        {"the same mint", CacheScope{.mints = {"MintB", "MintA"}}, false},
        {"all metadata", CacheScope{.all_metadata = true}, false},
        {"everything", CacheScope::all(), false},
    };
    model::TokenMetadata m;
    m.mint = "MintA";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadCaches caches;
        // Read before the write and kept during it or after it.
        const auto before = caches.generation();
        caches.begin_write(c.scope);
        caches.keep_metadata("MintA", m, before);
        EXPECT_EQ(caches.metadata("MintA").has_value(), c.kept);
        const auto during = caches.generation();
        caches.end_write();
        caches.keep_metadata("MintA", m, during);
        EXPECT_EQ(caches.metadata("MintA").has_value(), c.kept);
        // Every answer read after the write is kept.
        caches.keep_metadata("MintA", m, caches.generation());
        EXPECT_TRUE(caches.metadata("MintA"));
    }
}

// The rows of a bulk read are kept by the same rule, each by its own mint's
// writes; they fill only the room under the bound.
TEST(ReadCachesTest, BulkMetadataRowsAreKeptByTheLookupRule) {
    auto row = [](const char* mint) {
        model::TokenMetadata m;
        m.mint = mint;
        return m;
    };
    const std::vector<model::TokenMetadata> rows{row("MintA"), row("MintB")};
    struct Case {
        const char* name;
        CacheScope scope;
        bool a_kept;
        bool b_kept;
    };
    const Case cases[] = {
        {"no write", CacheScope{}, true, true},
        {"one mint", CacheScope{.mints = {"MintB"}}, true, false},
        {"settings", CacheScope{.global_config = true}, true, true},
        {"all metadata", CacheScope{.all_metadata = true}, false, false},
        {"everything", CacheScope::all(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadCaches caches;
        const auto before = caches.generation();
        if (!c.scope.empty()) {
            caches.begin_write(c.scope);
            caches.end_write();
        }
        caches.keep_metadata_rows(rows, before);
        EXPECT_EQ(caches.metadata("MintA").has_value(), c.a_kept);
        EXPECT_EQ(caches.metadata("MintB").has_value(), c.b_kept);
        if (c.a_kept) {
            EXPECT_EQ(*caches.metadata("MintA"), std::optional(rows[0]));
        }
    }

    // At the bound: rows already kept are refreshed, new ones are not added.
    ReadCaches full;
    for (std::size_t i = 0; i < METADATA_CACHE_BOUND; ++i) {
        full.keep_metadata("Kept" + std::to_string(i), std::nullopt, full.generation());
    }
    auto refreshed = row("Kept7");
    refreshed.name = "fresh";
    full.keep_metadata_rows({refreshed, row("New")}, full.generation());
    EXPECT_EQ(full.kept(), METADATA_CACHE_BOUND);
    EXPECT_EQ(*full.metadata("Kept7"), std::optional(refreshed));
    EXPECT_FALSE(full.metadata("New"));
}

class ReadCachesPoolTest : public SeededPoolTest {
public:
    using SeededPoolTest::on_worker;
    using SeededPoolTest::pool_;
    using SeededPoolTest::run;

    // What the three cached reads answer now, through the typed operations.
    std::string metadata_name(const std::string& mint) {
        auto m = run(get_token_metadata(*pool_, mint));
        if (!m) return "error: " + m.error();
        if (!*m) return "none";
        return (*m)->name.value_or("-") + "/" + ((*m)->decimals ? std::to_string(*(*m)->decimals) : "?");
    }
    std::string timeframe() {
        auto g = run(get_global_trading_config(*pool_));
        if (!g) return "error: " + g.error();
        return *g ? std::to_string((*g)->timeframe_seconds) : "none";
    }
    std::string macd() {
        auto c = run(get_custom_config(*pool_, "macd"));
        if (!c) return "error: " + c.error();
        return *c ? core::dump_json(**c) : "none";
    }
    std::string observed() { return metadata_name("MintA") + " | " + metadata_name("MintZ") + " | " + timeframe() + " | " + macd(); }

    template <Job J>
    void write(J job) {
        auto done = ask(std::move(job));
        ASSERT_TRUE(done) << done.error();
    }
};

TEST_F(ReadCachesPoolTest, AKeptAnswerNeedsNoRoundTrip) {
    const std::string first = observed();
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::read, gate.hold()));
    gate.wait_entered();
    // The read worker is held: only kept answers can come back.
    EXPECT_EQ(observed(), first);
    gate.open();
}

struct Writer {
    const char* name;
    std::function<void(ReadCachesPoolTest&)> write;
    // What observed() shows afterwards.
    const char* after;
};

class ReadCachesWriterTest : public ReadCachesPoolTest, public ::testing::WithParamInterface<Writer> {};

TEST_P(ReadCachesWriterTest, TheNextReadShowsTheWrite) {
    ASSERT_EQ(observed(), "Name of MintA/? | Name of MintZ/? | 1 | {\"fast\":12,\"slow\":26}");
    GetParam().write(*this);
    EXPECT_EQ(observed(), GetParam().after);
}

model::TokenMetadata renamed(std::string mint) {
    auto m = token(std::move(mint), core::now_millis());
    m.name = "Renamed";
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ReadCachesWriterTest,
    ::testing::Values(
        Writer{"InsertTokenMetadata",
               [](auto& t) { t.write(feed::jobs::InsertTokenMetadata{renamed("MintA")}); },
               "Renamed/? | Name of MintZ/? | 1 | {\"fast\":12,\"slow\":26}"},
        Writer{"InsertTokenMetadata_other_token",
               [](auto& t) { t.write(feed::jobs::InsertTokenMetadata{renamed("MintZ")}); },
               "Name of MintA/? | Renamed/? | 1 | {\"fast\":12,\"slow\":26}"},
        Writer{"DeleteTokenCompletely",
               [](auto& t) { ASSERT_TRUE(t.run(t.pool_->request(DeleteTokenCompletely{"MintZ"}))); },
               "Name of MintA/? | none | 1 | {\"fast\":12,\"slow\":26}"},
        Writer{"CleanupTokensByMintList",
               [](auto& t) { ASSERT_TRUE(t.run(t.pool_->request(services::jobs::CleanupTokensByMintList{{"MintZ"}}))); },
               "Name of MintA/? | none | 1 | {\"fast\":12,\"slow\":26}"},
        Writer{"ClearAllData",
               [](auto& t) { t.write(trades::jobs::ClearAllData{}); },
               "none | none | 1 | {\"fast\":12,\"slow\":26}"},
        Writer{"SaveGlobalTradingConfig",
               [](auto& t) {
                   model::GlobalTradingConfig g;
                   g.timeframe_seconds = 60;
                   ASSERT_TRUE(t.run(t.pool_->request(SaveGlobalTradingConfig{g})));
               },
               "Name of MintA/? | Name of MintZ/? | 60 | {\"fast\":12,\"slow\":26}"},
        Writer{"SaveCustomConfig",
               [](auto& t) {
                   t.write(SaveCustomConfig{"macd", core::Json{{"fast", 3}}});
               },
               "Name of MintA/? | Name of MintZ/? | 1 | {\"fast\":3}"},
        Writer{"FreeSql",
               [](auto& t) {
                   ASSERT_TRUE(t.run(t.pool_->request(ExecuteCustomQuery{"UPDATE tokens_metadata SET name = 'Freely' WHERE mint = 'MintA'"})));
               },
               "Freely/? | Name of MintZ/? | 1 | {\"fast\":12,\"slow\":26}"},
        Writer{"BoxedWrite",
               [](auto& t) {
                   ASSERT_TRUE(t.run(update_config(*t.pool_, "unrelated", "1")));
                   t.on_worker(Worker::write, [](database::Database& db) {
                       db.connection().exec("UPDATE global_trading_config SET timeframe_seconds = 15");
                       db.connection().exec("UPDATE custom_configs SET config = '{}' WHERE key = 'macd'");
                   });
               },
               "Name of MintA/? | Name of MintZ/? | 15 | {}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadCachesPoolTest, WritesOfTradesAndFeedTradesKeepTheCachedAnswers) {
    const std::string before = observed();
    const auto kept = pool_->read_caches().kept();
    ASSERT_EQ(kept, 4u);
    ASSERT_TRUE(run(insert_raw_transaction(*pool_, feed_trade("new", "MintA", core::now_millis(), 0.004))));
    ASSERT_TRUE(run(pool_->request(UpdateTransactionScore{"new", 42.0})));
    write(trades::jobs::CloseTradeById{"t-open", 0.002, core::now_millis()});
    EXPECT_EQ(pool_->read_caches().kept(), kept);
    EXPECT_EQ(observed(), before);
}

// The whole-table read (the cache load's) leaves every row it read kept: the
// lookups after it need no round trip and answer what a lookup reads.
TEST_F(ReadCachesPoolTest, TheBulkMetadataReadFillsTheCachedAnswers) {
    auto all = run(pool_->request(GetAllTokenMetadata{}));
    ASSERT_TRUE(all) << all.error();
    ASSERT_GE(all->size(), 2u);
    {
        Gate gate;
        ASSERT_TRUE(run_on_worker(*pool_, Worker::read, gate.hold()));
        gate.wait_entered();
        for (const auto& row : *all) {
            auto kept = run(get_token_metadata(*pool_, row.mint));
            ASSERT_TRUE(kept) << kept.error();
            EXPECT_EQ(*kept, std::optional(row)) << row.mint;
        }
        gate.open();
    }
    for (const auto& row : *all) {
        core::Result<std::optional<model::TokenMetadata>> direct = core::make_error("not read");
        on_worker(Worker::read, [&](database::Database& db) { direct = database::get_token_metadata(db, row.mint); });
        ASSERT_TRUE(direct) << direct.error();
        EXPECT_EQ(*direct, std::optional(row)) << row.mint;
    }
}

TEST_F(ReadCachesPoolTest, AClosedPoolAnswersNothingFromMemory) {
    ASSERT_EQ(timeframe(), "1");
    pool_->close();
    EXPECT_EQ(timeframe(), "error: Database pool disconnected");
}

}  // namespace
}  // namespace vexarin::database_pool::test
