// A fake HTTP time service on LoopbackHttpServer: answers every path with the
// body a test gives it, or misbehaves the way a real service can.
//
//   HttpTimeFake service;
//   service.set_json({{"unixtime", 1700000000}});
//   co_await fetch_server_time(client, service.url());
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "support/loopback_http_server.hpp"

namespace vexarin::testing {

class HttpTimeFake {
public:
    enum class Mode {
        Answer,       // the body set below, with its status
        Silent,       // takes the request and never answers (until the fake goes away)
        WrongOrigin,  // redirects (302) to another origin that answers the body
        Malformed,    // 200 with an HTML page that holds no time
        Slow,         // the body, after set_delay()
    };

    HttpTimeFake();
    ~HttpTimeFake();
    HttpTimeFake(const HttpTimeFake&) = delete;
    HttpTimeFake& operator=(const HttpTimeFake&) = delete;

    // A URL of this fake; the path does not matter to it.
    std::string url(std::string_view path = "/api/timezone/UTC") const;

    void set_mode(Mode mode);
    void set_body(std::string body, unsigned status = 200, std::string content_type = "application/json");
    void set_json(const nlohmann::json& body, unsigned status = 200);
    void set_delay(std::chrono::steady_clock::duration delay);

    // Requests that reached this fake (not counting the other origin).
    std::size_t request_count() const;
    LoopbackHttpServer& server();
    // The origin a WrongOrigin fake redirects to.
    LoopbackHttpServer& other_origin();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vexarin::testing
