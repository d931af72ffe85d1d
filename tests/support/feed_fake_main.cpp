// vexarin_feed_fake: a loopback market session for the browser tests and the
// browser benchmark (see feed_fake.hpp).
//
//   vexarin_feed_fake --tokens N --trades-per-second R [--seconds S] [--seed X]
//
// Prints "Feed fake: ws://127.0.0.1:PORT/" and "Metadata fake: URL" (the
// getAsset endpoint for HELIUS_URL), then serves until SIGINT/SIGTERM, or,
// with --seconds, until the sessions it played are over.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "core/number_text.hpp"
#include "support/feed_fake.hpp"

namespace {

int usage(const std::string& problem) {
    std::cerr << problem << "\nusage: vexarin_feed_fake --tokens N --trades-per-second R [--seconds S] [--seed X]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vexarin::testing::FeedFakeOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage("missing value after " + std::string(arg));
        const std::string value = argv[++i];
        char* end = nullptr;
        if (arg == "--tokens" || arg == "--seed") {
            const auto parsed = vexarin::core::parse_u64(value);
            if (!parsed || (arg == "--tokens" && *parsed > 1'000'000)) return usage("invalid " + std::string(arg));
            if (arg == "--tokens") {
                options.tokens = static_cast<int>(*parsed);
            } else {
                options.seed = *parsed;
            }
        } else if (arg == "--trades-per-second" || arg == "--seconds") {
            const double parsed = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(parsed >= 0)) return usage("invalid " + std::string(arg));
            if (arg == "--seconds") {
                options.seconds = parsed;
            } else {
                options.trades_per_second = parsed;
            }
        } else {
            return usage("unknown argument " + std::string(arg));
        }
    }

    // Signals are taken by a thread of their own, which stops the fake.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vexarin::testing::FeedFake fake(options);
    std::cout << "Feed fake: " << fake.feed_url() << "\n"
              << "Metadata fake: " << fake.metadata_url() << std::endl;
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        fake.stop();
    });
    waiter.detach();
    fake.wait();
    return 0;
}
