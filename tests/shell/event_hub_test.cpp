// The hub's fan-out under concurrent emits: every page sees the events it
// listens to exactly once and in the same order as every other page.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_hub.hpp"

#include "core/json.hpp"

namespace {

using vexarin::core::Json;
using vexarin::shell::EventHub;
using vexarin::shell::PageEventSink;

class RecordingPage final : public PageEventSink {
public:
    explicit RecordingPage(std::string event) : event_(std::move(event)) {}
    bool wants(std::string_view event) const override { return event == event_; }
    void deliver(std::shared_ptr<const std::string> message) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(*message);
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::string event_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

TEST(EventHub, ConcurrentEmitsReachEveryListeningPageOnceInOneOrder) {
    boost::asio::io_context io;
    EventHub hub(io.get_executor());
    auto first = std::make_shared<RecordingPage>("tick");
    auto second = std::make_shared<RecordingPage>("tick");
    auto other = std::make_shared<RecordingPage>("tock");
    hub.add_page(first);
    hub.add_page(other);

    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t) {
        emitters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (t == 0 && i == kEach / 2) hub.add_page(second);  // joins while events fly
                hub.emit("tick", Json{{"thread", t}, {"n", i}});
            }
        });
    }
    for (auto& e : emitters) e.join();

    const auto seen = first->texts();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(seen.front().rfind("{\"event\":\"tick\",\"payload\":{", 0), 0u) << seen.front();
    // Each emitter's own events keep their order.
    for (int t = 0; t < kThreads; ++t) {
        int next = 0;
        for (const std::string& text : seen) {
            const Json message = Json::parse(text);
            if (message["payload"]["thread"] != t) continue;
            EXPECT_EQ(message["payload"]["n"], next);
            ++next;
        }
        EXPECT_EQ(next, kEach);
    }
    // The late page saw a tail of the same sequence.
    const auto late = second->texts();
    ASSERT_FALSE(late.empty());
    ASSERT_LE(late.size(), seen.size());
    EXPECT_TRUE(std::equal(late.begin(), late.end(), seen.end() - static_cast<std::ptrdiff_t>(late.size())));
    EXPECT_TRUE(other->texts().empty());
}

}  // namespace

TEST(EventHub, ListenedNamesOnlyTheEventsAPageOrNativeListenerTakes) {
    boost::asio::io_context io;
    EventHub hub(io.get_executor());
    EXPECT_FALSE(hub.listened("tick"));
    auto page = std::make_shared<RecordingPage>("tick");
    hub.add_page(page);
    const auto native = hub.add_native("tock", [](const Json&) {});
    EXPECT_TRUE(hub.listened("tick"));
    EXPECT_TRUE(hub.listened("tock"));
    EXPECT_FALSE(hub.listened("tack"));
    hub.remove_native(native);
    EXPECT_FALSE(hub.listened("tock"));
    page.reset();  // a page that went away takes nothing
    EXPECT_FALSE(hub.listened("tick"));
}
