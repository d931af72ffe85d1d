// The page shows the stored Helius URL masked (its key as "••••" and its last
// four characters) and may hand that mask back unchanged: every writer of the
// URL then keeps the stored URL, and refuses a mask that is not the stored
// URL's, with nothing written. No writer stores the dots, which would send
// every RPC call out without its key.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/registered_app.hpp"
#include "app/runtime_env.hpp"
#include "app/settings.hpp"
#include "app/setup_commands.hpp"
#include "app/state.hpp"
#include "core/config_dir.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database_pool/pool.hpp"
#include "shell/router.hpp"
#include "support/registry_runtime.hpp"
#include "support/router_driver.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

namespace fs = std::filesystem;
using core::Json;

const std::string kStored = "https://mainnet.helius-rpc.com/?api-key=6f1c2d3e-aaaa-bbbb-cccc-0123456789ab";
const std::string kMask = "https://mainnet.helius-rpc.com/?api-key=••••89ab";
const std::string kRefusedMask =
    "Helius RPC URL still shows the saved key hidden (••••): type the whole URL with its key";

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class HeliusMaskWritersTest : public ::testing::Test {
protected:
    HeliusMaskWritersTest() {
        core::reset_config_dir_cache_for_tests();
        fs::create_directories(home_.config_dir());
        database::forget_schema_setups_for_testing();
        auto pool = database_pool::DatabasePool::create(home_.config_dir() / "vexarin.db", {});
        EXPECT_TRUE(pool) << pool.error();
        if (pool) pool_ = *pool;
        state::set_db_pool_global(pool_);
        test::register_app_object(pool_, nullptr);
        // The production table: save_helius_rpc_url reaches the settings through it.
        register_command_table(table_, testing::registry_runtime(core::system_clock(), io_.get_executor()));
        // The set-up as production wires it, but for the application start.
        SetupServices setup = production_setup_services(testing::registry_runtime());
        setup.start_application = [](AppConfig) -> core::Task<core::Status> { co_return core::Status::success(); };
        register_setup_commands(setup_router_, std::move(setup));
    }
    ~HeliusMaskWritersTest() override {
        if (pool_) pool_->close();
        state::set_app(nullptr);
        state::set_db_pool_global(nullptr);
        core::reset_config_dir_cache_for_tests();
    }

    Json call(shell::CommandRouter& router, const std::string& command, Json args) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router, io_, std::move(request)));
    }

    fs::path settings_file() const { return home_.config_dir() / "settings.conf"; }

    testing::TempHome home_;
    asio::io_context io_;
    std::shared_ptr<database_pool::DatabasePool> pool_;
    shell::CommandRouter table_{io_.get_executor()};
    shell::CommandRouter setup_router_{io_.get_executor()};
};

TEST_F(HeliusMaskWritersTest, EveryWriterTakesTheStoredUrlsMaskForTheStoredUrl) {
    struct Writer {
        const char* name;
        std::function<Json(const std::string& url)> write;
        Json success;
        std::string refusal_prefix;
    };
    const std::vector<Writer> writers{
        {"first-run set-up",
         [&](const std::string& url) {
             return call(setup_router_, "setup_application",
                         Json{{"config", {{"db_path", ""}, {"helius_rpc_url", url}}}});
         },
         "Application setup completed successfully", ""},
        {"RPC settings",
         [&](const std::string& url) {
             return call(table_, "update_rpc_settings", Json{{"heliusRpc", url}, {"quicknodeRpc", ""}});
         },
         "RPC settings updated successfully", ""},
        {"settings page's Helius save",
         [&](const std::string& url) { return call(table_, "save_helius_rpc_url", Json{{"rpcUrl", url}}); },
         Json(nullptr), "Failed to save Helius RPC URL: "},
    };
    struct Handed {
        const char* name;
        std::string url;
        bool kept;  // stands for the stored URL
    };
    const std::vector<Handed> handed{
        {"the stored URL's mask", kMask, true},
        {"another key's mask", "https://mainnet.helius-rpc.com/?api-key=••••0000", false},
        {"the mask on another host", "https://other.example/?api-key=••••89ab", false},
        {"dots typed around a key", "https://mainnet.helius-rpc.com/?api-key=••••6f1c2d3e", false},
    };
    const std::string before = "HELIUS_RPC_URL=" + kStored + "\nMY_OWN_SETTING=kept\n";
    for (const Writer& w : writers) {
        for (const Handed& h : handed) {
            SCOPED_TRACE(std::string(w.name) + ", " + h.name);
            std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << before;
            ASSERT_TRUE(set_rpc_url(kHeliusRpcUrl, "https://before.example/"));
            const Json answer = w.write(h.url);
            if (h.kept) {
                EXPECT_EQ(answer, w.success);
                const auto settings = load_config_from_file();
                ASSERT_TRUE(settings) << settings.error();
                EXPECT_EQ(settings->at("HELIUS_RPC_URL"), kStored);
                EXPECT_EQ(settings->at("MY_OWN_SETTING"), "kept");
                EXPECT_EQ(rpc_url(kHeliusRpcUrl), kStored) << "the clients' URL carries the key";
            } else {
                EXPECT_EQ(answer, "error: " + w.refusal_prefix + kRefusedMask);
                EXPECT_EQ(read_file(settings_file()), before) << "nothing written";
                EXPECT_EQ(rpc_url(kHeliusRpcUrl), "https://before.example/");
            }
            EXPECT_EQ(read_file(settings_file()).find("••••"), std::string::npos);
            // The page's row holds the mask only, whatever came.
            EXPECT_EQ(call(table_, "get_config", Json{{"key", "HELIUS_RPC_URL"}}).dump().find("6f1c2d3e"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vexarin::app
