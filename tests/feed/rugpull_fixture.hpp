// Shared by the rug-pull suites: a pool on a temporary main database (from
// the pool suites' fixture), an archive file beside it with a counting clock,
// an application handle whose "rug-pull-detected" events the test reads, a
// record of the mints dropped from the token cache, and helpers that seed
// collapsed tokens.
//
// Seeded trade times are relative to the wall clock (the store's peak-age and
// developer-sale queries read it), with margins of minutes on either side of
// every bound.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/wall_clock.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database/rugpull_archive.hpp"
#include "feed/rugpull_detector.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::feed::test {

using database_pool::test::feed_trade;
using database_pool::test::kMinute;
using database_pool::test::put_trade;

inline constexpr std::int64_t kDetectedAt = 1'700'000'000'000;
inline constexpr std::int64_t kSecond = 1000;

// An archive that passes every call on to the real one, except where the
// test scripts a failure or slips something in just before the detection row
// is written (the last write before the removal).
class ScriptedArchive final : public database::RugPullArchive {
public:
    enum class Fail { none, metadata, transactions, short_count, detection };

    explicit ScriptedArchive(std::shared_ptr<database::RugPullArchive> real) : real_(std::move(real)) {}

    Fail fail = Fail::none;
    std::function<void()> before_detection;

    core::Task<core::Status> archive_token_metadata(model::TokenMetadata metadata) override {
        if (fail == Fail::metadata) co_return core::Status::failure("injected metadata fault");
        auto task = real_->archive_token_metadata(std::move(metadata));
        co_return co_await std::move(task);
    }
    core::Task<core::Result<std::uint64_t>> archive_all_token_transactions(
        std::vector<model::RawTransaction> transactions) override {
        if (fail == Fail::transactions) co_return core::Error{"injected transactions fault"};
        if (fail == Fail::short_count && !transactions.empty()) transactions.pop_back();
        auto task = real_->archive_all_token_transactions(std::move(transactions));
        co_return co_await std::move(task);
    }
    core::Task<core::Result<std::int64_t>> insert_rug_pull_detection(database::ArchivedDetection detection) override {
        if (before_detection) before_detection();
        if (fail == Fail::detection) co_return core::Error{"injected detection fault"};
        auto task = real_->insert_rug_pull_detection(std::move(detection));
        co_return co_await std::move(task);
    }

private:
    std::shared_ptr<database::RugPullArchive> real_;
};

// An archive getter's answer, as a task built outside any lambda.
inline core::Task<std::shared_ptr<database::RugPullArchive>> hand_over(std::shared_ptr<database::RugPullArchive> archive) {
    co_return archive;
}

class RugPullTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        auto store = database::Database::open(file());
        ASSERT_TRUE(store) << store.error();
        store_.emplace(std::move(*store));

        auto archive = database::RugPullsDatabase::open_at(archive_file(), [this] { return ++archive_clock_; });
        ASSERT_TRUE(archive) << archive.error();
        archive_ = *archive;
        scripted_ = std::make_shared<ScriptedArchive>(archive_);
        archive_side_.emplace(archive_file().string(), SQLite::OPEN_READWRITE);

        handle_ = std::make_shared<shell::AppHandle>(
            io_.get_executor(), std::make_shared<shell::EventHub>(io_.get_executor()), nullptr, nullptr);
        handle_->listen("rug-pull-detected",
                        [this](const core::Json& payload) { events_.push_back(payload); });
        now_ = core::now_millis();
    }

    void TearDown() override {
        archive_side_.reset();
        store_.reset();
        PoolTest::TearDown();
    }

    std::filesystem::path archive_file() const { return home_.path() / "archive" / "rugpulls.db"; }

    // The detector wired to this fixture; `archive` null leaves it without one.
    RugPullDetectorServices detector_services(std::shared_ptr<database::RugPullArchive> archive) {
        RugPullDetectorServices s;
        s.runtime.pool = [pool = pool_] { return pool; };
        s.runtime.app_handle = [handle = handle_] { return handle; };
        if (archive) s.archive = [archive] { return hand_over(archive); };
        s.invalidate_cached_token = [this](const std::string& mint) { invalidated_.push_back(mint); };
        s.runtime.now_millis = [] { return kDetectedAt; };
        return s;
    }
    RugPullDetectorServices detector_services() { return detector_services(scripted_); }

    void add_token(const model::TokenMetadata& token) {
        auto st = database::insert_token_metadata(*store_, token);
        ASSERT_TRUE(st) << st.error();
    }
    void add_trade(const model::RawTransaction& trade) {
        auto st = database::insert_raw_transaction(*store_, trade);
        ASSERT_TRUE(st) << st.error();
    }

    static model::TokenMetadata token_row(const std::string& mint, std::optional<std::string> dev = std::nullopt) {
        model::TokenMetadata m;
        m.mint = mint;
        m.name = "Name " + mint;
        m.symbol = "S" + mint.substr(0, 3);
        m.image = "https://example.invalid/" + mint + ".png";
        m.description = "about " + mint;
        m.created_on = "https://pump.fun";
        m.twitter = "https://x.com/" + mint;
        m.telegram = "https://t.me/" + mint;
        m.website = "https://" + mint + ".example";
        m.uri = "https://example.invalid/" + mint + ".json";
        m.fetched_at = 1'700'000'000;
        m.total_supply = 1e9;
        m.initial_price = 2.8e-8;
        m.dev_address = std::move(dev);
        return m;
    }

    // A token whose highest trade (price `max`) was `peak_minutes` ago and
    // whose newest trade, ten seconds ago, is at `current`; two trades under
    // the signatures "<mint>-peak" and "<mint>-last".
    void add_collapse(const std::string& mint, double current, std::int64_t peak_minutes, double max = 1.0,
                      std::optional<std::string> dev = std::nullopt) {
        add_token(token_row(mint, std::move(dev)));
        add_trade(feed_trade(mint + "-peak", mint, now_ - peak_minutes * kMinute, max));
        add_trade(feed_trade(mint + "-last", mint, now_ - 10 * kSecond, current, "sell"));
    }

    // A sale by the developer `minutes_ago`, at a price between the two above.
    void add_dev_trade(const std::string& mint, const std::string& dev, std::int64_t minutes_ago,
                       const std::string& side = "sell") {
        add_trade(feed_trade(mint + "-dev", mint, now_ - minutes_ago * kMinute, 0.5, side, dev));
    }

    // Events delivered since the last call.
    std::vector<core::Json> take_events() {
        io_.restart();
        io_.poll();
        return std::exchange(events_, {});
    }

    std::int64_t main_rows(const std::string& mint) {
        SQLite::Statement q(side(),
                            "SELECT (SELECT COUNT(*) FROM tokens_metadata WHERE mint = ?1) + "
                            "(SELECT COUNT(*) FROM raw_transactions WHERE mint = ?1)");
        q.bind(1, mint);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
    std::int64_t archive_count(const std::string& sql) { return archive_side_->execAndGet(sql).getInt64(); }
    std::int64_t archived_rows(const std::string& mint) {
        SQLite::Statement q(*archive_side_,
                            "SELECT (SELECT COUNT(*) FROM archived_tokens_metadata WHERE mint = ?1) + "
                            "(SELECT COUNT(*) FROM archived_transactions WHERE mint = ?1) + "
                            "(SELECT COUNT(*) FROM rug_pull_detections WHERE mint = ?1)");
        q.bind(1, mint);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }

    std::optional<database::Database> store_;
    std::int64_t archive_clock_ = 5'000;
    std::shared_ptr<database::RugPullsDatabase> archive_;
    std::shared_ptr<ScriptedArchive> scripted_;
    std::optional<SQLite::Database> archive_side_;
    std::shared_ptr<shell::AppHandle> handle_;
    std::vector<core::Json> events_;
    std::vector<std::string> invalidated_;
    std::int64_t now_ = 0;
};

}  // namespace vexarin::feed::test
