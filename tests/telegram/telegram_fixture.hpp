// Shared by the Telegram suites: an in-memory settings file (that can be
// made unreadable), the Bot API fake behind the notifier's address, a slot
// of the test's own, and standard output kept so a test can show that the
// bot token never reached it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/asio.hpp"
#include "core/async_test_util.hpp"
#include "support/telegram_bot_fake.hpp"
#include "telegram/telegram_notifier.hpp"

namespace vexarin::telegram::test {

using namespace std::chrono_literals;

inline constexpr const char* kToken = "123456789:AAH-secret_Token-xyz";
inline constexpr const char* kChat = "-1001234567890";

// The settings file as the notifier sees it: load and an atomic update that
// writes nothing when the file cannot be read or the change refuses.
struct FakeSettings {
    SettingsMap map;
    std::optional<std::string> read_error;
    int writes = 0;

    TelegramSettings bind() {
        TelegramSettings s;
        s.load = [this]() -> core::Result<SettingsMap> {
            if (read_error) return core::Error{*read_error};
            return map;
        };
        s.update = [this](const std::function<core::Status(SettingsMap&)>& change) -> core::Status {
            if (read_error) return core::Error{*read_error};
            SettingsMap copy = map;
            if (core::Status changed = change(copy); !changed) return changed;
            map = std::move(copy);
            ++writes;
            return core::Status::success();
        };
        return s;
    }
};

// Runs `task` on `io` until it has finished (replies of the HTTP client's
// blocking pool wake it).
template <typename T>
T run_on(asio::io_context& io, core::Task<T> task) {
    auto outcome = core::test::spawn(io, std::move(task));
    while (!outcome->finished()) {
        io.restart();
        io.run_one();
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

class TelegramTest : public ::testing::Test {
protected:
    void SetUp() override { ::testing::internal::CaptureStdout(); }
    void TearDown() override {
        if (!stdout_taken_) ::testing::internal::GetCapturedStdout();
    }

    // Everything printed so far (once per test).
    std::string printed() {
        stdout_taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

    TelegramEndpoints endpoints(std::chrono::milliseconds timeout = 2s) {
        TelegramEndpoints e;
        e.api_url = bot_.base_url();
        e.send_timeout = timeout;
        return e;
    }
    TelegramNotifier notifier(std::string token = kToken, std::string chat = kChat) {
        return TelegramNotifier(std::move(token), std::move(chat), endpoints());
    }

    // Saved keys pointing at the fake.
    void save_keys(std::string token = kToken, std::string chat = kChat) {
        settings_.map[std::string(BOT_TOKEN_KEY)] = std::move(token);
        settings_.map[std::string(CHAT_ID_KEY)] = std::move(chat);
    }

    TelegramServices services() {
        settings_.map[std::string(API_URL_KEY)] = bot_.base_url();
        TelegramServices s;
        s.settings = settings_.bind();
        s.slot = &slot_;
        return s;
    }

    template <typename T>
    T run(core::Task<T> task) {
        return run_on(io_, std::move(task));
    }

    bool slot_filled() {
        auto guard = slot_.lock().try_read();
        return guard && (*guard)->has_value();
    }

    asio::io_context io_;
    testing::TelegramBotFake bot_;
    FakeSettings settings_;
    NotifierSlot slot_;
    bool stdout_taken_ = false;
};

}  // namespace vexarin::telegram::test
