#include "app/setup_commands.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/creation_lock.hpp"
#include "app/runtime_env.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/system_runtime.hpp"
#include "app/wallet_wiring.hpp"
#include "core/config_dir.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/file_check.hpp"
#include "database/whole_file.hpp"
#include "database_pool/pool.hpp"
#include "solana/base58.hpp"
#include "solana/secret_bytes.hpp"
#include "shell/router.hpp"
#include "support/recording_opener.hpp"
#include "support/router_driver.hpp"
#include "support/sqlite_open_hook.hpp"
#include "support/temp_home.hpp"
#include "support/test_data.hpp"
#include "wallet/key_storage.hpp"

namespace vexarin::app {
namespace {

namespace fs = std::filesystem;
using core::Json;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The 64 bytes of a wallet keypair: the secret key made from a fixed seed,
// then its public key.
std::vector<unsigned char> keypair_bytes(unsigned char seed_byte) {
    solana::ensure_sodium();
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(seed_byte * 31 + i);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    std::vector<unsigned char> sk(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(pk, sk.data(), seed);
    return sk;
}

// A keypair in the base58 form the page takes.
std::string keypair_text(unsigned char seed_byte) {
    const auto bytes = keypair_bytes(seed_byte);
    return solana::encode_base58({bytes.data(), bytes.size()});
}

// The secret half of one keypair with the public half of another.
std::string halves_swapped(unsigned char secret_of, unsigned char public_of) {
    auto bytes = keypair_bytes(secret_of);
    const auto other = keypair_bytes(public_of);
    std::copy(other.begin() + crypto_sign_SEEDBYTES, other.end(), bytes.begin() + crypto_sign_SEEDBYTES);
    return solana::encode_base58({bytes.data(), bytes.size()});
}

unsigned mode_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Counts the starts and keeps the configuration of the last one.
core::Task<core::Status> count_start(std::shared_ptr<int> starts, std::shared_ptr<AppConfig> last, AppConfig config) {
    ++*starts;
    *last = std::move(config);
    co_return core::Status::success();
}

class SetupCommandsTest : public ::testing::Test {
protected:
    SetupCommandsTest() {
        core::reset_config_dir_cache_for_tests();
        SetupServices services;
        services.start_application = [starts = starts_, last = last_start_](AppConfig config) {
            return count_start(starts, last, std::move(config));
        };
        services.open_database = [this] { return running_on_; };
        services.key_storage.settings = wallet_key_settings();
        // The production store, with a look-in right after each save it makes.
        services.key_storage.settings.update = [this, store = services.key_storage.settings.update](
                                                   const std::function<core::Status(SettingsMap&)>& change) {
            auto saved = store(change);
            if (saved && after_key_save_) after_key_save_();
            return saved;
        };
        services.key_storage.limits = wallet::KdfLimits::minimum();
        // Wrong passwords of one test delay no other.
        services.key_storage.gate = std::make_shared<wallet::PasswordGate>();
        register_setup_commands(router_, std::move(services));
    }
    ~SetupCommandsTest() override { core::reset_config_dir_cache_for_tests(); }

    // The command's answer as JSON, or "error: {text}"; then whatever it spawned has run.
    Json call(std::string command, Json args = Json::object()) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        Json answer = testing::reply_json(testing::run_command(router_, io_, std::move(request)));
        io_.restart();
        io_.poll();
        return answer;
    }
    Json setup(Json config) { return call("setup_application", Json{{"config", std::move(config)}}); }

    fs::path config_dir() const { return home_.config_dir(); }
    fs::path settings_file() const { return config_dir() / "settings.conf"; }
    void write_settings(const std::string& content) {
        fs::create_directories(config_dir());
        std::ofstream(settings_file(), std::ios::binary) << content;
    }
    SettingsMap settings() const { return parse_settings(read_file(settings_file())); }

    testing::TempHome home_;
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    std::shared_ptr<int> starts_ = std::make_shared<int>(0);
    std::shared_ptr<AppConfig> last_start_ = std::make_shared<AppConfig>();
    // The file of the application object running, when one does.
    std::optional<fs::path> running_on_;
    // Runs after the wallet key store has saved the settings file.
    std::function<void()> after_key_save_;
};

// "Set up" is the mark the setup's last write leaves. A settings file an
// older build wrote has no mark: it counts as set up when it names a
// database that is there and is the agent's (what that build's setup left),
// not when its database line came from a key save alone.
TEST_F(SetupCommandsTest, SetupIsNeededUntilItsLastWriteMarksItDone) {
    EXPECT_EQ(call("check_setup_needed"), true);  // no settings file
    const fs::path agent_db = home_.path() / "kept/vexarin.db";
    fs::create_directories(agent_db.parent_path());
    database::forget_schema_setups_for_testing();
    ASSERT_TRUE(database::Database::open(agent_db).ok());
    const fs::path theirs = home_.path() / "theirs.db";
    SQLite::Database(theirs, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE trades(a, b)");
    const std::string key_line = "SOLANA_PRIVATE_KEY_ENCRYPTED={\"encrypted_key\":\"abc\"}\nENCRYPTION_ENABLED=true\n";
    struct Case {
        std::string file;
        bool needed;
    };
    const std::vector<Case> cases{
        {"WEBSOCKET_URL=wss://feed.example/\n", true},
        {"DATABASE_URL=\n", true},
        {key_line + "DATABASE_URL=sqlite:" + (config_dir() / "vexarin.db").string() + "\n", true},  // no database
        {key_line + "DATABASE_URL=sqlite:" + theirs.string() + "\n", true},  // another program's file
        {key_line + "DATABASE_URL=sqlite:" + agent_db.string() + "\n", false},
        {"DATABASE_URL=sqlite:" + agent_db.string() + "\n", false},  // set up without a wallet key
        {"DATABASE_URL=sqlite:" + (config_dir() / "vexarin.db").string() + "\nSETUP_COMPLETE=true\n", false},
        {"SETUP_COMPLETE=no\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        EXPECT_EQ(call("check_setup_needed"), c.needed);
    }
    write_settings("DATABASE_URL=\xff\xfe\n");  // unreadable: its error
    EXPECT_EQ(call("check_setup_needed"), "error: Failed to read config file: stream did not contain valid UTF-8");
}

// The look at the database the settings name runs on the blocking pool:
// while another program's writer holds the file, the runtime thread runs on
// (here it is what lets that writer finish), and the answer is the file's.
TEST_F(SetupCommandsTest, TheLookAtTheDatabaseWaitsOffTheRuntimeThread) {
    const fs::path held = home_.path() / "held.db";
    SQLite::Database writer(held, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    writer.exec(fmt::format("PRAGMA application_id = {}; CREATE TABLE t(a)", database::kVexarinApplicationId));
    write_settings("DATABASE_URL=sqlite:" + held.string() + "\nSETUP_COMPLETE=true\n");
    writer.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)");
    ASSERT_TRUE(fs::exists(held.string() + "-journal"));

    shell::CommandRequest request;
    request.command = "check_setup_needed";
    std::vector<shell::CommandReply> replies;
    ASSERT_TRUE(router_.handle(std::move(request), [&](shell::CommandReply r) { replies.push_back(std::move(r)); }));
    // Runs once the command has let go of the runtime thread.
    asio::post(io_, [&] { writer.exec("COMMIT"); });
    while (replies.empty()) {
        io_.restart();
        io_.run_one();
    }
    EXPECT_EQ(testing::reply_json(replies.front()), false);
}

// Only the file check's refusal of another program's file offers the set-up
// again. A look that fails otherwise (a writer that holds the file longer
// than the look waits, a folder in the file's place) answers its error, with
// the set-up's mark or without (an older build's file): the page is never
// offered the wizard over a database the agent could not look at.
TEST_F(SetupCommandsTest, ALookThatFailsAnswersItsErrorNeverTheSetup) {
    const fs::path held = home_.path() / "held.db";
    SQLite::Database writer(held, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    writer.exec(fmt::format("PRAGMA application_id = {}; CREATE TABLE t(a)", database::kVexarinApplicationId));
    writer.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)");
    const fs::path folder = home_.path() / "folder.db";
    fs::create_directories(folder);
    const fs::path theirs = home_.path() / "theirs.db";
    SQLite::Database(theirs, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE trades(a, b)");
    struct Case {
        fs::path file;
        const char* mark;
        Json answer;
    };
    const std::vector<Case> cases{
        {held, "SETUP_COMPLETE=true\n", "error: Failed to open database file " + held.string() + ": database is locked"},
        {folder, "SETUP_COMPLETE=true\n", "error: Failed to open database file " + folder.string() + ": Is a directory"},
        {folder, "", "error: Failed to open database file " + folder.string() + ": Is a directory"},
        {theirs, "SETUP_COMPLETE=true\n", true},
        {theirs, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string() + " " + c.mark);
        write_settings("DATABASE_URL=sqlite:" + c.file.string() + "\n" + c.mark);
        EXPECT_EQ(call("check_setup_needed"), c.answer);
    }
    writer.exec("COMMIT");
}

// The agent's other files are never its database: the setup refuses them,
// under any name, before it writes anything, and a start whose settings name
// one says so and offers the setup again (a database on the rug-pull archive
// met the archive's own connection at every start: "database is locked").
TEST_F(SetupCommandsTest, TheAgentsOwnFilesAreRefusedAsTheDatabase) {
    write_settings("DEFAULT_SLIPPAGE=2\n");
    std::ofstream(config_dir() / "vexarin.log") << "a log line\n";
    std::ofstream(config_dir() / "settings.conf.bak") << "DEFAULT_SLIPPAGE=1\n";
    std::ofstream(config_dir() / "rugpulls.db-journal") << "a journal\n";
    const fs::path links = home_.path() / "links";
    fs::create_directories(links);
    struct Case {
        fs::path path;
        std::string role;
        std::optional<fs::path> link_to;
    };
    const std::vector<Case> cases{
        {config_dir() / "rugpulls.db", "the rug-pull archive", std::nullopt},
        {links / "settings.db", "the settings file", config_dir() / "settings.conf"},
        {links / "backup.db", "the settings backup", config_dir() / "settings.conf.bak"},
        {links / "log.db", "the log", config_dir() / "vexarin.log"},
        {links / "journal.db", "a database's journal", config_dir() / "rugpulls.db-journal"},
    };
    for (const Case& c : cases) {
        if (c.link_to) fs::create_symlink(*c.link_to, c.path);
    }
    const std::string settings_before = read_file(settings_file());
    const auto files_before = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(config_dir())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> names_before = files_before();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(setup(Json{{"db_path", c.path.string()}}),
                  "error: Invalid database path: " + c.path.string() + " is " + c.role +
                      ", which cannot be the database: choose another file");
        EXPECT_EQ(read_file(settings_file()), settings_before);
        EXPECT_EQ(files_before(), names_before);
        EXPECT_EQ(call("check_setup_needed"), true);
    }
    EXPECT_EQ(*starts_, 0);

    // Settings written by hand (or by an older build) that name one of them.
    for (const Case& c : cases) {
        for (const char* mark : {"SETUP_COMPLETE=true\n", ""}) {
            SCOPED_TRACE(c.path.string() + " " + mark);
            write_settings("DATABASE_URL=sqlite:" + c.path.string() + "\n" + mark);
            core::LogCapture log;
            EXPECT_EQ(call("check_setup_needed"), true);
            EXPECT_TRUE(log.contains("is " + c.role + ": it is not opened - the setup is offered again"));
        }
    }
    EXPECT_FALSE(fs::exists(config_dir() / "rugpulls.db"));
}

// What another program or the user puts at the chosen path while the setup
// works there is theirs, whoever made it: the setup and its undo remove only
// the files they made themselves, known by their identity, never one that
// merely stands where theirs stood or carries the agent's mark.
class SetupRaceTest : public SetupCommandsTest {
protected:
    // A Vexarin database with a row of its own and the side files a copy
    // restored from a backup brings along.
    struct Restored {
        std::string main;
        std::string wal = "the backup's log\n";
        std::string shm = "the backup's index\n";
        std::string journal = "the backup's journal\n";
    };
    Restored make_backup(const fs::path& at) {
        database::forget_schema_setups_for_testing();
        {
            auto db = database::Database::open(at);
            EXPECT_TRUE(db) << db.error();
            if (db) {
                EXPECT_TRUE(db->set_config("restored_row", "the user's own"));
            }
        }
        database::forget_schema_setups_for_testing();
        Restored r;
        r.main = read_file(at);
        return r;
    }
    // The backup renamed onto `place` with its side files, as a restore does.
    static void restore(const fs::path& backup, const Restored& r, const fs::path& place) {
        fs::rename(backup, place);
        std::ofstream(place.string() + "-wal", std::ios::binary) << r.wal;
        std::ofstream(place.string() + "-shm", std::ios::binary) << r.shm;
        std::ofstream(place.string() + "-journal", std::ios::binary) << r.journal;
    }
    static void expect_kept(const Restored& r, const fs::path& place) {
        EXPECT_TRUE(read_file(place) == r.main) << "the restored database changed";
        EXPECT_EQ(read_file(place.string() + "-wal"), r.wal);
        EXPECT_EQ(read_file(place.string() + "-shm"), r.shm);
        EXPECT_EQ(read_file(place.string() + "-journal"), r.journal);
    }
};

// A file put at the chosen path the moment the setup's temporary file
// appears (another program's, or a Vexarin database the user restores from a
// backup, side files and all) is neither replaced nor removed: the setup is
// refused with the reason, which says the file is kept, nothing of the setup
// stays but the built file waiting beside, and once the other file is moved
// away the wizard's next run completes.
TEST_F(SetupRaceTest, AFileThatAppearsAtTheChosenPathWhileTheSetupBuildsIsKept) {
    const fs::path chosen = home_.path() / "chosen.db";
    const fs::path backup = home_.path() / "backup.db";
    struct Case {
        const char* name;
        std::function<void()> appear;
        std::function<void()> expect_kept;
    };
    Restored restored;
    const std::vector<Case> cases{
        {"another program's file", [&] { std::ofstream(chosen) << "another program's file\n"; },
         [&] { EXPECT_EQ(read_file(chosen), "another program's file\n"); }},
        {"a Vexarin database restored from a backup", [&] { restore(backup, restored, chosen); },
         [&] { expect_kept(restored, chosen); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings_file());
        *starts_ = 0;
        restored = make_backup(backup);
        {
            testing::SqliteOpenHook hook(database::building_file_name(chosen), c.appear);
            const Json answer = setup(Json{{"db_path", chosen.string()}});
            ASSERT_TRUE(hook.ran());
            ASSERT_TRUE(answer.is_string());
            EXPECT_TRUE(answer.get<std::string>().starts_with(
                "error: Failed to initialize database: Failed to open database file " + chosen.string() +
                ": a file appeared at " + chosen.string() + " while the set-up built the database; it is kept as "
                "it is, and the new database waits at " + database::building_file_name(chosen).string()))
                << answer;
        }
        c.expect_kept();
        EXPECT_FALSE(fs::exists(settings_file()));
        EXPECT_EQ(call("check_setup_needed"), true);
        EXPECT_EQ(*starts_, 0);

        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            fs::remove(chosen.string() + suffix);
        }
        fs::remove(backup);
        EXPECT_EQ(setup(Json{{"db_path", chosen.string()}}), "Application setup completed successfully");
        EXPECT_FALSE(fs::exists(database::building_file_name(chosen)));
        EXPECT_EQ(call("check_setup_needed"), false);
        fs::remove(chosen);
    }
}

// A backup restored onto the chosen path right after the setup put its new
// database there, before a later write of the setup fails (the settings
// file's backup place is taken by a folder): the undo removes the database
// it made, not the one that now stands in its place.
TEST_F(SetupRaceTest, TheUndoKeepsAFileThatReplacedTheDatabaseItMade) {
    const fs::path chosen = home_.path() / "chosen.db";
    const fs::path backup = home_.path() / "backup.db";
    const std::string before = "WEBSOCKET_URL=ws://127.0.0.1:9/feed\n";
    write_settings(before);
    fs::create_directories(config_dir() / "settings.conf.bak");
    const Restored restored = make_backup(backup);
    std::string replaced;
    {
        // The first open of the chosen path is the one after the rename.
        testing::SqliteOpenHook hook(chosen, [&] {
            replaced = read_file(chosen);
            fs::rename(backup, chosen);
        });
        const Json answer = setup(Json{{"db_path", chosen.string()}});
        ASSERT_TRUE(hook.ran());
        ASSERT_TRUE(answer.is_string()) << answer;
        EXPECT_TRUE(answer.get<std::string>().starts_with("error: Failed to keep a backup of the settings file: "))
            << answer;
    }
    EXPECT_FALSE(replaced.empty()) << "the setup's database stood there";
    ASSERT_TRUE(fs::exists(chosen));
    database::forget_schema_setups_for_testing();
    auto db = database::Database::open(chosen);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(db->get_config("restored_row").value_or(std::nullopt), "the user's own");
    EXPECT_EQ(read_file(settings_file()), before);
    EXPECT_EQ(*starts_, 0);
}

TEST_F(SetupCommandsTest, DirectoryAnswers) {
    const std::string dir = config_dir().string();
    EXPECT_EQ(call("get_default_database_path_for_setup"), dir + "/vexarin.db");
    EXPECT_EQ(call("get_config_directory_path"), dir);
}

// Where the database goes for each "db_path", and what is refused before
// anything is written.
TEST_F(SetupCommandsTest, DatabasePathTable) {
    const fs::path outside = home_.path() / "elsewhere";
    struct Case {
        std::string db_path;
        std::string expected;  // the database file, or "error: …"
    };
    const std::vector<Case> cases{
        {"", (config_dir() / "vexarin.db").string()},
        {"mine.db", (config_dir() / "mine.db").string()},
        {"sub/dir/../mine.db", (config_dir() / "sub/mine.db").string()},
        {(outside / "deep/data.db").string(), (outside / "deep/data.db").string()},
        {"/", "error: Invalid database path"},
        {(outside / "folder/").string(), "error: Invalid database path"},
        {"../escape.db", "error: Invalid database path: give an absolute path or a file name inside the configuration directory"},
        {"a/../../escape.db", "error: Invalid database path: give an absolute path or a file name inside the configuration directory"},
        {".", "error: Invalid database path: give an absolute path or a file name inside the configuration directory"},
        {(outside / "notes.txt").string(), "error: Invalid database path: the file name must end with .db"},
        {"mine.db.txt", "error: Invalid database path: the file name must end with .db"},
        {".db", "error: Invalid database path: the file name must end with .db"},
        {"mine\n.db", "error: Invalid database path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db_path);
        core::reset_config_dir_cache_for_tests();
        fs::remove_all(config_dir());
        *starts_ = 0;
        const Json answer = setup(Json{{"db_path", c.db_path}});
        if (c.expected.starts_with("error: ")) {
            EXPECT_EQ(answer, c.expected);
            EXPECT_FALSE(fs::exists(settings_file()));
            EXPECT_EQ(*starts_, 0);
        } else {
            EXPECT_EQ(answer, "Application setup completed successfully");
            EXPECT_EQ(settings().at("DATABASE_URL"), "sqlite:" + c.expected);
            EXPECT_TRUE(fs::is_regular_file(c.expected));
            EXPECT_EQ(*starts_, 1);  // the application start follows, on the chosen file
            EXPECT_EQ(last_start_->database_url, c.expected);
        }
    }
}

TEST_F(SetupCommandsTest, SetupKeepsABackupAndTheStoredWalletKey) {
    const std::string old_file =
        "DATABASE_URL=sqlite:/old/place.db\n"
        "QUICKNODE_RPC_URL=https://old.quicknode.example/old-quicknode-key\n"
        "BIRDEYE_API_KEY=birdeye-secret\n"
        "SOLANA_PRIVATE_KEY_ENCRYPTED={\"encrypted_key\":\"abc\",\"salt\":\"s\",\"version\":1}\n"
        "ENCRYPTION_ENABLED=true\n"
        "SOLANA_PUBLIC_KEY=7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU\n"
        "TELEGRAM_BOT_TOKEN=123:telegram\n";
    write_settings(old_file);
    ::unsetenv("BIRDEYE_API_KEY");

    EXPECT_EQ(setup(Json{{"db_path", ""}, {"helius_rpc_url", "https://rpc.helius.example/?api-key=K"}}),
              "Application setup completed successfully");

    // The backup has all of the replaced file but its secrets: the wallet
    // key's, the Birdeye key's and the bot token's lines are left out, the
    // provider's key is cut from its address.
    const fs::path backup = config_dir() / "settings.conf.bak";
    EXPECT_EQ(read_file(backup),
              "DATABASE_URL=sqlite:/old/place.db\n"
              "QUICKNODE_RPC_URL=https://old.quicknode.example/[key]\n"
              "ENCRYPTION_ENABLED=true\n"
              "SOLANA_PUBLIC_KEY=7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU\n");
    EXPECT_EQ(mode_of(backup), 0600u);
    const SettingsMap now = settings();
    EXPECT_EQ(now.at("SOLANA_PRIVATE_KEY_ENCRYPTED"), "{\"encrypted_key\":\"abc\",\"salt\":\"s\",\"version\":1}");
    EXPECT_EQ(now.at("ENCRYPTION_ENABLED"), "true");
    EXPECT_EQ(now.at("SOLANA_PUBLIC_KEY"), "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU");
    EXPECT_EQ(now.at("DATABASE_URL"), "sqlite:" + (config_dir() / "vexarin.db").string());
    EXPECT_EQ(now.at("HELIUS_RPC_URL"), "https://rpc.helius.example/?api-key=K");
    // Everything else the file held stays.
    EXPECT_EQ(now.at("QUICKNODE_RPC_URL"), "https://old.quicknode.example/old-quicknode-key");
    EXPECT_EQ(now.at("BIRDEYE_API_KEY"), "birdeye-secret");
    EXPECT_EQ(now.at("TELEGRAM_BOT_TOKEN"), "123:telegram");
    // Only the RPC URL reaches the environment.
    EXPECT_EQ(rpc_url(kHeliusRpcUrl), "https://rpc.helius.example/?api-key=K");
    EXPECT_EQ(std::getenv("BIRDEYE_API_KEY"), nullptr);
    EXPECT_EQ(std::getenv("DATABASE_URL"), nullptr);

    // A second setup backs up the file the first one wrote.
    std::string first_setup = read_file(settings_file());
    EXPECT_EQ(setup(Json{{"db_path", "second.db"}}), "Application setup completed successfully");
    for (const char* secret : {"SOLANA_PRIVATE_KEY_ENCRYPTED=", "BIRDEYE_API_KEY=", "TELEGRAM_BOT_TOKEN="}) {
        const auto line = first_setup.find(secret);
        ASSERT_NE(line, std::string::npos) << secret;
        first_setup.erase(line, first_setup.find('\n', line) + 1 - line);
    }
    const auto provider_key = first_setup.find("old-quicknode-key");
    ASSERT_NE(provider_key, std::string::npos);
    first_setup.replace(provider_key, std::string_view("old-quicknode-key").size(), "[key]");
    EXPECT_EQ(read_file(backup), first_setup);
    EXPECT_EQ(settings().at("SOLANA_PUBLIC_KEY"), "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU");
}

// Addresses written by hand before the wizard (a local feed, no time
// servers, a metadata endpoint) survive it; keys the file did not name get
// their defaults.
TEST_F(SetupCommandsTest, SetupKeepsWhatTheFileNamedBeforeIt) {
    write_settings(
        "WEBSOCKET_URL=ws://127.0.0.1:9000/\n"
        "SOLANA_RPC_URL=http://127.0.0.1:8899\n"
        "TIME_SYNC_NTP_SERVERS=\n"
        "TIME_SYNC_HTTP_URLS=\n"
        "TIME_SYNC_CONNECTIVITY_URLS=\n"
        "SOL_USD_STREAM_URL=\n"
        "HELIUS_URL=http://127.0.0.1:9001/\n");
    EXPECT_EQ(setup(Json{{"db_path", ""}}), "Application setup completed successfully");
    const SettingsMap now = settings();
    const std::vector<std::pair<std::string, std::string>> kept{
        {"WEBSOCKET_URL", "ws://127.0.0.1:9000/"}, {"SOLANA_RPC_URL", "http://127.0.0.1:8899"},
        {"TIME_SYNC_NTP_SERVERS", ""},             {"TIME_SYNC_HTTP_URLS", ""},
        {"TIME_SYNC_CONNECTIVITY_URLS", ""},       {"SOL_USD_STREAM_URL", ""},
        {"HELIUS_URL", "http://127.0.0.1:9001/"},  {"JUPITER_API_URL", "https://quote-api.jup.ag/v6"},
    };
    for (const auto& [key, value] : kept) {
        ASSERT_EQ(now.count(key), 1u) << key;
        EXPECT_EQ(now.at(key), value) << key;
    }
    EXPECT_EQ(now.at("DATABASE_URL"), "sqlite:" + (config_dir() / "vexarin.db").string());
}

// The object the setup starts writes the chosen file at once; the rest of the
// fresh settings file (its connection defaults) waits for the next start, so
// the object keeps the addresses the agent was started with.
TEST_F(SetupCommandsTest, TheStartRunsOnTheChosenFileWithTheSettingsTheAgentStartedWith) {
    write_settings("WEBSOCKET_URL=ws://127.0.0.1:9/feed\nSOLANA_RPC_URL=http://127.0.0.1:9\n");
    EXPECT_EQ(setup(Json{{"db_path", "trading/chosen.db"}}), "Application setup completed successfully");
    ASSERT_EQ(*starts_, 1);
    EXPECT_EQ(last_start_->database_url, (config_dir() / "trading/chosen.db").string());
    EXPECT_EQ(last_start_->websocket_url, "ws://127.0.0.1:9/feed");
    EXPECT_EQ(last_start_->solana_rpc_url, "http://127.0.0.1:9");
}

// While an object runs on one file, a setup choosing another is refused before
// anything changes: the running tasks would go on writing the first file. The
// same file is set up as usual.
TEST_F(SetupCommandsTest, ASetupChoosingAnotherFileThanTheRunningOneChangesNothing) {
    const std::string before = "WEBSOCKET_URL=ws://127.0.0.1:9/feed\n";
    write_settings(before);
    running_on_ = config_dir() / "vexarin.db";
    EXPECT_EQ(setup(Json{{"db_path", "other.db"}}),
              "error: Vexarin is already running on the database " + running_on_->string() + ": it cannot switch to " +
                  (config_dir() / "other.db").string() + " while it runs");
    EXPECT_EQ(read_file(settings_file()), before);
    EXPECT_FALSE(fs::exists(config_dir() / "other.db"));
    EXPECT_FALSE(fs::exists(config_dir() / "settings.conf.bak"));
    EXPECT_EQ(*starts_, 0);

    EXPECT_EQ(setup(Json{{"db_path", (config_dir() / "sub/../vexarin.db").string()}}),
              "Application setup completed successfully");
    EXPECT_EQ(settings().at("DATABASE_URL"), "sqlite:" + running_on_->string());
    EXPECT_EQ(*starts_, 1);
}

// A settings file that cannot be read may hold the wallet key: setup leaves it alone.
TEST_F(SetupCommandsTest, UnreadableSettingsAreNeverReplaced) {
    const std::string unreadable = "SOLANA_PRIVATE_KEY_ENCRYPTED=\xff\xfe\n";
    write_settings(unreadable);
    EXPECT_EQ(setup(Json{{"db_path", ""}}), "error: Failed to read config file: stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(settings_file()), unreadable);
    EXPECT_FALSE(fs::exists(config_dir() / "vexarin.db"));
    EXPECT_EQ(*starts_, 0);
}

// A key given to the setup is stored only encrypted, under the password that
// comes with it; a refused key stops the setup before anything is written.
TEST_F(SetupCommandsTest, APrivateKeyIsStoredEncryptedOrRefusedBeforeAnyChange) {
    const std::string key = keypair_text(1);
    struct Refusal {
        Json config;
        std::string expected;
    };
    const std::vector<Refusal> refusals{
        {Json{{"db_path", ""}, {"private_key", key}},
         "error: A password is required to store the private key: it is kept encrypted under that password"},
        {Json{{"db_path", ""}, {"private_key", key}, {"password", "seven77"}},
         "error: Failed to save encrypted private key: Failed to encrypt private key: Password must be at least 8 "
         "characters"},
        {Json{{"db_path", "/"}, {"private_key", key}, {"password", "long enough"}}, "error: Invalid database path"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.config.dump());
        EXPECT_EQ(setup(r.config), r.expected);
        EXPECT_FALSE(fs::exists(settings_file()));
        EXPECT_FALSE(fs::exists(config_dir() / "vexarin.db"));
        EXPECT_EQ(*starts_, 0);
    }

    core::LogCapture log;
    EXPECT_EQ(setup(Json{{"db_path", ""}, {"private_key", key}, {"password", "long enough"}}),
              "Application setup completed successfully");
    const auto map = settings();
    EXPECT_EQ(map.count("SOLANA_PRIVATE_KEY"), 0u);
    EXPECT_EQ(map.at("ENCRYPTION_ENABLED"), "true");
    EXPECT_EQ(read_file(settings_file()).find(key), std::string::npos);
    for (const auto& record : log.records()) EXPECT_EQ(record.message.find(key), std::string::npos) << record.message;
    wallet::KeyStorage storage;
    storage.settings = wallet_key_settings();
    auto stored = wallet::load_encrypted_private_key(storage, "long enough");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->text(), key);

    // A second setup keeps the stored key, and replaces it only with its password.
    EXPECT_EQ(setup(Json{{"db_path", ""}, {"private_key", keypair_text(2)}, {"password", "other password"}}),
              "error: Failed to save encrypted private key: Invalid password");
    EXPECT_EQ(setup(Json{{"db_path", ""}}), "Application setup completed successfully");
    EXPECT_EQ(wallet::load_encrypted_private_key(storage, "long enough")->text(), key);
}

// A key the page would not take, or a keypair whose halves do not belong
// together, stops the setup before anything is written, in words that never
// repeat the text; the forms the page takes set the agent up.
TEST_F(SetupCommandsTest, OnlyAKeyThePageAcceptsIsStored) {
    const std::string good = keypair_text(3);
    const std::string prefix = "error: Failed to save encrypted private key: ";
    const std::string invalid = prefix + "Invalid private key format. Expected base58 string or JSON array of 32 or 64 bytes";
    struct Case {
        std::string key;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"x", invalid},
        {"\x1b]0;title\x07\x1b[2J", invalid},
        {std::string(88, '1'), invalid},
        {halves_swapped(3, 4), prefix + "Invalid keypair: the public half is not the secret key's own"},
        {good, "Application setup completed successfully"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        core::reset_config_dir_cache_for_tests();
        fs::remove_all(config_dir());
        write_settings("WEBSOCKET_URL=ws://127.0.0.1:9/feed\n");
        const std::string before = read_file(settings_file());
        core::LogCapture log;
        const Json answer = setup(Json{{"db_path", ""}, {"private_key", c.key}, {"password", "long enough"}});
        EXPECT_EQ(answer, c.expected);
        if (c.expected.starts_with("error: ")) {
            EXPECT_EQ(read_file(settings_file()), before);
            EXPECT_FALSE(fs::exists(config_dir() / "vexarin.db"));
            EXPECT_EQ(call("check_setup_needed"), true);
            if (c.key.size() > 8) {
                EXPECT_EQ(answer.dump().find(c.key), std::string::npos);
            }
        } else {
            wallet::KeyStorage storage;
            storage.settings = wallet_key_settings();
            auto stored = wallet::load_encrypted_private_key(storage, "long enough");
            ASSERT_TRUE(stored) << stored.error();
            EXPECT_EQ(stored->text(), c.key);
        }
        if (c.key.size() > 8) {
            for (const auto& record : log.records()) {
                EXPECT_EQ(record.message.find(c.key), std::string::npos) << record.message;
            }
        }
    }
}

// A database path that cannot be a database (another program's SQLite file
// among them, whose bytes stay as they were: no log, no table, no column)
// fails the setup with the key, the settings file and the answer of
// check_setup_needed left as they were,
// so the page offers the wizard again and a second try (with another
// password) sets the agent up.
TEST_F(SetupCommandsTest, ABadDatabasePathLeavesTheKeyAndTheSettingsAsTheyWere) {
    const fs::path place = home_.path() / "places";
    fs::create_directories(place / "folder.db");
    const std::string notes = "These are my notes, not a database.\n\x01\x02 keep every byte\n";
    std::ofstream(place / "notes.db", std::ios::binary) << notes;
    std::ofstream(place / "plain", std::ios::binary) << "a regular file\n";
    // Another program's database, in the journal mode SQLite starts files in.
    SQLite::Database(place / "theirs.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
        .exec("CREATE TABLE trades(a, b); INSERT INTO trades VALUES (1, 'kept')");
    const std::string theirs = read_file(place / "theirs.db");
    struct Case {
        fs::path db_path;
        std::string expected_prefix;
    };
    const std::vector<Case> cases{
        {place / "folder.db", "error: Failed to initialize database: "},
        {place / "notes.db", "error: Failed to initialize database: "},
        {place / "theirs.db", "error: Failed to initialize database: " + (place / "theirs.db").string() +
                                  " is not a Vexarin database: it holds tables another program made; it is left "
                                  "as it is: choose a new file or a Vexarin database"},
        {place / "plain/inside.db", "error: Failed to initialize database: "},
        {place / "plain/deeper/inside.db", "error: Failed to initialize database: "},
        {"/proc/vexarin-setup.db", "error: Failed to initialize database: "},
        {"/proc/vexarin-setup/inside.db", "error: Failed to create database directory: "},
    };
    const std::string key = keypair_text(5);
    const std::string before = "WEBSOCKET_URL=ws://127.0.0.1:9/feed\n# written by hand\nHELIUS_URL=http://127.0.0.1:9001/\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db_path.string());
        write_settings(before);
        const Json answer = setup(Json{{"db_path", c.db_path.string()},
                                       {"private_key", key},
                                       {"password", "first password"},
                                       {"helius_rpc_url", "https://rpc.helius.example/?api-key=K"}});
        ASSERT_TRUE(answer.is_string()) << answer;
        EXPECT_EQ(answer.get<std::string>().rfind(c.expected_prefix, 0), 0u) << answer;
        EXPECT_EQ(read_file(settings_file()), before);
        EXPECT_FALSE(fs::exists(config_dir() / "settings.conf.bak"));
        EXPECT_EQ(call("check_setup_needed"), true);
        EXPECT_EQ(*starts_, 0);
        EXPECT_EQ(read_file(place / "notes.db"), notes);
        EXPECT_EQ(read_file(place / "theirs.db"), theirs);
        for (const char* side : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(fs::exists(place / (std::string("theirs.db") + side))) << side;
        }
        EXPECT_TRUE(fs::is_directory(place / "folder.db"));
        EXPECT_FALSE(fs::exists("/proc/vexarin-setup.db"));
    }
    // The wizard again, with another password: nothing stands in its way.
    EXPECT_EQ(setup(Json{{"db_path", ""}, {"private_key", key}, {"password", "second password"}}),
              "Application setup completed successfully");
    wallet::KeyStorage storage;
    storage.settings = wallet_key_settings();
    auto stored = wallet::load_encrypted_private_key(storage, "second password");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->text(), key);
}

// A write that fails after the key was stored takes the key back and removes
// the database file it created: here the settings file cannot be saved (its
// backup's place is taken by a folder).
TEST_F(SetupCommandsTest, ASettingsSaveThatFailsTakesTheStoredKeyBack) {
    const std::string before = "WEBSOCKET_URL=ws://127.0.0.1:9/feed\n";
    write_settings(before);
    fs::create_directories(config_dir() / "settings.conf.bak");
    const Json answer =
        setup(Json{{"db_path", "sub/chosen.db"}, {"private_key", keypair_text(6)}, {"password", "long enough"}});
    ASSERT_TRUE(answer.is_string()) << answer;
    EXPECT_EQ(answer.get<std::string>().rfind("error: Failed to keep a backup of the settings file: ", 0), 0u) << answer;
    EXPECT_EQ(read_file(settings_file()), before);
    EXPECT_FALSE(fs::exists(config_dir() / "sub/chosen.db"));
    EXPECT_FALSE(fs::exists(config_dir() / "sub"));
    EXPECT_EQ(call("check_setup_needed"), true);
    EXPECT_EQ(*starts_, 0);
}

// An existing file is taken when it is empty or is already the agent's
// database, whose rows stay.
TEST_F(SetupCommandsTest, AnEmptyFileOrTheAgentsDatabaseIsTaken) {
    const fs::path place = home_.path() / "places";
    fs::create_directories(place);
    std::ofstream(place / "zero.db", std::ios::binary);
    SQLite::Database(place / "blank.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("PRAGMA user_version = 3");
    database::forget_schema_setups_for_testing();
    {
        auto ours = database::Database::open(place / "ours.db");
        ASSERT_TRUE(ours) << ours.error();
        ASSERT_TRUE(ours->set_config("kept_row", "still here"));
    }
    // Written before the agent put its mark in the header: known by its tables.
    SQLite::Database(place / "ours.db", SQLite::OPEN_READWRITE).exec("PRAGMA application_id = 0");
    for (const char* name : {"zero.db", "blank.db", "ours.db"}) {
        SCOPED_TRACE(name);
        fs::remove(settings_file());
        EXPECT_EQ(setup(Json{{"db_path", (place / name).string()}}), "Application setup completed successfully");
        EXPECT_EQ(settings().at("DATABASE_URL"), "sqlite:" + (place / name).string());
        EXPECT_EQ(call("check_setup_needed"), false);
    }
    auto ours = database::Database::open(place / "ours.db");
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(ours->get_config("kept_row").value_or(std::nullopt), "still here");
}

// A setup cut short after its key was stored, with an undo that cannot write
// either, is still a setup to do: no database line, no mark. The next try,
// with another key and another password, replaces the key the cut-short one
// left.
TEST_F(SetupCommandsTest, ASetupWhoseUndoCannotWriteIsStillNeededAndCanBeRedone) {
    const fs::path aside = home_.path() / "config-aside";
    struct Case {
        const char* name;
        std::function<void()> after_key_save;  // makes the rest of the setup and its undo fail
        std::function<void()> put_back;
    };
    const std::vector<Case> cases{
        // The settings folder's place is taken by a regular file: no database,
        // no settings save, no undo can be written there.
        {"the settings folder went away",
         [&] {
             fs::rename(config_dir(), aside);
             std::ofstream(config_dir()) << "in the way\n";
         },
         [&] {
             fs::remove(config_dir());
             fs::rename(aside, config_dir());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::reset_config_dir_cache_for_tests();
        fs::remove_all(config_dir());
        write_settings("WEBSOCKET_URL=ws://127.0.0.1:9/feed\n");
        after_key_save_ = c.after_key_save;
        const Json failed = setup(Json{{"db_path", ""}, {"private_key", keypair_text(7)}, {"password", "first password"}});
        after_key_save_ = nullptr;
        ASSERT_TRUE(failed.is_string()) << failed;
        EXPECT_EQ(failed.get<std::string>().rfind("error: ", 0), 0u) << failed;
        c.put_back();
        EXPECT_EQ(settings().count("ENCRYPTION_ENABLED"), 1u) << "the undo did take the key back";
        EXPECT_EQ(settings().count("DATABASE_URL"), 0u) << "a key save wrote the database line";
        EXPECT_EQ(call("check_setup_needed"), true);

        EXPECT_EQ(setup(Json{{"db_path", ""}, {"private_key", keypair_text(8)}, {"password", "second password"}}),
                  "Application setup completed successfully");
        EXPECT_EQ(call("check_setup_needed"), false);
        wallet::KeyStorage storage;
        storage.settings = wallet_key_settings();
        auto stored = wallet::load_encrypted_private_key(storage, "second password");
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(stored->text(), keypair_text(8));
        // Done now: the stored key is the wallet's, replaced only with its password.
        EXPECT_EQ(setup(Json{{"db_path", ""}, {"private_key", keypair_text(9)}, {"password", "third password"}}),
                  "error: Failed to save encrypted private key: Invalid password");
    }
}

TEST_F(SetupCommandsTest, ABlankPrivateKeyIsIgnoredWithTheLegacyWarning) {
    for (const Json& blank : {Json(""), Json("   "), Json(nullptr)}) {
        SCOPED_TRACE(blank.dump());
        core::LogCapture log;
        EXPECT_EQ(setup(Json{{"db_path", ""}, {"private_key", blank}}), "Application setup completed successfully");
        EXPECT_EQ(log.contains("Legacy private key detected in setup config - skipping for security."),
                  !blank.is_null());
        const auto map = settings();
        EXPECT_EQ(map.count("SOLANA_PRIVATE_KEY"), 0u);
        EXPECT_EQ(map.count("SOLANA_PRIVATE_KEY_ENCRYPTED"), 0u);
    }
}

// The argument reads as an object or as an array of the three fields.
TEST_F(SetupCommandsTest, SetupConfigForms) {
    const std::string prefix = "error: invalid args `config` for command `setup_application`: ";
    struct Case {
        Json config;
        std::string expected;
    };
    const std::vector<Case> cases{
        {Json::array({"", nullptr, nullptr}), "Application setup completed successfully"},
        {Json::array({"", nullptr}), prefix + "invalid length 2, expected struct SetupConfig with 3 elements"},
        {Json::array({"", nullptr, nullptr, nullptr}), prefix + "invalid length 4, expected fewer elements in array"},
        {Json{{"private_key", nullptr}}, prefix + "missing field `db_path`"},
        {Json{{"db_path", 5}}, prefix + "invalid type: integer `5`, expected a string"},
        {Json{{"db_path", ""}, {"helius_rpc_url", true}}, prefix + "invalid type: boolean `true`, expected a string"},
        {Json("x.db"), prefix + "invalid type: string \"x.db\", expected struct SetupConfig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.dump());
        EXPECT_EQ(setup(c.config), c.expected);
    }
}

TEST_F(SetupCommandsTest, CurrentConfigShowsFlagsNeverKeys) {
    const std::string db = (home_.path() / "data/trades.db").string();
    struct Case {
        std::string file;
        Json expected;
    };
    const std::string default_db = (config_dir() / "vexarin.db").string();
    const std::vector<Case> cases{
        {"", Json{{"db_path", default_db}, {"has_encrypted_key", false}, {"has_legacy_key", false},
                  {"helius_rpc", ""}, {"quicknode_rpc", ""}}},
        {"DATABASE_URL=sqlite:" + db + "\nSOLANA_PRIVATE_KEY_ENCRYPTED={\"k\":1}\nSOLANA_PRIVATE_KEY=   \n",
         Json{{"db_path", db}, {"has_encrypted_key", true}, {"has_legacy_key", false}, {"helius_rpc", ""},
              {"quicknode_rpc", ""}}},
        {"DATABASE_URL=" + db + "\nSOLANA_PRIVATE_KEY=plainkey\nHELIUS_RPC_URL=https://h.example/K\n"
         "QUICKNODE_RPC_URL=https://q.example/K\n",
         Json{{"db_path", db}, {"has_encrypted_key", false}, {"has_legacy_key", true},
              {"helius_rpc", "https://h.example/K"}, {"quicknode_rpc", "https://q.example/K"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        shell::CommandRequest request;
        request.command = "get_current_config";
        const auto reply = testing::run_command(router_, io_, std::move(request));
        ASSERT_TRUE(reply.ok) << reply.text;
        EXPECT_EQ(reply.text, c.expected.dump()) << "keys in the record's order";  // sorted keys are its order too
        EXPECT_EQ(reply.text.find("plainkey"), std::string::npos);
    }
}

TEST_F(SetupCommandsTest, CurrentConfigCopiesOnlyTheRpcUrlsIntoTheEnvironment) {
    ::unsetenv("BIRDEYE_API_KEY");
    ::unsetenv("TELEGRAM_BOT_TOKEN");
    write_settings("HELIUS_RPC_URL=https://h.example/?api-key=K\nQUICKNODE_RPC_URL=https://q.example/K2\n"
                   "BIRDEYE_API_KEY=birdeye-secret\nTELEGRAM_BOT_TOKEN=123:abc\n");
    EXPECT_TRUE(call("get_current_config").is_object());
    EXPECT_EQ(rpc_url(kHeliusRpcUrl), "https://h.example/?api-key=K");
    EXPECT_EQ(rpc_url(kQuicknodeRpcUrl), "https://q.example/K2");
    EXPECT_STREQ(std::getenv("HELIUS_RPC_URL"), "https://h.example/?api-key=K");
    EXPECT_EQ(std::getenv("BIRDEYE_API_KEY"), nullptr);
    EXPECT_EQ(std::getenv("TELEGRAM_BOT_TOKEN"), nullptr);
}

const std::string kHeliusScheme =
    "Helius RPC URL must start with https:// (http:// only for a loopback host: localhost, 127.0.0.0/8 or [::1])";

TEST_F(SetupCommandsTest, RpcSettingsTable) {
    struct Case {
        std::string helius;
        std::string quicknode;
        std::string expected;
        std::string stored_helius;
        std::string stored_quicknode;
    };
    const std::vector<Case> cases{
        {"  ", "", "error: At least one RPC endpoint is required", "https://old-h/", "https://old-q/"},
        {" https://h.example/", "", "error: " + kHeliusScheme, "https://old-h/", "https://old-q/"},
        {"http://h.example/", "", "error: " + kHeliusScheme, "https://old-h/", "https://old-q/"},
        {"", "wss://q.example/",
         "error: QuickNode RPC URL must start with https:// (http:// only for a loopback host: localhost, "
         "127.0.0.0/8 or [::1])",
         "https://old-h/", "https://old-q/"},
        {"https://", "", "error: Helius RPC URL is not a valid address", "https://old-h/", "https://old-q/"},
        // A valid Helius URL does not carry a refused QuickNode one in with it.
        {"https://h.example/K", "http://q.example/", "error: QuickNode RPC URL must start with https:// (http:// only "
         "for a loopback host: localhost, 127.0.0.0/8 or [::1])", "https://old-h/", "https://old-q/"},
        {"", "https://q.example/K", "RPC settings updated successfully", "https://old-h/", "https://q.example/K"},
        {"http://127.0.0.1:8899/?api-key=loopback-market", "", "RPC settings updated successfully",
         "http://127.0.0.1:8899/?api-key=loopback-market", "https://old-q/"},
        {"https://h.example/K", "https://q.example/K", "RPC settings updated successfully", "https://h.example/K",
         "https://q.example/K"},
        {"https://h.example/\nEVIL=1", "", "error: Helius RPC URL is not a valid address", "https://old-h/",
         "https://old-q/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helius + " | " + c.quicknode);
        write_settings("HELIUS_RPC_URL=https://old-h/\nQUICKNODE_RPC_URL=https://old-q/\nTELEGRAM_CHAT_ID=42\n");
        EXPECT_EQ(call("update_rpc_settings", Json{{"heliusRpc", c.helius}, {"quicknodeRpc", c.quicknode}}),
                  c.expected);
        const SettingsMap now = settings();
        EXPECT_EQ(now.at("HELIUS_RPC_URL"), c.stored_helius);
        EXPECT_EQ(now.at("QUICKNODE_RPC_URL"), c.stored_quicknode);
        EXPECT_EQ(now.at("TELEGRAM_CHAT_ID"), "42");  // the rest of the file stays
    }
    EXPECT_EQ(rpc_url(kHeliusRpcUrl), "https://h.example/K");
}

// The page checks the same rule with the same words: both sides read their
// cases from one table. Every case through update_rpc_settings, as the wallet
// form and the settings page send it, and through the first-run setup.
TEST_F(SetupCommandsTest, EveryRpcUrlCommandKeepsTheOneRule) {
    const Json table = Json::parse(testing::read_test_data("rpc", "rpc_url_cases.json"));
    auto problem_text = [&](const Json& problem, const std::string& label) {
        std::string text = table.at("problems").at(problem.get<std::string>()).get<std::string>();
        return text.replace(text.find("{label}"), 7, label);
    };
    ASSERT_GE(table.at("cases").size(), 20u);
    for (const Json& c : table.at("cases")) {
        const std::string url = c.at("url").get<std::string>();
        SCOPED_TRACE(url);
        const Json& problem = c.at("problem");
        write_settings("HELIUS_RPC_URL=https://old-h/\nQUICKNODE_RPC_URL=https://old-q/\n");
        EXPECT_EQ(call("update_rpc_settings", Json{{"heliusRpc", ""}, {"quicknodeRpc", url}}),
                  problem.is_null() ? Json("RPC settings updated successfully")
                                    : Json("error: " + problem_text(problem, "QuickNode")));
        EXPECT_EQ(settings().at("QUICKNODE_RPC_URL"), problem.is_null() ? url : "https://old-q/");
    }
}

// A setup that brings a refused RPC URL stores nothing: not the wallet key
// that came with it, not the settings, not the database.
TEST_F(SetupCommandsTest, ASetupWithARefusedRpcUrlStoresNothing) {
    const std::string key = keypair_text(1);
    for (const std::string url : {"http://rpc.example/?api-key=K", "https://user@rpc.example/", "rpc.example"}) {
        SCOPED_TRACE(url);
        const Json answer =
            setup(Json{{"db_path", ""}, {"private_key", key}, {"password", "long enough"}, {"helius_rpc_url", url}});
        ASSERT_TRUE(answer.is_string());
        EXPECT_EQ(answer.get<std::string>().rfind("error: Helius RPC URL ", 0), 0u) << answer;
        EXPECT_FALSE(fs::exists(settings_file()));
        EXPECT_FALSE(fs::exists(config_dir() / "vexarin.db"));
        EXPECT_EQ(*starts_, 0);
    }
    // The loopback market's address sets the agent up, key and all.
    EXPECT_EQ(setup(Json{{"db_path", ""},
                         {"private_key", key},
                         {"password", "long enough"},
                         {"helius_rpc_url", "http://127.0.0.1:41234/?api-key=loopback-market"}}),
              "Application setup completed successfully");
    EXPECT_EQ(settings().at("HELIUS_RPC_URL"), "http://127.0.0.1:41234/?api-key=loopback-market");
    wallet::KeyStorage storage;
    storage.settings = wallet_key_settings();
    auto stored = wallet::load_encrypted_private_key(storage, "long enough");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->text(), key);
}

// Links go to the system handler as one argument, never through a shell, and
// the handler does not inherit the keyed RPC URLs.
TEST_F(SetupCommandsTest, OpenUrlSchemeTable) {
    testing::RecordingOpener opener;
    ASSERT_TRUE(set_rpc_url(kHeliusRpcUrl, "https://rpc.example/?api-key=SECRET"));
    for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "/etc/passwd", "-x", "vexarin://settings",
                                "ftp://example.com/", "", "https://example.com/\nsecond", "https://example.com/\x7f"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(call("open_url", Json{{"url", refused}}),
                  "error: Failed to open URL: only http, https, mailto and tel links can be opened");
    }
    const std::vector<std::string> accepted{"https://example.com/a?b=1&c=two words", "HTTP://example.com/",
                                            "mailto:team@example.com", "tel:+15551234567",
                                            "https://example.com/$(touch pwned);rm -rf ~"};
    for (const auto& url : accepted) {
        SCOPED_TRACE(url);
        EXPECT_EQ(call("open_url", Json{{"url", url}}), Json());
        EXPECT_NE(opener.wait_for_line(url).find(url + "\n"), std::string::npos);
    }
    // Exactly the accepted links, one line (one argument) each, in order.
    std::string expected;
    for (const auto& url : accepted) expected += url + "\n";
    EXPECT_EQ(opener.text(), expected);
    EXPECT_FALSE(fs::exists("pwned"));
    const std::string env = opener.environment();
    EXPECT_NE(env.find("PATH="), std::string::npos);
    EXPECT_EQ(env.find("HELIUS_RPC_URL"), std::string::npos);
    EXPECT_EQ(env.find("SECRET"), std::string::npos);
}

TEST_F(SetupCommandsTest, OpenConfigDirectoryCreatesAndShowsIt) {
    testing::RecordingOpener opener;
    EXPECT_EQ(call("open_config_directory"), Json());
    const std::string dir = config_dir().string();
    EXPECT_EQ(opener.wait_for_line(dir), dir + "\n");
    EXPECT_TRUE(fs::is_directory(config_dir()));
}

// A setup while the start-up creates the application object waits for the
// creation to finish before it writes anything, then looks at the file the
// registered object runs on: another file is refused with nothing changed;
// on the same file the setup completes, finds the object registered and
// creates no second object and opens no second pool.
TEST_F(SetupCommandsTest, ASetupDuringTheStartWaitsAndFindsTheRegisteredObject) {
    shell::CommandRouter router{io_.get_executor()};
    register_setup_commands(router, production_setup_services(system_runtime(io_.get_executor())));
    core::LogCapture log;
    database::forget_schema_setups_for_testing();
    const fs::path running = config_dir() / "vexarin.db";
    fs::create_directories(config_dir());
    auto pool = database_pool::DatabasePool::create(running, database_pool::PoolServices{});
    ASSERT_TRUE(pool) << pool.error();

    std::vector<shell::CommandReply> replies;
    const auto send = [&](const std::string& db_path) {
        shell::CommandRequest request;
        request.command = "setup_application";
        request.args = Json{{"config", Json{{"db_path", db_path}}}};
        ASSERT_TRUE(router.handle(std::move(request), [&](shell::CommandReply r) { replies.push_back(std::move(r)); }));
    };
    const auto drive = [&](std::size_t count) {
        for (int i = 0; i < 3000 && replies.size() < count; ++i) {
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(10));
        }
        return replies.size() == count;
    };

    auto starting = app_creation_lock().try_lock();  // the start-up at work
    ASSERT_TRUE(starting);
    send("other.db");
    send("");
    io_.restart();
    io_.poll();
    EXPECT_TRUE(replies.empty()) << "the setups wait for the creation under way";
    EXPECT_FALSE(fs::exists(settings_file()));

    auto registered = std::make_shared<core::Mutex<VexarinApp>>();
    (*registered->try_lock())->db_pool = *pool;
    state::set_app(registered);  // the start-up registers its object and lets go
    starting->unlock();
    ASSERT_TRUE(drive(2));
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].text, "Vexarin is already running on the database " + running.string() +
                                   ": it cannot switch to " + (config_dir() / "other.db").string() + " while it runs");
    EXPECT_TRUE(replies[1].ok) << replies[1].text;
    EXPECT_EQ(settings().at("DATABASE_URL"), "sqlite:" + running.string());
    EXPECT_FALSE(fs::exists(config_dir() / "other.db"));
    EXPECT_TRUE(log.contains("Application already running on the chosen database"));
    EXPECT_EQ(state::get_app_clone(), registered);
    EXPECT_FALSE(log.contains("Database pool stored globally"));
    state::set_app(nullptr);
    (*pool)->close();
}

}  // namespace
}  // namespace vexarin::app
