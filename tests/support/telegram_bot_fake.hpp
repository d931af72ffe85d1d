// A fake of the Telegram Bot API's sendMessage on LoopbackHttpServer. It
// takes POST /bot<token>/sendMessage for any token, records the token it
// found in the path and the JSON body, and answers what the test set: the
// service's own 200, 400 and 401 bodies, a bare 204, a late answer, no
// answer at all, or a reset connection.
//
//   TelegramBotFake bot;
//   bot.answer(TelegramBotFake::bad_request("Bad Request: chat not found"));
//   settings[API_URL_KEY] = bot.base_url();
//   ... bot.messages().at(0).token, bot.messages().at(0).body["text"] ...
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace vexarin::testing {

class TelegramBotFake {
public:
    struct Message {
        std::string token;    // from the path, between "/bot" and "/sendMessage"
        nlohmann::json body;  // discarded when the body is not JSON
        std::string content_type;
        std::string user_agent;  // empty when none was sent
    };

    // Answers ok() until told otherwise.
    TelegramBotFake();

    // Every request answers `response` from now on.
    void answer(HttpResponse response);
    // Answers ok() only after `wait` (other requests are served meanwhile).
    void delay(std::chrono::milliseconds wait);
    // Takes requests and never answers them (until the fake goes away).
    void hang();
    // Resets every connection without a byte of answer.
    void reset();

    // The service's answers.
    static HttpResponse ok();                                  // 200 {"ok":true,"result":{...}}
    static HttpResponse no_content();                          // 204, no body
    static HttpResponse bad_request(const std::string& what);  // 400 {"ok":false,"error_code":400,...}
    static HttpResponse unauthorized();                        // 401 "Unauthorized"
    static std::string bad_request_body(const std::string& what);
    static std::string unauthorized_body();

    std::string base_url() const { return server_.base_url(); }
    std::vector<Message> messages() const;
    std::size_t request_count() const { return server_.request_count(); }
    std::vector<HttpRequest> requests() const { return server_.requests(); }
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return server_.wait_for_requests(count, timeout);
    }

private:
    LoopbackHttpServer server_;
};

}  // namespace vexarin::testing
