// The feed lanes under random traffic: many tokens sharing few lanes, trades
// started in two parts, messages handed back whole, gate misses and failures
// at every step, rests finishing in random order, the reader held back by
// full lanes. Every run is one thread polling the io_context step by step,
// with the commits released by a seeded random driver (no clock, no sleep).
// After each run: every trade's rest ran exactly once, each token's messages
// were started, finished and handled whole in arrival order, and the lanes
// took nothing more than they were given and are left with nothing running.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/oneshot.hpp"
#include "feed/message_queue.hpp"

namespace vexarin::feed::test {
namespace {

// How one message behaves, as the handler's messages do: a trade is started
// (gate, insert queued) and finished later (commit, announcement); a gate miss
// ends at the start; a developer's trade, a creation or a migration is handed
// back whole. Any step may fail.
enum class Kind : char {
    trade = 't',
    trade_failing_rest = 'T',
    gate_miss = 'd',
    start_failing = 'x',
    whole = 'w',
    whole_failing = 'W',
};

struct Step {
    enum What { start, rest_begins, rest_ends, whole_begins, whole_ends } what;
    std::string mint;
    int seq;
};

// Messages are "mint:seq:kind:yields" (yields: posts the start makes before it
// answers, as its database round trips would). Rests and whole handlings wait
// for release() of their number, which the driver picks at random.
class RandomConsumer final : public FeedMessageConsumer {
public:
    core::Result<std::optional<FeedMessage>> read_message(std::string_view text) const override {
        const std::string s(text);
        const auto a = s.find(':');
        const auto b = s.find(':', a + 1);
        const auto c = s.find(':', b + 1);
        model::RawTransaction trade;
        trade.mint = s.substr(0, a);
        trade.signature = s.substr(a + 1, b - a - 1);
        trade.tx_type = s.substr(b + 1, 1);
        trade.trader_public_key = s.substr(c + 1);
        std::string mint = trade.mint;
        return std::optional<FeedMessage>(FeedMessage{std::move(mint), std::move(trade)});
    }

    core::Task<StartedMessage> start(FeedMessage message) override {
        const auto& trade = std::get<model::RawTransaction>(message.body);
        const Kind kind = static_cast<Kind>(trade.tx_type.at(0));
        const int seq = std::stoi(trade.signature);
        for (int i = std::stoi(trade.trader_public_key); i > 0; --i) {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        if (kind == Kind::whole || kind == Kind::whole_failing) co_return StartedMessage{std::nullopt, std::move(message)};
        steps.push_back({Step::start, trade.mint, seq});
        if (kind == Kind::start_failing) throw std::runtime_error("start failed");
        if (kind == Kind::gate_miss) co_return StartedMessage{};
        co_return StartedMessage{rest(trade.mint, seq, kind == Kind::trade_failing_rest, waiting_for(seq)), std::nullopt};
    }

    core::Task<void> consume(FeedMessage message) override {
        const auto& trade = std::get<model::RawTransaction>(message.body);
        const int seq = std::stoi(trade.signature);
        steps.push_back({Step::whole_begins, trade.mint, seq});
        auto released = waiting_for(seq);
        (void)co_await released.receive();
        steps.push_back({Step::whole_ends, trade.mint, seq});
        if (static_cast<Kind>(trade.tx_type.at(0)) == Kind::whole_failing) throw std::runtime_error("handling failed");
    }

    std::vector<Step> steps;
    std::map<int, core::OneshotSender<void>> releases;

private:
    core::OneshotReceiver<void> waiting_for(int seq) {
        auto [tx, rx] = core::oneshot<void>();
        releases.emplace(seq, std::move(tx));
        return std::move(rx);
    }

    core::Task<void> rest(std::string mint, int seq, bool fails, core::OneshotReceiver<void> released) {
        steps.push_back({Step::rest_begins, mint, seq});
        (void)co_await released.receive();
        steps.push_back({Step::rest_ends, mint, seq});
        if (fails) throw std::runtime_error("insert failed");
    }
};

struct Traffic {
    std::vector<std::string> texts;
    // Per message number: its token and kind.
    std::map<int, std::pair<std::string, Kind>> sent;
};

Traffic random_traffic(std::mt19937& rng, int messages, int tokens) {
    // Mostly trades, some of every other kind; a few hot tokens take half.
    const std::vector<std::pair<Kind, int>> weights = {
        {Kind::trade, 70}, {Kind::trade_failing_rest, 4}, {Kind::gate_miss, 8},
        {Kind::start_failing, 4}, {Kind::whole, 10}, {Kind::whole_failing, 4}};
    int total = 0;
    for (const auto& w : weights) total += w.second;
    Traffic traffic;
    for (int seq = 0; seq < messages; ++seq) {
        const int hot = static_cast<int>(rng() % 2);
        const std::string mint = "M" + std::to_string(hot ? rng() % 3 : rng() % tokens);
        int pick = static_cast<int>(rng() % total);
        Kind kind = Kind::trade;
        for (const auto& w : weights) {
            if (pick < w.second) {
                kind = w.first;
                break;
            }
            pick -= w.second;
        }
        const int yields = static_cast<int>(rng() % 3);
        traffic.texts.push_back(mint + ":" + std::to_string(seq) + ":" + static_cast<char>(kind) + ":" +
                                std::to_string(yields));
        traffic.sent.emplace(seq, std::make_pair(mint, kind));
    }
    return traffic;
}

core::Task<void> read_loop(std::shared_ptr<FeedMessageQueue> queue, std::vector<std::string> texts, std::size_t& handed_in) {
    for (auto& text : texts) {
        co_await queue->handle_message(std::move(text));
        ++handed_in;
    }
}

// Checks one run's steps against what was sent; empty when all holds.
std::string check_steps(const Traffic& traffic, const std::vector<Step>& steps) {
    struct Seen {
        int starts = 0, rest_begins = 0, rest_ends = 0, whole_begins = 0, whole_ends = 0;
    };
    std::map<int, Seen> seen;
    // Per token: the newest message started (a whole one counts when it
    // begins), and the messages begun whose handling has not ended yet.
    std::map<std::string, int> newest_started;
    std::map<std::string, std::map<int, bool>> open;  // seq -> whole
    for (const Step& step : steps) {
        const std::string at = step.mint + " #" + std::to_string(step.seq) + ": ";
        Seen& s = seen[step.seq];
        auto& token_open = open[step.mint];
        const bool starts = step.what == Step::start || step.what == Step::whole_begins;
        if (starts) {
            auto [it, fresh] = newest_started.try_emplace(step.mint, step.seq);
            if (!fresh) {
                if (it->second >= step.seq) return at + "started after #" + std::to_string(it->second);
                it->second = step.seq;
            }
            // Nothing starts while an earlier whole handling of its token runs.
            for (const auto& [seq, whole] : token_open) {
                if (whole) return at + "started while whole #" + std::to_string(seq) + " ran";
            }
        }
        switch (step.what) {
            case Step::start:
                ++s.starts;
                break;
            case Step::rest_begins:
                ++s.rest_begins;
                // A rest runs after every earlier rest and whole handling of
                // its token has ended.
                for (const auto& [seq, whole] : token_open) {
                    if (seq < step.seq) return at + "rest began before #" + std::to_string(seq) + " ended";
                }
                token_open.emplace(step.seq, false);
                break;
            case Step::rest_ends:
                ++s.rest_ends;
                token_open.erase(step.seq);
                break;
            case Step::whole_begins:
                ++s.whole_begins;
                if (!token_open.empty()) return at + "whole began before #" + std::to_string(token_open.begin()->first) + " ended";
                token_open.emplace(step.seq, true);
                break;
            case Step::whole_ends:
                ++s.whole_ends;
                token_open.erase(step.seq);
                break;
        }
    }
    for (const auto& [seq, sent] : traffic.sent) {
        const Seen& s = seen[seq];
        const std::string at = sent.first + " #" + std::to_string(seq) + ": ";
        switch (sent.second) {
            case Kind::trade:
            case Kind::trade_failing_rest:
                if (s.starts != 1 || s.rest_begins != 1 || s.rest_ends != 1) {
                    return at + "trade started " + std::to_string(s.starts) + ", rest ran " +
                           std::to_string(s.rest_begins) + "/" + std::to_string(s.rest_ends) + " times";
                }
                break;
            case Kind::gate_miss:
            case Kind::start_failing:
                if (s.starts != 1 || s.rest_begins != 0) return at + "started " + std::to_string(s.starts) + " times";
                break;
            case Kind::whole:
            case Kind::whole_failing:
                if (s.starts != 0 || s.whole_begins != 1 || s.whole_ends != 1) {
                    return at + "handled whole " + std::to_string(s.whole_begins) + "/" + std::to_string(s.whole_ends) +
                           " times";
                }
                break;
        }
    }
    return {};
}

struct Shape {
    std::size_t lanes;
    std::size_t lane_capacity;
    std::size_t lane_running;
    int tokens;
    int messages;
    // Out of 100: how often the driver releases a waiting rest instead of
    // running the next ready handler (low: rests pile up to the lane's bound).
    int release_percent;
};

TEST(FeedLaneRandomTrafficTest, EveryRestRunsOnceAndEachTokenKeepsItsOrder) {
    const std::vector<Shape> shapes = {
        {1, 4, 16, 6, 600, 30},    // every token in one lane, a small lane
        {3, 8, 24, 12, 1500, 10},  // rests pile up to the lane's bound of unfinished messages
        {4, 512, 256, 40, 1500, 50},
        {2, 2, 8, 5, 800, 80},     // rests end almost as soon as they begin
    };
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", lanes " + std::to_string(shape.lanes) + ", tokens " +
                         std::to_string(shape.tokens));
            std::mt19937 rng(seed);
            Traffic traffic = random_traffic(rng, shape.messages, shape.tokens);
            asio::io_context io;
            auto consumer = std::make_shared<RandomConsumer>();
            auto queue = FeedMessageQueue::create(
                io.get_executor(), consumer,
                {.lanes = shape.lanes, .lane_capacity = shape.lane_capacity, .lane_running = shape.lane_running});
            std::size_t handed_in = 0;
            asio::co_spawn(io, read_loop(queue, traffic.texts, handed_in), asio::detached);

            for (;;) {
                const bool release = !consumer->releases.empty() && static_cast<int>(rng() % 100) < shape.release_percent;
                if (!release) {
                    io.restart();
                    if (io.poll_one() > 0) continue;
                    if (consumer->releases.empty()) break;
                }
                auto it = consumer->releases.begin();
                std::advance(it, rng() % consumer->releases.size());
                it->second.send();
                consumer->releases.erase(it);
            }

            ASSERT_EQ(handed_in, traffic.texts.size()) << "the reader was left waiting";
            EXPECT_EQ(queue->queued(), 0u);
            const std::string fault = check_steps(traffic, consumer->steps);
            ASSERT_TRUE(fault.empty()) << fault;

            // Nothing is left counted as unfinished: a lane still takes its
            // whole bound of one token's trades waiting for their commits.
            const std::size_t before = consumer->steps.size();
            std::vector<std::string> more;
            for (std::size_t i = 0; i < shape.lane_running; ++i) {
                more.push_back("M0:" + std::to_string(shape.messages + static_cast<int>(i)) + ":t:0");
            }
            asio::co_spawn(io, read_loop(queue, more, handed_in), asio::detached);
            io.restart();
            io.poll();
            std::size_t started = 0;
            for (std::size_t i = before; i < consumer->steps.size(); ++i) started += consumer->steps[i].what == Step::start;
            EXPECT_EQ(started, shape.lane_running);
            for (auto& [seq, release] : consumer->releases) release.send();
            consumer->releases.clear();
            io.restart();
            io.poll();
            EXPECT_EQ(handed_in, traffic.texts.size() + more.size());
        }
    }
}

}  // namespace
}  // namespace vexarin::feed::test
