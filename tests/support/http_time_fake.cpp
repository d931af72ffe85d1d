#include "support/http_time_fake.hpp"

#include <mutex>

namespace vexarin::testing {

struct HttpTimeFake::Impl {
    std::mutex mutex;
    Mode mode = Mode::Answer;
    std::string body = "{}";
    unsigned status = 200;
    std::string content_type = "application/json";
    std::chrono::steady_clock::duration delay{};
    // Last, so both stop serving before the fields their handlers read go
    // away; `server` (which redirects to `other`) stops first.
    LoopbackHttpServer other;
    LoopbackHttpServer server;

    HttpResponse body_response() {
        std::lock_guard lock(mutex);
        return HttpResponse::text(body, status, content_type);
    }

    HttpResponse respond(const HttpRequest& request) {
        Mode m;
        std::chrono::steady_clock::duration wait;
        {
            std::lock_guard lock(mutex);
            m = mode;
            wait = delay;
        }
        switch (m) {
            case Mode::Answer:
                return body_response();
            case Mode::Silent:
                // Far beyond any client time-out; the server drops it when it goes away.
                return HttpResponse::close_without_answer().after(std::chrono::hours(1));
            case Mode::WrongOrigin:
                return HttpResponse::text("", 302).with_header("Location", other.base_url() + request.target);
            case Mode::Malformed:
                return HttpResponse::text("<html><body>time service unavailable</body></html>", 200, "text/html");
            case Mode::Slow:
                return body_response().after(wait);
        }
        return HttpResponse::text("unknown mode", 500);
    }
};

HttpTimeFake::HttpTimeFake() : impl_(std::make_shared<Impl>()) {
    Impl* impl = impl_.get();  // the servers live inside impl and stop before it goes
    impl_->server.set_fallback([impl](const HttpRequest& r) { return impl->respond(r); });
    impl_->other.set_fallback([impl](const HttpRequest&) { return impl->body_response(); });
}

HttpTimeFake::~HttpTimeFake() = default;

std::string HttpTimeFake::url(std::string_view path) const { return impl_->server.url(path); }

void HttpTimeFake::set_mode(Mode mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->mode = mode;
}

void HttpTimeFake::set_body(std::string body, unsigned status, std::string content_type) {
    std::lock_guard lock(impl_->mutex);
    impl_->body = std::move(body);
    impl_->status = status;
    impl_->content_type = std::move(content_type);
}

void HttpTimeFake::set_json(const nlohmann::json& body, unsigned status) {
    set_body(body.dump(), status, "application/json");
}

void HttpTimeFake::set_delay(std::chrono::steady_clock::duration delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->delay = delay;
}

std::size_t HttpTimeFake::request_count() const { return impl_->server.request_count(); }
LoopbackHttpServer& HttpTimeFake::server() { return impl_->server; }
LoopbackHttpServer& HttpTimeFake::other_origin() { return impl_->other; }

}  // namespace vexarin::testing
