#include "support/telegram_bot_fake.hpp"

#include <chrono>
#include <string_view>
#include <utility>

namespace vexarin::testing {
namespace {

constexpr std::string_view kPrefix = "/bot";
constexpr std::string_view kSuffix = "/sendMessage";

bool is_send_message(const std::string& path) {
    return path.size() > kPrefix.size() + kSuffix.size() && path.starts_with(kPrefix) && path.ends_with(kSuffix);
}

std::string token_of(const std::string& path) {
    return path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
}

}  // namespace

TelegramBotFake::TelegramBotFake() { answer(ok()); }

void TelegramBotFake::answer(HttpResponse response) {
    // The token is part of the path, so every path is taken and checked here.
    server_.set_fallback([response = std::move(response)](const HttpRequest& request) {
        if (request.method != "POST" || !is_send_message(request.path)) {
            return HttpResponse::json({{"ok", false}, {"error_code", 404}, {"description", "Not Found"}}, 404);
        }
        return response;
    });
}

void TelegramBotFake::delay(std::chrono::milliseconds wait) { answer(ok().after(wait)); }

void TelegramBotFake::hang() {
    // Far beyond any client time-out; the server drops it when it goes away.
    answer(ok().after(std::chrono::hours(1)));
}

void TelegramBotFake::reset() { answer(HttpResponse::reset()); }

HttpResponse TelegramBotFake::ok() {
    return HttpResponse::json({{"ok", true},
                               {"result",
                                {{"message_id", 17},
                                 {"date", 1765800000},
                                 {"chat", {{"id", -1001234567890}, {"type", "supergroup"}}},
                                 {"text", "sent"}}}});
}

HttpResponse TelegramBotFake::no_content() {
    HttpResponse response;
    response.status = 204;
    return response;
}

std::string TelegramBotFake::bad_request_body(const std::string& what) {
    return nlohmann::json{{"ok", false}, {"error_code", 400}, {"description", what}}.dump();
}

std::string TelegramBotFake::unauthorized_body() {
    return nlohmann::json{{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}}.dump();
}

HttpResponse TelegramBotFake::bad_request(const std::string& what) {
    return HttpResponse::text(bad_request_body(what), 400, "application/json");
}

HttpResponse TelegramBotFake::unauthorized() {
    return HttpResponse::text(unauthorized_body(), 401, "application/json");
}

std::vector<TelegramBotFake::Message> TelegramBotFake::messages() const {
    std::vector<Message> out;
    for (const HttpRequest& request : server_.requests()) {
        if (!is_send_message(request.path)) continue;
        out.push_back(Message{token_of(request.path), request.json(), request.header("Content-Type").value_or(""),
                              request.header("User-Agent").value_or("")});
    }
    return out;
}

}  // namespace vexarin::testing
