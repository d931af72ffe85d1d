// The application object's creation, start and registration on a temporary
// HOME, in virtual time: one object however many callers race for it, what a
// failed creation leaves behind, the loading dialog's steps, the background
// tasks' events, the window transition and the ordered shutdown.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_creation.hpp"
#include "app/app_object.hpp"
#include "app/chain_wiring.hpp"
#include "app/pool_wiring.hpp"
#include "app/background_tasks.hpp"
#include "app/shutdown.hpp"
#include "app/startup_tasks.hpp"
#include "app/state.hpp"
#include "app/settings.hpp"
#include "app/setup_commands.hpp"
#include "app/system_runtime.hpp"
#include "app/window_close.hpp"
#include "core/async_test_util.hpp"
#include "core/blocking_pool.hpp"
#include "core/clock.hpp"
#include "core/config_dir.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "cache/sol_price_seam.hpp"
#include "database/database.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/metadata_cache_sync.hpp"
#include "feed/metadata_jobs.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "shell/headless_host.hpp"
#include "shell/router.hpp"
#include "wallet/sol_price_stream.hpp"
#include "telegram/telegram_notifier.hpp"
#include "support/folder_state.hpp"
#include "support/loopback_feed.hpp"
#include "support/stopped_wal_file.hpp"
#include "support/trade_stream_fake.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

struct Recorded {
    std::string name;
    Json payload;
};

// Every event the application emits, as a page would receive it.
class RecordingPage final : public shell::PageEventSink {
public:
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        Json wire = Json::parse(*message);
        std::lock_guard lock(mutex_);
        events_.push_back({wire["event"].get<std::string>(), wire["payload"]});
    }
    std::vector<Recorded> named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<Recorded> out;
        for (const auto& e : events_) {
            if (e.name == name) out.push_back(e);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Recorded> events_;
};

void clear_registry() {
    state::set_app(nullptr);
    state::set_db_pool_global(nullptr);
    state::set_app_handle(nullptr);
    state::set_realtime_balance(nullptr);
}

class AppStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_registry();
        core::reset_config_dir_cache_for_tests();
        database::forget_schema_setups_for_testing();
        fs::create_directories(home_.config_dir());
        // Nothing leaves the machine: the feed address refuses connections,
        // the SOL/USD trades come from a loopback stream.
        std::ofstream(home_.config_dir() / "settings.conf")
            << "WEBSOCKET_URL=" << testing::LoopbackFeed::refused_url() << "\n"
            << "SOL_USD_STREAM_URL=" << trade_stream_.url() << "\n";

        windows_ = std::make_shared<shell::HeadlessWindowHost>();
        auto hub = std::make_shared<shell::EventHub>(io_->get_executor());
        hub->add_page(page_);
        handle_ = std::make_shared<shell::AppHandle>(io_->get_executor(), hub, windows_,
                                                     std::make_shared<shell::ManagedState>());
        windows_->set_event_listener([this](const std::string& label, shell::WindowEvent event) {
            // As the agent's window listener: the program's own closes pass
            // over, every other close request is the user's.
            if (event != shell::WindowEvent::CloseRequested || take_programmatic_close(label)) return;
            on_window_close_requested(io_->get_executor());
            user_closes_.push_back(label);
        });
        state::set_app_handle(handle_);

        rt_ = system_runtime(io_->get_executor());
        rt_.clock = &clock_;
        services_ = production_app_services(rt_);
        auto open_pool = services_.open_pool;
        services_.open_pool = [this, open_pool](const fs::path& path) {
            ++pools_opened_;
            auto pool = open_pool(path);
            if (pool) opened_pools_.push_back(*pool);
            return pool;
        };
    }

    void TearDown() override {
        // The database workers answer into io_: they must have stopped before
        // it goes, or a late answer wakes a task while it is being destroyed.
        if (auto pool = state::get_db_pool_clone()) pool->close();
        for (const auto& opened : opened_pools_) {
            if (auto pool = opened.lock()) pool->close();
        }
        opened_pools_.clear();
        clear_registry();
        cache::set_sol_usd_price_source(nullptr);
        io_.reset();  // ends every task before the objects they reach go
        core::reset_config_dir_cache_for_tests();
    }

    // Runs the io_context until `done` holds; the database workers answer in
    // real time, the agent's own waits sit on the virtual clock.
    bool drive(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            io_->run_one_for(10ms);
        }
        return true;
    }
    void run_ready() { core::VirtualClock::run_ready(*io_); }

    // Runs the ready work and lets every database request the tasks have
    // sent come back: the read worker answers in order, so once a request
    // sent now is answered, the earlier answers have been handled too.
    bool settle() {
        run_ready();
        auto pool = state::get_db_pool_clone();
        if (!pool) return false;
        auto probe = spawn(pool->request(database_pool::GetTokenStats{}));
        if (!drive([&] { return probe->finished(); })) return false;
        run_ready();
        return true;
    }

    template <typename T>
    std::shared_ptr<core::test::Outcome<T>> spawn(core::Task<T> task) {
        return core::test::spawn(*io_, std::move(task));
    }

    testing::TempHome home_;
    testing::TradeStreamFake trade_stream_;
    std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
    core::VirtualClock clock_;
    std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
    std::shared_ptr<shell::HeadlessWindowHost> windows_;
    std::shared_ptr<shell::AppHandle> handle_;
    std::vector<std::string> user_closes_;
    runtime::Runtime rt_;
    AppServices services_;
    int pools_opened_ = 0;
    std::vector<std::weak_ptr<database_pool::DatabasePool>> opened_pools_;
};

TEST_F(AppStartTest, CallersRacingForTheObjectGetOneObjectAndOnePool) {
    auto first = spawn(create_start_register(services_));
    auto second = spawn(create_start_register(services_));
    auto command = spawn(init_app(services_));
    ASSERT_TRUE(drive([&] { return first->finished() && second->finished() && command->finished(); }));

    ASSERT_TRUE(first->value->ok()) << first->value->error();
    EXPECT_EQ(**first->value, AppCreation::created);
    ASSERT_TRUE(second->value->ok()) << second->value->error();
    EXPECT_EQ(**second->value, AppCreation::already_registered) << "the second caller waited and found the object";
    ASSERT_TRUE(command->value->ok());
    EXPECT_EQ(**command->value, APP_ALREADY_INITIALIZED);
    EXPECT_EQ(pools_opened_, 1);
    ASSERT_NE(state::get_app_clone(), nullptr);
    EXPECT_NE(state::get_db_pool_clone(), nullptr);

    auto guard = state::get_app_clone()->try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ((*guard)->websocket_client, nullptr) << "the start took the feed client to run it";
    EXPECT_TRUE((*guard)->shutdown_tx.has_value());
    EXPECT_NE((*guard)->rugpulls_db, nullptr);
    EXPECT_NE((*guard)->balance_service, nullptr) << "the ledger was created and passed its probe";
    EXPECT_TRUE(fs::exists(home_.config_dir() / "rugpulls.db"));
}

// The object's feed streams from the configured address at once and prices
// every token rebuild; the price command reaches it through the registry.
TEST_F(AppStartTest, TheCreatedObjectStreamsTheSolUsdPriceThatPricesTheTokenRebuilds) {
    auto created = spawn(create_start_register(services_));
    ASSERT_TRUE(drive([&] { return created->finished(); }));
    ASSERT_TRUE(created->value->ok()) << created->value->error();
    ASSERT_TRUE(drive([&] { return trade_stream_.server.open_connection_count() == 1; }));
    EXPECT_EQ(trade_stream_.server.connection(0).target, "/ws/solusdt@trade");

    auto looked_up = spawn(get_binance_ws_safe(clock_));
    ASSERT_TRUE(drive([&] { return looked_up->finished(); }));
    const std::shared_ptr<wallet::BinanceWebSocket> feed = *looked_up->value;
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed, state::get_binance_ws_clone());
    EXPECT_EQ(cache::sol_usd_price_source(), feed) << "the rebuilds read this feed";

    trade_stream_.send_trade(0, "187.42");
    ASSERT_TRUE(drive([&] { return feed->received_price() == 187.42; }));
    auto price = spawn(cache::sol_usd_price_or_fallback(cache::sol_usd_price_source()));
    ASSERT_TRUE(drive([&] { return price->finished(); }));
    EXPECT_EQ(*price->value, 187.42);
}

std::set<std::string> mints_in(const feed::SharedMintSet& set) {
    auto guard = set->try_lock();
    if (!guard) return {"<locked>"};
    return std::set<std::string>((*guard)->begin(), (*guard)->end());
}

// Whether a page ever opens or not, the started object follows the tokens
// stored before: both followed sets hold their mints by the time the start
// ends, before the feed's first trade, and the process's periodic
// synchronisation runs, so the page's own call later starts no second one.
TEST_F(AppStartTest, TheStartedObjectFollowsTheStoredTokensWithoutAPage) {
    for (const auto& set : {feed::metadata_tokens_cache(), feed::known_tokens_cache()}) {
        auto guard = set->try_lock();
        ASSERT_TRUE(guard);
        (*guard)->clear();
    }
    {
        // The schema made by a pool, the rows written by hand.
        database_pool::PoolServices services;
        auto pool = database_pool::DatabasePool::create(home_.config_dir() / "vexarin.db", services);
        ASSERT_TRUE(pool.ok()) << pool.error();
        (*pool)->close();
        SQLite::Database db(home_.config_dir() / "vexarin.db", SQLite::OPEN_READWRITE);
        // Fetched just now: the start's purge of tokens that never traded leaves them.
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        for (const char* mint : {"StoredMintOne", "StoredMintTwo"}) {
            SQLite::Statement insert(db, "INSERT INTO tokens_metadata (mint, name, symbol, uri, fetched_at) VALUES (?, 'Token', 'TOK', '', ?)");
            insert.bind(1, mint);
            insert.bind(2, static_cast<std::int64_t>(now_ms));
            ASSERT_EQ(insert.exec(), 1);
        }
    }

    auto created = spawn(create_start_register(services_));
    ASSERT_TRUE(drive([&] { return created->finished(); }));
    ASSERT_TRUE(created->value->ok()) << created->value->error();

    const std::set<std::string> stored{"StoredMintOne", "StoredMintTwo"};
    EXPECT_EQ(mints_in(feed::metadata_tokens_cache()), stored);
    EXPECT_EQ(mints_in(feed::known_tokens_cache()), stored);
    EXPECT_TRUE(feed::metadata_cache_sync_running());
    EXPECT_FALSE(feed::spawn_metadata_cache_sync(io_->get_executor(), rt_)) << "one synchronisation per process";
}

// A database of an older version keeps the whole Helius address, its key in
// the clear, in the key-value row the page reads. The object's creation masks
// that row; the key stays in settings.conf, where that version kept it too,
// and moves there first when the settings lack it. A row the settings cannot
// take (an address they refuse) stays, and no log line quotes the key.
TEST_F(AppStartTest, TheCreationMasksTheHeliusRowAnOlderVersionWrote) {
    const std::string key = "6f1c2d3e-aaaa-bbbb-cccc-0123456789ab";
    const std::string url = "https://mainnet.helius-rpc.com/?api-key=" + key;
    const std::string masked = "https://mainnet.helius-rpc.com/?api-key=••••89ab";
    struct Case {
        const char* name;
        std::string row;                     // as the older version wrote it
        std::string settings_helius;         // the settings' line, "" for none
        std::string row_after;
        std::optional<std::string> settings_after;  // the settings' HELIUS_RPC_URL afterwards
    };
    const std::vector<Case> cases{
        {"the key is in the settings as well", url, url, masked, url},
        {"the settings name another address", url, "https://other.example/?api-key=the-newer-key-0000",
         masked, "https://other.example/?api-key=the-newer-key-0000"},
        {"the settings lack it", url, "", masked, url},
        {"already masked", masked, url, masked, url},
        {"an address the settings refuse", "http://rpc.example/?api-key=" + key, "",
         "http://rpc.example/?api-key=" + key, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        io_ = std::make_unique<asio::io_context>();
        SetUp();
        for (const char* file : {"vexarin.db", "vexarin.db-wal", "vexarin.db-shm"}) fs::remove(home_.config_dir() / file);
        {
            std::ofstream settings(home_.config_dir() / "settings.conf", std::ios::app);
            if (!c.settings_helius.empty()) settings << "HELIUS_RPC_URL=" << c.settings_helius << "\n";
        }
        {
            // The schema made by a pool, the row written as the older version wrote it.
            auto pool = database_pool::DatabasePool::create(home_.config_dir() / "vexarin.db", {});
            ASSERT_TRUE(pool.ok()) << pool.error();
            (*pool)->close();
            SQLite::Database db(home_.config_dir() / "vexarin.db", SQLite::OPEN_READWRITE);
            SQLite::Statement insert(db, "INSERT OR REPLACE INTO config (key, value, updated_at)\n"
                                         "VALUES (?1, ?2, strftime('%s', 'now'))");
            insert.bind(1, "HELIUS_RPC_URL");
            insert.bind(2, c.row);
            ASSERT_EQ(insert.exec(), 1);
        }
        database::forget_schema_setups_for_testing();
        core::LogCapture log;
        auto created = spawn(create_vexarin_app(services_));
        ASSERT_TRUE(drive([&] { return created->finished(); }));
        ASSERT_TRUE(created->value->ok()) << created->value->error();

        SQLite::Database db(home_.config_dir() / "vexarin.db", SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("SELECT value FROM config WHERE key = 'HELIUS_RPC_URL'").getString(), c.row_after);
        const auto settings = load_config_from_file();
        ASSERT_TRUE(settings) << settings.error();
        const auto helius = settings->find("HELIUS_RPC_URL");
        EXPECT_EQ(helius == settings->end() ? std::nullopt : std::optional<std::string>(helius->second),
                  c.settings_after);
        EXPECT_EQ(settings->count("SOL_USD_STREAM_URL"), 1u) << "every other key stays";
        EXPECT_FALSE(log.contains(key));
    }
}

TEST_F(AppStartTest, CreationSendsTheFourLoadingStepsThenThePhasesEndComplete) {
    auto created = spawn(create_start_register(services_));
    ASSERT_TRUE(drive([&] { return created->finished(); }));
    ASSERT_TRUE(created->value->ok()) << created->value->error();
    // Every step and phase goes out before the creation answers.
    std::vector<std::string> details;
    std::vector<int> phases;
    for (const auto& e : page_->named("initial-loading-state-change")) {
        if (e.payload.contains("details")) details.push_back(e.payload["details"].get<std::string>());
        if (e.payload.contains("phase")) phases.push_back(e.payload["phase"].get<int>());
    }
    EXPECT_EQ(details, (std::vector<std::string>{"Creating database pool...", "Initializing trading client...",
                                                 "Setting up WebSocket connections...",
                                                 "Initializing balance service..."}));
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), 3) << "the start leaves the loading state complete";
}

TEST_F(AppStartTest, FailedCreationsRegisterNoObject) {
    struct Case {
        const char* name;
        std::function<void(AppServices&)> arrange;
        std::string error;
        bool pool_stays;
    };
    const std::vector<Case> cases{
        {"archive cannot be opened",
         [](AppServices& s) {
             s.open_archive = []() -> core::Result<std::shared_ptr<database::RugPullArchive>> {
                 return core::Error{"disk full"};
             };
         },
         "Rug pulls database initialization failed: disk full", true},
        {"no application handle", [](AppServices&) { state::set_app_handle(nullptr); },
         std::string(APP_HANDLE_MISSING), true},
        {"pool cannot be opened",
         [](AppServices& s) {
             s.open_pool = [](const fs::path&) -> core::Result<std::shared_ptr<database_pool::DatabasePool>> {
                 return core::Error{"unable to open database file"};
             };
         },
         "unable to open database file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        io_ = std::make_unique<asio::io_context>();
        SetUp();
        c.arrange(services_);
        auto created = spawn(create_start_register(services_));
        ASSERT_TRUE(drive([&] { return created->finished(); }));
        ASSERT_FALSE(created->value->ok());
        EXPECT_EQ(created->value->error(), c.error);
        EXPECT_EQ(state::get_app_clone(), nullptr);
        EXPECT_EQ(state::get_db_pool_clone() != nullptr, c.pool_stays);
    }
}

// Settings that say the setup is done but name another program's database
// (a hand edit): the start opens nothing there, says why, and the page
// offers the setup again. The file, its log, index and journal keep their
// bytes and times, and its journal mode, also when the object is created on
// it all the same (the pool's first open checks the file first).
TEST_F(AppStartTest, AStartOnAnotherProgramsDatabaseLeavesItAsItWasAndOffersTheSetup) {
    const std::string notes = "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');";
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& scratch)> make;
        const char* journal_mode;
    };
    const std::vector<Case> cases{
        {"a rollback-journal file",
         [&](const fs::path& f, const fs::path&) {
             SQLite::Database(f, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec(notes);
         },
         "delete"},
        {"a WAL file its program left with its log and index",
         [&](const fs::path& f, const fs::path& s) { testing::leave_stopped_wal_file(f, s, notes, true, true); }, "wal"},
        // The names and first columns of the agent's first three tables.
        {"a copy of the agent's first tables",
         [](const fs::path& f, const fs::path&) {
             SQLite::Database(f, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
                 .exec("CREATE TABLE raw_transactions (mint TEXT, timestamp INTEGER, signature TEXT);"
                       "CREATE TABLE tokens_metadata (mint TEXT, uri TEXT, fetched_at INTEGER);"
                       "CREATE TABLE trades (id TEXT, mint TEXT, amount_sol REAL, buy_price REAL, open_date INTEGER,"
                       " status TEXT, mode TEXT, note TEXT);"
                       "INSERT INTO trades VALUES ('t', 'm', 1.0, 1.0, 1, 'open', 'simulation', 'theirs');");
         },
         "delete"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        io_ = std::make_unique<asio::io_context>();
        SetUp();
        const fs::path dir = home_.path() / ("theirs" + std::to_string(n));
        const fs::path scratch = home_.path() / ("scratch" + std::to_string(n++));
        fs::create_directories(dir);
        fs::create_directories(scratch);
        const fs::path file = dir / "their.db";
        c.make(file, scratch);
        std::ofstream(home_.config_dir() / "settings.conf", std::ios::app)
            << "DATABASE_URL=sqlite:" << file.string() << "\nSETUP_COMPLETE=true\n";
        const auto before = testing::folder_state(dir);

        core::LogCapture log;
        EXPECT_TRUE(first_run_setup_pending()) << "the start and init_app create no object";
        EXPECT_TRUE(log.contains(file.string() + " is not a Vexarin database")) << "the start says why";
        auto needed = setup_needed();
        ASSERT_TRUE(needed.ok()) << needed.error();
        EXPECT_TRUE(*needed) << "check_setup_needed: the page offers the setup";
        // The page's init_app, its look taken on the blocking pool.
        shell::CommandRouter router{io_->get_executor()};
        register_app_start_commands(router, rt_);
        shell::CommandRequest init;
        init.command = "init_app";
        std::vector<shell::CommandReply> replies;
        ASSERT_TRUE(router.handle(std::move(init), [&](shell::CommandReply r) { replies.push_back(std::move(r)); }));
        ASSERT_TRUE(drive([&] { return !replies.empty(); }));
        EXPECT_FALSE(replies.front().ok);
        EXPECT_EQ(replies.front().text, APP_SETUP_PENDING);
        io_->restart();  // it may have run out of work meanwhile

        auto created = spawn(create_start_register(services_));
        ASSERT_TRUE(drive([&] { return created->finished(); }));
        ASSERT_FALSE(created->value->ok());
        EXPECT_NE(created->value->error().find("is not a Vexarin database"), std::string::npos)
            << created->value->error();
        EXPECT_EQ(state::get_app_clone(), nullptr);

        EXPECT_EQ(testing::folder_state(dir), before);
        SQLite::Database look(file, SQLite::OPEN_READONLY);
        EXPECT_EQ(look.execAndGet("PRAGMA journal_mode").getString(), c.journal_mode);
    }
}

// Each step lets both tasks take their tick (and the count its database
// answer) before virtual time moves on: a task that comes back only after the
// next second has passed skips that second by design.
TEST_F(AppStartTest, InitAppLoadsTheSavedTelegramKeysOneSecondAfterItStarts) {
    ASSERT_TRUE(save_config_to_file({{"TELEGRAM_BOT_TOKEN", "123:abc"}, {"TELEGRAM_CHAT_ID", "42"}}).ok());
    telegram::NotifierSlot& slot = telegram::telegram_notifier_slot();
    const auto filled = [&] {
        auto guard = slot.lock().try_read();
        return guard && (*guard)->has_value();
    };
    ASSERT_FALSE(filled());

    auto command = spawn(init_app(services_));
    ASSERT_TRUE(drive([&] { return command->finished(); }));
    ASSERT_TRUE(command->value->ok()) << command->value->error();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(filled());
    clock_.advance(999ms);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(filled());
    clock_.advance(1ms);
    ASSERT_TRUE(drive(filled)) << "the saved keys fill the notifier slot";

    auto guard = slot.lock().try_write();
    ASSERT_TRUE(guard);
    EXPECT_EQ((**guard)->chat_id(), "42");
    (**guard).reset();  // the slot is the process's: the next test finds it empty
}

TEST_F(AppStartTest, TheStartedObjectSendsTheHeartbeatAndTheDatabaseCountEverySecond) {
    auto created = spawn(create_start_register(services_));
    ASSERT_TRUE(drive([&] { return created->finished(); }));
    ASSERT_TRUE(created->value->ok()) << created->value->error();
    const auto beats = [&] { return page_->named("radar-heartbeat").size(); };
    const auto counts = [&] { return page_->named("database-stats-update").size(); };
    ASSERT_TRUE(settle());
    EXPECT_EQ(beats(), 1u) << "the first beat goes out at once";
    // The count's first tick comes at once too; whether the object was
    // registered by then is a matter of scheduling.
    const std::size_t first = counts();
    EXPECT_LE(first, 1u);
    for (std::size_t second = 1; second <= 2; ++second) {
        SCOPED_TRACE(second);
        clock_.advance(1s);
        ASSERT_TRUE(drive([&] { return beats() == 1 + second; })) << beats();
        ASSERT_TRUE(settle());
        EXPECT_EQ(beats(), 1 + second);
        EXPECT_EQ(counts(), first + second);
    }

    const Json stats = page_->named("database-stats-update").front().payload;
    EXPECT_EQ(stats, (Json{{"active_tokens_24h", 0}, {"timestamp", stats["timestamp"]}, {"tokens", 0},
                           {"transactions", 0}}));
    EXPECT_TRUE(page_->named("radar-heartbeat").front().payload["timestamp"].is_number_integer());
}

TEST_F(AppStartTest, TheDatabaseCountWaitsForTheRegisteredObject) {
    auto pool = database_pool::DatabasePool::create(home_.config_dir() / "vexarin.db", {});
    ASSERT_TRUE(pool.ok()) << pool.error();
    state::set_db_pool_global(*pool);
    std::atomic<bool> registered{false};
    auto task = spawn(run_database_stats_task(handle_, rt_, [&] { return registered.load(); }));
    const auto counts = [&] { return page_->named("database-stats-update").size(); };
    for (int second = 0; second < 3; ++second) {
        clock_.advance(1s);
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(counts(), 0u) << "no count before the object is registered";
    registered = true;
    clock_.advance(1s);
    ASSERT_TRUE(drive([&] { return counts() == 1; }));
    EXPECT_FALSE(task->finished());
}

TEST_F(AppStartTest, TheTransitionReplacesTheSplashWithoutRecordingAShutdown) {
    auto transition = spawn(handle_window_transition_safely(handle_, clock_));
    run_ready();
    clock_.advance(1999ms);
    run_ready();
    EXPECT_FALSE(windows_->window(shell::kSplashWindow)->closed) << "the splash stays for 2 s";
    clock_.advance(1ms);
    run_ready();
    EXPECT_TRUE(windows_->window(shell::kSplashWindow)->closed);
    EXPECT_FALSE(windows_->window(shell::kMainWindow)->visible) << "the main window follows 300 ms later";
    clock_.run_for(*io_, 400ms);
    ASSERT_TRUE(transition->finished());
    EXPECT_TRUE(transition->value->ok());
    const auto main = windows_->window(shell::kMainWindow);
    EXPECT_TRUE(main->visible && main->maximized && main->focused);

    EXPECT_TRUE(user_closes_.empty()) << "the splash's close is the program's own";
    EXPECT_FALSE(fs::exists(home_.config_dir() / "last_shutdown.txt"));

    // The user closing the main window is a shutdown.
    ASSERT_TRUE(windows_->request_close(shell::kMainWindow).ok());
    EXPECT_EQ(user_closes_, std::vector<std::string>{shell::kMainWindow});
    EXPECT_TRUE(fs::exists(home_.config_dir() / "last_shutdown.txt"));
}

// A host whose splash page paints only when the test says so (a machine so
// busy that the web page has drawn nothing by the end of the grace).
class SlowSplashHost final : public shell::HeadlessWindowHost {
public:
    std::optional<shell::WindowState> window(const std::string& label) const override {
        auto w = HeadlessWindowHost::window(label);
        if (w && label == shell::kSplashWindow) w->painted = painted.load();
        return w;
    }
    std::atomic<bool> painted{false};
};

TEST_F(AppStartTest, TheSplashStaysUntilItsPageHasPaintedWithinALimit) {
    struct Case {
        std::string name;
        std::optional<std::chrono::milliseconds> paints_at;
        std::chrono::milliseconds closes_at;
    };
    const std::vector<Case> cases{
        // Seen at the next look (3.1 s), then left on screen 0.8 s.
        {"paints late", 3050ms, 3900ms},
        {"never paints", std::nullopt, 10000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<SlowSplashHost>();
        auto hub = std::make_shared<shell::EventHub>(io_->get_executor());
        auto handle = std::make_shared<shell::AppHandle>(io_->get_executor(), hub, host,
                                                         std::make_shared<shell::ManagedState>());
        const auto began = clock_.now();
        auto transition = spawn(handle_window_transition_safely(handle, clock_));
        if (c.paints_at) {
            clock_.run_for(*io_, *c.paints_at);
            host->painted = true;
        }
        clock_.run_for(*io_, c.closes_at - 1ms - (clock_.now() - began));
        EXPECT_FALSE(host->window(shell::kSplashWindow)->closed) << "closed before its page painted";
        clock_.run_for(*io_, 1ms);
        EXPECT_TRUE(host->window(shell::kSplashWindow)->closed);
        clock_.run_for(*io_, 1s);
        ASSERT_TRUE(transition->finished());
        EXPECT_TRUE(transition->value->ok());
        EXPECT_TRUE(host->window(shell::kMainWindow)->visible);
    }
}

TEST_F(AppStartTest, TheTransitionCopesWithMissingWindows) {
    ASSERT_TRUE(windows_->request_close(shell::kSplashWindow).ok());
    auto without_splash = spawn(handle_window_transition_safely(handle_, clock_));
    clock_.run_for(*io_, 3s);
    ASSERT_TRUE(without_splash->finished());
    EXPECT_TRUE(without_splash->value->ok());
    EXPECT_TRUE(windows_->window(shell::kMainWindow)->visible);

    ASSERT_TRUE(windows_->request_close(shell::kMainWindow).ok());
    auto without_main = spawn(handle_window_transition_safely(handle_, clock_));
    clock_.run_for(*io_, 3s);
    ASSERT_TRUE(without_main->finished());
    ASSERT_FALSE(without_main->value->ok());
    EXPECT_EQ(without_main->value->error(), "Main window not found during transition");
}

TEST_F(AppStartTest, TheActivityHeartbeatWritesAtOnceThenEveryMinute) {
    int writes = 0;
    auto heartbeat = spawn(run_activity_heartbeat(clock_, [&] {
        ++writes;
        return core::Status::success();
    }));
    run_ready();
    EXPECT_EQ(writes, 1);
    clock_.run_for(*io_, 59s);
    EXPECT_EQ(writes, 1);
    clock_.run_for(*io_, 61s);
    EXPECT_EQ(writes, 3);
}

TEST_F(AppStartTest, TheProcessHasOneActivityHeartbeat) {
    (void)ensure_activity_heartbeat(io_->get_executor(), clock_);
    EXPECT_FALSE(ensure_activity_heartbeat(io_->get_executor(), clock_)) << "a second start starts no second heartbeat";
}

TEST_F(AppStartTest, ShutdownServesEveryQueuedWriteBeforeClosingThePool) {
    database_pool::PoolServices services;
    auto pool = database_pool::DatabasePool::create(home_.config_dir() / "vexarin.db", services);
    ASSERT_TRUE(pool.ok()) << pool.error();
    state::set_db_pool_global(*pool);
    constexpr int kWrites = 200;
    std::vector<core::OneshotReceiver<core::Result<void>>> replies;
    for (int i = 0; i < kWrites; ++i) {
        model::TokenMetadata row;
        row.mint = "Mint" + std::to_string(i);
        row.name = "Token";
        row.symbol = "TOK";
        auto rx = (*pool)->submit(feed::jobs::InsertTokenMetadata{row});
        ASSERT_TRUE(rx);
        replies.push_back(std::move(*rx));
    }
    asio::thread_pool runtime(1);
    // Its own blocking pool: the stop ends the pool it is given for good.
    core::BlockingPool blocking(1);
    shut_down_in_order(runtime, core::system_clock(), blocking);

    SQLite::Database side(home_.config_dir() / "vexarin.db", SQLite::OPEN_READONLY);
    EXPECT_EQ(side.execAndGet("SELECT COUNT(*) FROM tokens_metadata").getInt(), kWrites);
    auto refused = (*pool)->submit(database_pool::GetTokenStats{});
    EXPECT_FALSE(refused.has_value()) << "a closed pool takes no more requests";
}

TEST_F(AppStartTest, TheProductionPoolRecordsTheStrategiesViewInSellSnapshots) {
    const auto services = production_pool_services(rt_);
    ASSERT_TRUE(services.open_options.token_cache);
    ASSERT_TRUE(services.open_options.debug_snapshot) << "sell snapshots would lose their \"debug\" entry";
    model::LiveTokenData token;
    token.mint = "DebugMint1111111111111111111111111111111111";
    EXPECT_TRUE(services.open_options.debug_snapshot(token).is_object());
}

}  // namespace
}  // namespace vexarin::app
