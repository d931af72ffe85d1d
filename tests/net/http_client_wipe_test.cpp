// The client's own copies of a request's URL (a bot token sits in its path)
// are wiped before their memory goes back to the allocator. This program's operator delete looks into
// every block freed while a watch is on for a marker that only those copies
// hold: it travels in the URL's fragment, which libcurl never sends, so the
// peer never holds it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/async_test_util.hpp"
#include "net/http_client.hpp"
#include "support/loopback_http_server.hpp"

namespace {

// Two halves, joined only in the buffer under watch.
constexpr std::string_view kMarkerHead = "wipe-watch-";
constexpr std::string_view kMarkerTail = "7f3c9a1e5d";

struct FreeWatch {
    std::atomic<bool> on{false};
    std::atomic<int> blocks_with_marker{0};
    std::atomic<const void*> awaited{nullptr};
    std::mutex mutex;
    std::condition_variable freed;
    bool awaited_freed = false;
};

// Never destroyed: blocks are freed until the very end of the program.
FreeWatch& watch() {
    static FreeWatch& w = *new FreeWatch;
    return w;
}

bool holds_marker(const void* block) {
    const std::size_t size = malloc_usable_size(const_cast<void*>(block));
    const auto* bytes = static_cast<const char*>(block);
    const std::size_t n = kMarkerHead.size() + kMarkerTail.size();
    for (std::size_t i = 0; i + n <= size; ++i) {
        if (std::memcmp(bytes + i, kMarkerHead.data(), kMarkerHead.size()) == 0 &&
            std::memcmp(bytes + i + kMarkerHead.size(), kMarkerTail.data(), kMarkerTail.size()) == 0) {
            return true;
        }
    }
    return false;
}

void look_into(void* block) {
    FreeWatch& w = watch();
    if (holds_marker(block)) w.blocks_with_marker.fetch_add(1);
    if (block == w.awaited.load()) {
        std::lock_guard lock(w.mutex);
        w.awaited_freed = true;
        w.freed.notify_all();
    }
}

}  // namespace

// The whole family is replaced, allocation included: every block the delete
// frees came from malloc, also where a sanitizer brings operators of its own.
void* operator new(std::size_t size) {
    for (;;) {
        if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }

void operator delete(void* block) noexcept {
    if (block != nullptr && watch().on.load(std::memory_order_acquire)) look_into(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

namespace vexarin::net {
namespace {

using namespace std::chrono_literals;
namespace fake = vexarin::testing;

TEST(HttpClientWipe, TheClientsCopiesOfTheUrlAreWipedBeforeTheyAreFreed) {
    fake::LoopbackHttpServer server;
    server.set_fallback([](const fake::HttpRequest&) { return fake::HttpResponse::text("ok"); });
    const HttpClient client(HttpClientOptions{.connect_timeout = 2s, .total_timeout = 10s});

    HttpRequest request;
    request.method = "POST";
    request.body = "{}";
    std::string url = server.url("/bot123456:token/sendMessage#");
    url.reserve(url.size() + kMarkerHead.size() + kMarkerTail.size());
    url.append(kMarkerHead).append(kMarkerTail);

    FreeWatch& w = watch();
    w.awaited.store(url.data());
    w.on.store(true, std::memory_order_release);
    request.url = std::move(url);
    asio::io_context io;
    auto outcome = core::test::spawn(io, client.request(std::move(request)));
    io.run();
    ASSERT_TRUE(outcome->value.has_value());
    ASSERT_TRUE(outcome->value->ok()) << outcome->value->error();
    EXPECT_EQ((*outcome->value)->body, "ok");
    {
        // The job that held the request lets it go on the pool's thread,
        // just after the answer is handed over.
        std::unique_lock lock(w.mutex);
        EXPECT_TRUE(w.freed.wait_for(lock, 10s, [&] { return w.awaited_freed; })) << "the request was never freed";
    }
    w.on.store(false, std::memory_order_release);
    EXPECT_EQ(w.blocks_with_marker.load(), 0) << "a freed block still held the URL";
    EXPECT_EQ(server.requests().at(0).path, "/bot123456:token/sendMessage");
}

}  // namespace
}  // namespace vexarin::net
