// The Telegram commands through a real router, on a temporary HOME whose
// settings file goes through the agent's own settings writer, with the Bot
// API fake behind the settings' API address. Every answer, log line and
// standard-output line of a test is kept, and none may hold the bot token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "core/config_dir.hpp"
#include "core/log.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/telegram_bot_fake.hpp"
#include "support/temp_home.hpp"
#include "telegram/telegram_commands.hpp"

namespace vexarin::telegram {
namespace {

using testing::TelegramBotFake;

constexpr const char* kToken = "123456789:AATpnCkcBZ1bPZJorTmqgTVk0K8ZXKZltv";
// The part of kToken after its colon, kept in step with it by hand. TearDown searches for this
// part alone, because the masked form rightly shows the bot number and the last four characters.
constexpr const char* kTokenSecret = "AATpnCkcBZ1bPZJorTmqgTVk0K8ZXKZltv";
constexpr const char* kMaskedToken = "123456789:••••Dsaw";
// Differs from kToken in both number and secret part, so a test that starts from an earlier setup
// can tell which of the two survived.
constexpr const char* kOldToken = "987654321:OldOldOldOldOldOldOldOldOldOld-_42";
constexpr const char* kOldTokenSecret = "OldOldOldOldOldOldOldOldOldOld-_42";

// Binary, so that two reads compare byte for byte. A file that cannot be opened reads as an empty
// string, so tests that compare before and after write the file first.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The permission bits without the file type. A failed stat gives 0, which can never pass for the
// 0600 the tests expect.
unsigned file_mode(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

class TelegramCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary HOME is a member and so already exists here; a directory cached by an
        // earlier test would still point at that test's HOME.
        core::reset_config_dir_cache_for_tests();
        ::testing::internal::CaptureStdout();
        register_telegram_commands(router_, services());
    }

    void TearDown() override {
        // Ends the capture begun in SetUp. The two must stay paired, since gtest allows one stdout
        // capture at a time.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // Both tokens are looked for after every test, whichever it used. Answers are covered if
        // they came through call() or were added to answers_ by hand.
        for (const char* secret : {kTokenSecret, kOldTokenSecret}) {
            for (const auto& a : answers_) EXPECT_EQ(a.find(secret), std::string::npos) << "answer: " << a;
            for (const auto& r : log_.records()) {
                EXPECT_EQ(r.message.find(secret), std::string::npos) << "log: " << r.message;
            }
            EXPECT_EQ(printed.find(secret), std::string::npos) << "printed: " << printed;
        }
        // What the commands printed, shown again when the test failed.
        if (HasFailure()) std::fputs(printed.c_str(), stderr);
        // Cleared again while this test's HOME still exists, so that no later test starts with its
        // directory in the cache.
        core::reset_config_dir_cache_for_tests();
    }

    // The settings file through the agent's writer, the slot of this test.
    TelegramServices services() {
        TelegramServices s;
        s.settings.load = [] { return app::load_config_from_file(); };
        s.settings.update = [](const std::function<core::Status(SettingsMap&)>& change) {
            return app::update_settings(change);
        };
        // The commands and the test share this one slot by address: fill_slot() prepares what a
        // command finds, and in_slot() reads what it left.
        s.slot = &slot_;
        return s;
    }

    std::filesystem::path settings_file() const { return home_.config_dir() / core::kSettingsFileName; }

    // A settings file as the user's: the fake's address, one unrelated key,
    // and the extra lines given.
    void write_settings(const std::string& extra_lines) {
        std::filesystem::create_directories(home_.config_dir());
        // Truncates, so each call replaces the whole file. The stream is a temporary that closes
        // at the end of this statement, so the text is on file before the permissions are set.
        std::ofstream(settings_file(), std::ios::binary | std::ios::trunc)
            << "HELIUS_RPC_URL=https://rpc.example/?api-key=abc\n"
            << API_URL_KEY << "=" << bot_.base_url() << "\n"
            << extra_lines;
        std::filesystem::permissions(settings_file(), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
    }
    void write_keys(const std::string& token, const std::string& chat_id) {
        write_settings(std::string(BOT_TOKEN_KEY) + "=" + token + "\n" + std::string(CHAT_ID_KEY) + "=" + chat_id +
                       "\n");
    }

    // A notifier already in the slot, as after an earlier setup.
    void fill_slot(const std::string& token, const std::string& chat_id) {
        // The notifier is built directly here and not from the settings file, so it has to be
        // given the fake's address itself.
        TelegramEndpoints endpoints;
        endpoints.api_url = bot_.base_url();
        run([&]() -> core::Task<void> {
            auto storing = slot_.store(TelegramNotifier(token, chat_id, endpoints));
            co_await std::move(storing);
        });
    }
    // A copy, which leaves the slot as it was; nullopt means the slot is empty.
    std::optional<TelegramNotifier> in_slot() {
        std::optional<TelegramNotifier> out;
        run([&]() -> core::Task<void> { out = co_await slot_.copy(); });
        return out;
    }

    // Runs a coroutine on io_ to its end before returning, which is what lets body and done be
    // captured by reference. The body must finish normally, because done is set only after it.
    // Other work pending on io_ may run in the same loop.
    template <typename F>
    void run(F body) {
        bool done = false;
        asio::co_spawn(io_, [&]() -> core::Task<void> {
            co_await body();
            done = true;
        }, asio::detached);
        while (!done) {
            // An io_context that ran out of work stays stopped, and run_one() would then return at
            // once without running anything; restart() clears that state.
            io_.restart();
            io_.run_one();
        }
    }

    shell::CommandRequest request(const std::string& name, core::Json args = core::Json::object()) {
        shell::CommandRequest r;
        r.command = name;
        r.args = std::move(args);
        return r;
    }
    // Drives one command to its reply. The raw text is kept for TearDown's search before it is
    // parsed. A command that must be left unanswered for a while cannot go through here and is
    // given to router_.handle() directly.
    core::Json call(const std::string& name, core::Json args = core::Json::object()) {
        auto reply = testing::run_command(router_, io_, request(name, std::move(args)));
        answers_.push_back(reply.text);
        return testing::reply_json(reply);
    }
    core::Json setup(const std::string& token, const std::string& chat_id) {
        return call("setup_telegram_notifications", {{"botToken", token}, {"chatId", chat_id}});
    }
    // The form in which a failed command comes back from call(). The prefix is not in the reply's
    // own text, as the test with the hung fake shows by reading that text directly.
    std::string error(const std::string& text) { return "error: " + text; }

    // The order of the members matters: they are destroyed in reverse, so the router goes before
    // the io_context whose executor it holds, and the slot and the fake outlive both.
    testing::TempHome home_;
    core::LogCapture log_;
    TelegramBotFake bot_;
    NotifierSlot slot_;
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    std::vector<std::string> answers_;
};

TEST(TelegramTokenMask, ShowsTheBotNumberAndTheLastFourCharacters) {
    struct Case {
        const char* token;
        const char* masked;
    };
    // The dots are four whatever the hidden length, so they do not give it away. "42:abcde" has
    // five characters after the colon and shows the last four, "bcde"; "42:abcd" has just four,
    // which would be all of them, so it shows none. In "7:sécrétéé" the last four characters are
    // "étéé"; counting bytes, where é takes two, would leave only "éé".
    const Case cases[] = {
        {kToken, kMaskedToken},
        {"", ""},
        {"42:abcde", "42:••••bcde"},
        // Four characters or fewer after the number: nothing of them shows.
        {"42:abcd", "42:••••"},
        {"42:", "42:••••"},
        // No number before a colon (a hand-edited file): no number shows.
        {"not-a-token-wxyz", "••••wxyz"},
        {":abcdefgh", "••••efgh"},
        {"12a:abcdefgh", "••••efgh"},
        // Characters, not bytes.
        {"7:sécrétéé", "7:••••étéé"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(mask_bot_token(c.token), c.masked);
    }
}

TEST_F(TelegramCommandsTest, SetupSendsTheTestMessageThenSavesTheKeysAndFillsTheSlot) {
    // Needed before setup, because the commands take the Bot API address from this file and it
    // names the fake.
    write_settings("");
    EXPECT_EQ(call("is_telegram_enabled"), false);

    EXPECT_EQ(setup(kToken, "-1001234567890"), SETUP_DONE);

    const auto messages = bot_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].token, kToken);
    EXPECT_EQ(messages[0].body["text"], TEST_MESSAGE);
    // A numeric chat id is given as text but goes out as a JSON number; a channel name such as
    // "@vexarin_channel" stays a string.
    EXPECT_EQ(messages[0].body["chat_id"], -1001234567890);
    // Saved through the settings writer: the other keys kept, the file private.
    const auto saved = app::load_config_from_file();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->at(std::string(BOT_TOKEN_KEY)), kToken);
    EXPECT_EQ(saved->at(std::string(CHAT_ID_KEY)), "-1001234567890");
    EXPECT_EQ(saved->at("HELIUS_RPC_URL"), "https://rpc.example/?api-key=abc");
    EXPECT_EQ(file_mode(settings_file()), 0600u);
    auto notifier = in_slot();
    ASSERT_TRUE(notifier);
    EXPECT_EQ(notifier->chat_id(), "-1001234567890");

    // The answer was false before setup and follows the slot, whereas get_telegram_config below
    // answers from the file; setup has to fill both.
    EXPECT_EQ(call("is_telegram_enabled"), true);
    EXPECT_EQ(call("get_telegram_config"),
              (core::Json{{"bot_token", kMaskedToken}, {"chat_id", "-1001234567890"}, {"is_configured", true}}));
    EXPECT_TRUE(log_.contains("📱 Setting up Telegram notifications with test message..."));
    EXPECT_TRUE(log_.contains("✅ Telegram notifications enabled successfully with test message sent"));
}

// A refused test message leaves the earlier keys and notifier in place.
TEST_F(TelegramCommandsTest, SetupSavesNothingWhenTheBotApiRefusesTheTestMessage) {
    struct Case {
        const char* name;
        testing::HttpResponse answer;
        std::string error;
    };
    const Case cases[] = {
        {"unknown chat", TelegramBotFake::bad_request("Bad Request: chat not found"),
         "Telegram API error: " + TelegramBotFake::bad_request_body("Bad Request: chat not found")},
        {"wrong token", TelegramBotFake::unauthorized(), "Telegram API error: " + TelegramBotFake::unauthorized_body()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored for each case, so that each starts from the same earlier setup and not from
        // what the case before it left.
        write_keys(kOldToken, "111");
        fill_slot(kOldToken, "111");
        const std::string before = read_file(settings_file());
        // The fake counts requests over all cases, so a case is judged by the difference: exactly
        // one more, which also rules out a retry.
        const std::size_t sent_before = bot_.request_count();
        bot_.answer(c.answer);

        EXPECT_EQ(setup(kToken, "222"), error(c.error));

        EXPECT_EQ(bot_.request_count(), sent_before + 1);
        EXPECT_EQ(read_file(settings_file()), before);
        auto notifier = in_slot();
        ASSERT_TRUE(notifier);
        // Chat "111" is the earlier notifier; "222" would mean that the refused one had replaced
        // it.
        EXPECT_EQ(notifier->chat_id(), "111");
    }
    EXPECT_FALSE(log_.contains("✅ Telegram notifications enabled"));
}

TEST_F(TelegramCommandsTest, SetupRefusesAMalformedTokenOrChatIdBeforeAnyRequest) {
    struct Case {
        const char* token;
        const char* chat_id;
        std::string_view error;
    };
    // A token is digits, a colon and a non-empty rest. It becomes part of the request's path,
    // where a space, a slash or a question mark would change the address. A chat id must not be
    // empty or hold control characters: newline, tab and 0x7f stand for these, and a newline would
    // also break the one line per key of the settings file.
    const Case cases[] = {
        {"", "42", INVALID_BOT_TOKEN},
        {"123456789", "42", INVALID_BOT_TOKEN},
        {"123456789:", "42", INVALID_BOT_TOKEN},
        {":AAHdqTcv", "42", INVALID_BOT_TOKEN},
        {"12a456789:AAHdqTcv", "42", INVALID_BOT_TOKEN},
        {"123456789:AAH dqTcv", "42", INVALID_BOT_TOKEN},
        {"123456789:AAH/../dqTcv", "42", INVALID_BOT_TOKEN},
        {"123456789:AAH?x=1", "42", INVALID_BOT_TOKEN},
        {kToken, "", INVALID_CHAT_ID},
        {kToken, "42\n", INVALID_CHAT_ID},
        {kToken, "4\t2", INVALID_CHAT_ID},
        {kToken, "\x7f", INVALID_CHAT_ID},
    };
    // With the fake's address on file, a request let through by mistake would reach the fake and
    // show in its count.
    write_settings("");
    const std::string before = read_file(settings_file());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token) + " / " + c.chat_id);
        EXPECT_EQ(setup(c.token, c.chat_id), error(std::string(c.error)));
    }
    EXPECT_EQ(bot_.request_count(), 0u);
    EXPECT_EQ(read_file(settings_file()), before);
    EXPECT_FALSE(in_slot());
}

TEST_F(TelegramCommandsTest, TestWithAnEmptySlotAndNothingSavedAsksForSetup) {
    // The round without a file has to come first, since write_settings() leaves one behind for the
    // rest of the test.
    for (bool with_file : {false, true}) {
        SCOPED_TRACE(with_file ? "settings without keys" : "no settings file");
        if (with_file) write_settings("");
        EXPECT_EQ(call("test_telegram_notification"), error(std::string(NOT_CONFIGURED)));
        EXPECT_FALSE(in_slot());
    }
    EXPECT_EQ(bot_.request_count(), 0u);
    EXPECT_TRUE(log_.contains("📱 [TEST] Notifier not in memory, loading from config..."));
    EXPECT_TRUE(log_.contains("⚠️ Telegram not configured. Please setup notifications first."));
}

TEST_F(TelegramCommandsTest, TestWithSavedKeysLoadsThemIntoTheSlotAndSends) {
    // Keys on file and an empty slot: the first test command must load, and the second must find
    // what the first one stored.
    write_keys(kToken, "@vexarin_channel");

    EXPECT_EQ(call("test_telegram_notification"), TEST_SENT);
    EXPECT_TRUE(log_.contains("📱 [TEST] Using freshly loaded notifier"));
    auto notifier = in_slot();
    ASSERT_TRUE(notifier);
    EXPECT_EQ(notifier->chat_id(), "@vexarin_channel");

    // The next test uses the notifier in memory, even with the file gone.
    std::filesystem::remove(settings_file());
    // Reading the file now would give NOT_CONFIGURED, so a sent message proves that the notifier
    // in memory was used, with the address it was built with.
    EXPECT_EQ(call("test_telegram_notification"), TEST_SENT);
    EXPECT_TRUE(log_.contains("📱 [TEST] Using existing notifier from memory"));
    EXPECT_EQ(call("is_telegram_enabled"), true);

    const auto messages = bot_.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.token, kToken);
        EXPECT_EQ(m.body["chat_id"], "@vexarin_channel");
        EXPECT_EQ(m.body["text"], TEST_MESSAGE);
    }
}

TEST_F(TelegramCommandsTest, TestAnswersTheSendsErrorUnchanged) {
    write_keys(kToken, "42");
    bot_.answer(TelegramBotFake::unauthorized());
    EXPECT_EQ(call("test_telegram_notification"),
              error("Telegram API error: " + TelegramBotFake::unauthorized_body()));
    EXPECT_FALSE(log_.contains("✅ Test notification sent successfully"));
}

// The test message goes out from a copy of the notifier: a disable issued
// while the Bot API has not answered goes through at once.
TEST_F(TelegramCommandsTest, TheTestMessageIsSentWithoutHoldingTheSlot) {
    // A fake of its own, held by pointer, so that it can be destroyed in the middle of the test
    // while bot_ stays up.
    auto hung = std::make_unique<TelegramBotFake>();
    hung->hang();
    // The file names bot_ while the slot's notifier names the hung fake, so a request arriving at
    // the hung fake also shows that the one in memory was used.
    write_keys(kToken, "42");
    {
        // The slot's notifier speaks to the fake that never answers.
        TelegramEndpoints endpoints;
        endpoints.api_url = hung->base_url();
        run([&]() -> core::Task<void> {
            auto storing = slot_.store(TelegramNotifier(kToken, "42", endpoints));
            co_await std::move(storing);
        });
    }

    std::vector<shell::CommandReply> tested;
    // Handed to the router directly, because call() would wait for a reply that cannot come yet.
    ASSERT_TRUE(router_.handle(request("test_telegram_notification"),
                               [&](shell::CommandReply r) { tested.push_back(std::move(r)); }));
    io_.restart();
    io_.poll();
    // The send must be under way before the disable is issued; otherwise the two would not overlap
    // and the test would prove nothing.
    ASSERT_TRUE(hung->wait_for_requests(1));

    std::vector<shell::CommandReply> disabled;
    ASSERT_TRUE(router_.handle(request("disable_telegram_notifications"),
                               [&](shell::CommandReply r) { disabled.push_back(std::move(r)); }));
    io_.restart();
    // poll() runs what is ready and does not wait for more. If the test command held the slot
    // during its send, the disable would still be queued behind it and disabled would be empty.
    io_.poll();
    ASSERT_EQ(disabled.size(), 1u) << "the disable waited for the test message";
    EXPECT_EQ(testing::reply_json(disabled[0]), DISABLED);
    EXPECT_TRUE(tested.empty());

    // The fake goes away without an answer: the test fails like any lost send.
    hung.reset();
    while (tested.empty()) {
        io_.restart();
        io_.run_one();
    }
    EXPECT_FALSE(tested[0].ok);
    // Only the start is compared, as the rest depends on how the connection was lost.
    EXPECT_TRUE(tested[0].text.starts_with("Failed to send Telegram message: ")) << tested[0].text;
    // This reply did not pass through call(), so it is added by hand for TearDown's search. A
    // transport error is worth searching, since the request's address contains the token.
    answers_.push_back(tested[0].text);
    // The test command ended after the disable and must not have put its copy back into the slot.
    EXPECT_FALSE(in_slot());
}

TEST_F(TelegramCommandsTest, ConfigAnswersTheSavedKeysWithTheTokenMasked) {
    struct Case {
        const char* name;
        std::optional<std::string> lines;  // no settings file without
        core::Json answer;
    };
    const std::string token_line = std::string(BOT_TOKEN_KEY) + "=" + kToken + "\n";
    const std::string chat_line = std::string(CHAT_ID_KEY) + "=-42\n";
    const Case cases[] = {
        {"no file", std::nullopt, {{"bot_token", ""}, {"chat_id", ""}, {"is_configured", false}}},
        {"no keys", "", {{"bot_token", ""}, {"chat_id", ""}, {"is_configured", false}}},
        {"both", token_line + chat_line, {{"bot_token", kMaskedToken}, {"chat_id", "-42"}, {"is_configured", true}}},
        {"token only", token_line, {{"bot_token", kMaskedToken}, {"chat_id", ""}, {"is_configured", false}}},
        {"chat only", chat_line, {{"bot_token", ""}, {"chat_id", "-42"}, {"is_configured", false}}},
        {"empty token", std::string(BOT_TOKEN_KEY) + "=\n" + chat_line,
         {{"bot_token", ""}, {"chat_id", "-42"}, {"is_configured", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that is not there is no error, so the first case needs no special
        // treatment.
        std::filesystem::remove(settings_file());
        if (c.lines) write_settings(*c.lines);
        EXPECT_EQ(call("get_telegram_config"), c.answer);
    }
    // The keys in ascending order, as the page reads them.
    EXPECT_EQ(answers_[2], R"({"bot_token":"123456789:••••Dsaw","chat_id":"-42","is_configured":true})");
    // Only the file counts: a notifier in memory does not make it configured.
    std::filesystem::remove(settings_file());
    fill_slot(kToken, "-42");
    EXPECT_EQ(call("get_telegram_config"), (core::Json{{"bot_token", ""}, {"chat_id", ""}, {"is_configured", false}}));
    EXPECT_EQ(bot_.request_count(), 0u);
}

TEST_F(TelegramCommandsTest, DisableTwiceEmptiesTheSlotAndRemovesOnlyTheTelegramKeys) {
    write_keys(kToken, "42");
    fill_slot(kToken, "42");

    // The second round finds an empty slot and no keys, and must give the same answer and leave
    // the other key and the file mode alone.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(call("disable_telegram_notifications"), DISABLED);
        EXPECT_FALSE(in_slot());
        const auto saved = app::load_config_from_file();
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->count(std::string(BOT_TOKEN_KEY)), 0u);
        EXPECT_EQ(saved->count(std::string(CHAT_ID_KEY)), 0u);
        EXPECT_EQ(saved->at("HELIUS_RPC_URL"), "https://rpc.example/?api-key=abc");
        EXPECT_EQ(file_mode(settings_file()), 0600u);
    }
    // The raw text is searched as well as the parsed keys, so that a remnant the parser passes
    // over would still be found.
    EXPECT_EQ(read_file(settings_file()).find("TELEGRAM_BOT_TOKEN"), std::string::npos);
    EXPECT_EQ(call("is_telegram_enabled"), false);
    // With the keys gone from the file too, the test command has nothing to load the notifier from
    // again.
    EXPECT_EQ(call("test_telegram_notification"), error(std::string(NOT_CONFIGURED)));
    EXPECT_EQ(bot_.request_count(), 0u);
    EXPECT_TRUE(log_.contains("✅ Telegram notifications disabled"));
}

// A settings file that exists but cannot be read may hold the wallet key:
// no command writes over it, each answers the read error.
TEST_F(TelegramCommandsTest, AnUnreadableSettingsFileStaysAsItWas) {
    write_keys(kOldToken, "111");
    // The bytes 0xff and 0xfe never occur in UTF-8, so the whole file fails to read. They are
    // appended, which keeps the keys written above in place.
    std::ofstream(settings_file(), std::ios::binary | std::ios::app) << "SOLANA_PUBLIC_KEY=\xff\xfe\n";
    fill_slot(kOldToken, "111");
    // Taken after the bad line is added, so the comparison at the end covers that line as well.
    const std::string before = read_file(settings_file());
    const std::string read_error = "Failed to read config file: stream did not contain valid UTF-8";

    EXPECT_EQ(setup(kToken, "222"), error("Failed to save Telegram config: " + read_error));
    EXPECT_EQ(bot_.request_count(), 0u) << "nothing is sent when nothing could be saved";
    // Setup failed before it touched the slot, so the earlier notifier is still there.
    EXPECT_EQ(in_slot()->chat_id(), "111");
    EXPECT_EQ(call("get_telegram_config"), error("Failed to load config: " + read_error));

    EXPECT_EQ(call("disable_telegram_notifications"), error("Failed to remove Telegram config: " + read_error));
    // The slot is emptied first; the keys left in the file come back with it.
    EXPECT_FALSE(in_slot());
    // False although both keys are still in the file: this answer comes from the slot, which the
    // failed disable had already emptied.
    EXPECT_EQ(call("is_telegram_enabled"), false);

    EXPECT_EQ(read_file(settings_file()), before);
    EXPECT_EQ(file_mode(settings_file()), 0600u);
}

}  // namespace
}  // namespace vexarin::telegram
