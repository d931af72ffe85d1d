// Whole feed messages as the feed sends them (tests/data/feed/) through the
// wire readers and into our records: each fixture gives exactly the expected
// record, and each malformed one exactly its refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "feed/messages.hpp"
#include "feed/parse.hpp"
#include "support/test_data.hpp"

namespace vexarin::feed {
namespace {

using core::Json;

// 2023-11-14 22:13:20.500 UTC.
constexpr std::int64_t kNow = 1'700'000'000'500;

constexpr const char* kMint = "9BB6NFEcjBCtnNLFko2FqVQBq8HHM13kCyYcdQbgpump";

Json fixture(const std::string& name) {
    auto parsed = core::parse_json(testing::read_test_data("feed", name));
    EXPECT_TRUE(parsed) << name << ": " << parsed.error();
    return parsed ? *parsed : Json();
}

struct KindCase {
    const char* fixture;
    MessageKind kind;
};

TEST(FeedFixtures, EachMessageIsTakenForWhatItIs) {
    const KindCase cases[] = {
        {"trade_buy.json", MessageKind::buy},
        {"trade_sell.json", MessageKind::sell},
        {"trade_wrong_types.json", MessageKind::buy},
        {"creation.json", MessageKind::creation},
        {"creation_freeze_authority.json", MessageKind::creation},
        {"creation_transfer_hook.json", MessageKind::creation},
        {"creation_nested_metadata.json", MessageKind::creation},  // named by "event"
        {"migration.json", MessageKind::migrate},
        {"subscription_ack.json", MessageKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(message_kind(fixture(c.fixture)), c.kind);
    }
}

TEST(FeedFixtures, ABuyBecomesTheTradeRecord) {
    const TradeMessage wire = read_trade_message(fixture("trade_buy.json"));
    TradeMessage expected_wire;
    expected_wire.signature =
        "3rYqbvkWb5e1QTPSgH7VPRkD6fYjNQjJfcwU3NXrFeUuxE2MgTXWz6JHmYjHfKB6r9gPvDp4SJR4vgkc8RPxJ8mW";
    expected_wire.mint = kMint;
    expected_wire.trader_public_key = "5ZWj7a1f8tWkjBESHKgrLmXshuXxqeY9SYcfbshpAqPG";
    expected_wire.tx_type = "buy";
    expected_wire.token_amount = 8333333.333333;
    expected_wire.sol_amount = 0.25;
    expected_wire.price = 0.00000003;
    expected_wire.market_cap_sol = 30.0;
    expected_wire.v_tokens_in_bonding_curve = 1e9;
    expected_wire.v_sol_in_bonding_curve = 30.0;
    expected_wire.pool = "pump";
    expected_wire.timestamp = 1'700'000'000;
    EXPECT_EQ(wire, expected_wire);

    model::RawTransaction expected;
    expected.signature = *expected_wire.signature;
    expected.mint = kMint;
    expected.trader_public_key = "5ZWj7a1f8tWkjBESHKgrLmXshuXxqeY9SYcfbshpAqPG";
    expected.tx_type = "buy";
    expected.token_amount = 8333333.333333;
    expected.sol_amount = 0.25;
    expected.price = 0.00000003;
    expected.market_cap_sol = 30.0;
    expected.v_tokens_in_bonding_curve = 1e9;
    expected.v_sol_in_bonding_curve = 30.0;
    expected.pool = "pump";
    expected.timestamp = 1'700'000'000'000;  // seconds on the wire, milliseconds with us
    expected.timestamp_ms = 1'700'000'000'000;
    expected.token_amount_formatted = "8333333.33";
    expected.sol_amount_formatted = "0.2500";
    expected.price_formatted = "0.000000030";
    expected.time_formatted = "22:13:20";
    EXPECT_EQ(to_trade_record(wire, kNow), expected);
}

TEST(FeedFixtures, ASellKeepsItsMillisecondsAndBlock) {
    const auto record = to_trade_record(read_trade_message(fixture("trade_sell.json")), kNow);
    model::RawTransaction expected;
    expected.signature =
        "5tGqJjFd3AvKmPcRs9LWh8uQ2nXyZe4oB7iV6kCwDxN1aUp3rMfHgT8sE5jY2qLbW9cKvRn4Xz7mAoPd6SiF1uJ";
    expected.mint = kMint;
    expected.trader_public_key = "8kL4mNqRsTuVwXyZ1a2B3c4D5e6F7g8H9iJ1kLmNoPqR";
    expected.tx_type = "sell";
    expected.token_amount = 1523809.523809;
    expected.sol_amount = 0.048712;
    expected.price = 0.0000000299;
    expected.market_cap_sol = 29.905772;
    expected.v_tokens_in_bonding_curve = 1001523809.523809;
    expected.v_sol_in_bonding_curve = 29.951288;
    expected.pool = "pump";
    expected.timestamp = 1'700'000'123'456;
    expected.timestamp_ms = 1'700'000'123'456;
    expected.block = 228391044;
    expected.token_amount_formatted = "1523809.52";
    expected.sol_amount_formatted = "0.0487";
    expected.price_formatted = "0.000000030";
    expected.time_formatted = "22:15:23";
    EXPECT_EQ(record, expected);
}

TEST(FeedFixtures, KeysOfTheWrongKindCountAsAbsent) {
    const TradeMessage wire = read_trade_message(fixture("trade_wrong_types.json"));
    TradeMessage expected_wire;
    expected_wire.signature = "";  // a text, however empty
    expected_wire.tx_type = "buy";
    EXPECT_EQ(wire, expected_wire);

    // So the record takes every default (see message_intake_test.cpp); an
    // empty signature is no key, so the trade gets a synthetic one.
    const auto r = to_trade_record(wire, kNow);
    EXPECT_EQ(r.signature.rfind("raw-1700000000500-", 0), 0u) << r.signature;
    EXPECT_EQ(r.mint, "unknown");
    EXPECT_EQ(r.timestamp, kNow);
}

TEST(FeedFixtures, AMigrationNamesTheTokenAndItsNewPool) {
    EXPECT_EQ(to_migration(read_trade_message(fixture("migration.json"))), (Migration{kMint, "raydium", 0.0}));
    // Nothing but a kind: every default.
    EXPECT_EQ(to_migration(read_trade_message(Json{{"txType", "migrate"}})), (Migration{"unknown", "unknown", 0.0}));
}

TEST(FeedFixtures, ACreationGivesTheCreationTradeAndTheMetadataTask) {
    const CreationMessage wire = read_creation_message(fixture("creation.json"));
    CreationMessage expected_wire;
    expected_wire.signature =
        "2Ua6VCdCnbpTvFz7oWsfEd8gyN3xEJmR7zPBo2hxCbW1qfvYdmjGZsr3QtHnLpKeuTXA9D4wMoJyc5k8iBSN6PxR";
    expected_wire.mint = kMint;
    expected_wire.trader_public_key = "DevQ7rTn3mWkXa1b2C3d4E5f6G7h8J9kLmNpQrStUvWx";
    expected_wire.initial_buy = 35e6;
    expected_wire.price = 0.000000028;
    expected_wire.supply = 1e9;
    expected_wire.market_cap_sol = 29.879;
    expected_wire.v_tokens_in_bonding_curve = 1.038e9;
    expected_wire.v_sol_in_bonding_curve = 31.015;
    expected_wire.pool = "pump";
    expected_wire.timestamp = 1'700'000'000;
    expected_wire.slot = 228390112;
    expected_wire.mayhem_mode = false;
    expected_wire.token_extensions = {"metadataPointer", "tokenMetadata"};
    expected_wire.metadata_uri = "https://ipfs.io/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
    EXPECT_EQ(wire, expected_wire);
    EXPECT_EQ(creation_rejection(wire), std::nullopt);

    const auto creation = to_creation_records(wire, kNow);
    ASSERT_TRUE(creation.has_value());
    model::RawTransaction trade;
    trade.signature = *expected_wire.signature;
    trade.mint = kMint;
    trade.trader_public_key = "DevQ7rTn3mWkXa1b2C3d4E5f6G7h8J9kLmNpQrStUvWx";
    trade.tx_type = "create";
    trade.token_amount = 35e6;
    trade.sol_amount = 0.0;  // the developer's SOL is not the creation trade's
    trade.v_tokens_in_bonding_curve = 1.038e9;
    trade.v_sol_in_bonding_curve = 31.015;
    trade.price = 0.000000028;
    trade.market_cap_sol = 29.879;
    trade.pool = "pump";
    trade.timestamp = 1'700'000'000'000;  // stored in Unix milliseconds like every other trade
    trade.timestamp_ms = 1'700'000'000'000;
    trade.inserted_at = kNow;
    trade.block = 228390112;
    trade.token_amount_formatted = "35000000.00";
    trade.sol_amount_formatted = "0.00";
    trade.price_formatted = "0.00000003";
    trade.time_formatted = "";
    EXPECT_EQ(creation->trade, trade);

    EXPECT_EQ(creation->task.mint, kMint);
    EXPECT_EQ(creation->task.uri, "https://ipfs.io/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG");
    CreationFacts facts;
    facts.dev_address = "DevQ7rTn3mWkXa1b2C3d4E5f6G7h8J9kLmNpQrStUvWx";
    facts.total_supply = 1e9;
    facts.dev_initial_buy = 35e6;
    facts.initial_bonding_curve_supply = 965e6;
    facts.initial_price = 0.000000028;
    EXPECT_EQ(creation->task.facts, facts);
}

TEST(FeedFixtures, ACreationWithoutPriceOrTimeStartsOnlyTheTask) {
    const CreationMessage wire = read_creation_message(fixture("creation_nested_metadata.json"));
    // "metadata"."uri" is no link we fetch, so the search finds the gateway path.
    EXPECT_EQ(wire.metadata_uri, "https://gateway.example/ipfs/QmMoonKittenImage");
    EXPECT_EQ(creation_rejection(wire), std::nullopt);

    const auto creation = to_creation_records(wire, kNow);
    ASSERT_TRUE(creation.has_value());
    EXPECT_EQ(creation->trade, std::nullopt);
    EXPECT_EQ(creation->task.mint, "Lx9pQwTyU8iOp2aSdFgH1jKlZxCvBnM3qWeRtYuIo2bonk");
    EXPECT_EQ(creation->task.uri, "https://gateway.example/ipfs/QmMoonKittenImage");
    CreationFacts facts;
    facts.dev_address = "Qm7dE4fG5hJ6kL7mN8pQ9rS1tU2vW3xY4zA5bC6dE7fG";
    facts.mayhem_mode = true;
    facts.total_supply = 1e9;
    facts.dev_initial_buy = 0.0;
    facts.initial_bonding_curve_supply = 1e9;
    EXPECT_EQ(creation->task.facts, facts);
}

struct RejectionCase {
    const char* fixture;
    std::string line;
};

TEST(FeedFixtures, DangerousCreationsAreRejectedWithTheirReason) {
    const RejectionCase cases[] = {
        {"creation_freeze_authority.json",
         "🚫 [SECURITY] Token REJECTED - freezeAuthority is not None: "
         "\"Hk8JmN2pQrS3tUvW4xYz5A6b7C8d9E1fG2hJ3kL4mN5p\""},
        // The first rejected extension is named, not the worst.
        {"creation_transfer_hook.json", "🚫 [SECURITY] Token REJECTED - dangerous extension detected: transferHook"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(creation_rejection(read_creation_message(fixture(c.fixture))), c.line);
    }
}

struct MalformedCase {
    const char* fixture;
    std::string error;
};

TEST(FeedFixtures, MalformedFramesAreRefusedWithTheParsersWords) {
    const MalformedCase cases[] = {
        {"malformed_truncated.json",
         "[json.exception.parse_error.101] parse error at line 1, column 193: syntax error while parsing object - "
         "unexpected end of input; expected '}'"},
        {"malformed_glued.json",
         "[json.exception.parse_error.101] parse error at line 1, column 88: syntax error while parsing value - "
         "unexpected '{'; expected end of input"},
        {"malformed_number_overflow.json", "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto parsed = core::parse_json(testing::read_test_data("feed", c.fixture));
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

}  // namespace
}  // namespace vexarin::feed
