// subscribe_radar: the reader of its request (both forms, absent and null
// members, the refusals the router answers with), and the command through a
// real router on the seeded store: which records reach "cache-data" (cached
// and complete, rebuilt, or left out), what is cached on the way, the event's
// and the answer's keys, and its error texts.

#include "radar/radar_subscription.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "model/token_json.hpp"
#include "radar/radar_commands_fixture.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar::test {
namespace {

using cache::test::mints_of;

// ---------------------------------------------------------------- the request reader

struct AcceptedCase {
    // Also becomes the suffix of the test's name, so it must be unique within the suite and use
    // only letters, digits and underscores.
    const char* name;
    const char* json;
    // Empty means that the member was absent or null. A Json null here would be a different value
    // and would not compare equal.
    std::optional<Json> filters;
    std::optional<std::string> sort_by;
    // Kept as unsigned 64-bit, so the largest limit a request can carry is compared without loss.
    std::optional<std::uint64_t> limit;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure output,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class RequestAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(RequestAcceptedTest, ReadsTheMembers) {
    const auto& c = GetParam();
    auto read = read_radar_subscription_request(Json::parse(c.json));
    // Stops before the result is dereferenced below, since a refused request holds no value.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->filters, c.filters);
    EXPECT_EQ(read->sort_by, c.sort_by);
    EXPECT_EQ(read->limit, c.limit);
}

// Null and absent members read the same in both forms. Unknown keys are passed over even when they
// look familiar: "sortBy" is not "sort_by", and the "limit" nested in "extra" is not examined. The
// array form goes by position, filters, sort_by, limit, so [null,"last_transaction",10] sets the
// second and third. A limit of 0 stays 0 and is not turned into an absent one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestAcceptedTest,
    ::testing::Values(
        AcceptedCase{"empty_object", "{}", std::nullopt, std::nullopt, std::nullopt},
        AcceptedCase{"all_members", R"({"filters":{"min_score":5},"sort_by":"total_volume","limit":3})",
                     Json::parse(R"({"min_score":5})"), "total_volume", 3},
        AcceptedCase{"null_members_are_absent", R"({"filters":null,"sort_by":null,"limit":3})", std::nullopt,
                     std::nullopt, 3},
        AcceptedCase{"filters_of_any_kind_pass_unchanged", R"({"filters":[1,"two"]})", Json::parse(R"([1,"two"])"),
                     std::nullopt, std::nullopt},
        AcceptedCase{"other_keys_are_ignored", R"({"limit":2,"extra":{"limit":"x"},"sortBy":5})", std::nullopt,
                     std::nullopt, 2},
        AcceptedCase{"largest_limit", R"({"limit":18446744073709551615})", std::nullopt, std::nullopt,
                     std::numeric_limits<std::uint64_t>::max()},
        AcceptedCase{"limit_zero", R"({"limit":0})", std::nullopt, std::nullopt, 0},
        AcceptedCase{"array_form", R"([null,"last_transaction",10])", std::nullopt, "last_transaction", 10},
        AcceptedCase{"array_form_all_null", "[null,null,null]", std::nullopt, std::nullopt, std::nullopt},
        AcceptedCase{"array_form_with_filters", R"([{"min_volume":1.5},null,null])",
                     Json::parse(R"({"min_volume":1.5})"), std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* json;
    // The whole text is compared, as the router puts it into the reply that the caller sees.
    const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RequestRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RequestRefusedTest, NamesTheMismatch) {
    // The inputs are well-formed JSON, so the refusal comes from the reader and not from the
    // parser.
    auto read = read_radar_subscription_request(Json::parse(GetParam().json));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().error);
}

// The texts tell a wrong value from a wrong type: -1 is an integer out of range, "3" is not a
// number at all. 18446744073709551616 is one above the u64 maximum, so the parser keeps it as
// floating point and the text shows it rounded. An array must have exactly three elements; too few
// and too many are worded differently.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRefusedTest,
    ::testing::Values(
        RefusedCase{"negative_limit", R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
        RefusedCase{"limit_as_text", R"({"limit":"3"})", "invalid type: string \"3\", expected u64"},
        RefusedCase{"fractional_limit", R"({"limit":2.5})", "invalid type: floating point `2.5`, expected u64"},
        RefusedCase{"limit_beyond_u64", R"({"limit":18446744073709551616})",
                    "invalid type: floating point `18446744073709552000.0`, expected u64"},
        RefusedCase{"sort_by_as_number", R"({"sort_by":5})", "invalid type: integer `5`, expected a string"},
        RefusedCase{"sort_by_as_object", R"({"sort_by":{}})", "invalid type: map, expected a string"},
        RefusedCase{"array_of_two", R"([null,"last_transaction"])",
                    "invalid length 2, expected struct RadarSubscriptionRequest with 3 elements"},
        RefusedCase{"empty_array", "[]", "invalid length 0, expected struct RadarSubscriptionRequest with 3 elements"},
        RefusedCase{"array_of_four", R"([null,null,null,null])", "invalid length 4, expected fewer elements in array"},
        RefusedCase{"array_with_bad_limit", R"([null,null,"10"])", "invalid type: string \"10\", expected u64"},
        RefusedCase{"text", R"("radar")", "invalid type: string \"radar\", expected struct RadarSubscriptionRequest"},
        RefusedCase{"number", "7", "invalid type: integer `7`, expected struct RadarSubscriptionRequest"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- critical data

TEST(CriticalDataTest, EachMissingFigureMakesARecordIncomplete) {
    // The unspoiled record has to pass first. If it did not, the incomplete cases below would
    // prove nothing.
    EXPECT_TRUE(has_critical_data(complete_record("M", 1.0)));

    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing. Each one
        // changes a single field.
        void (*spoil)(LiveTokenData&);
        bool complete;
    };
    // The checks are narrow. A rate is missing only when it is zero or NaN, so -0.1 passes. An age
    // is missing when it is empty or exactly "0s", so "0s ago" and " 0s" pass. The holder count
    // has to be present, but its value does not matter: 0 passes.
    const Case cases[] = {
        {"rate zero", [](LiveTokenData& t) { t.tx_velocity_per_minute = 0.0; }, false},
        {"rate not a number", [](LiveTokenData& t) { t.tx_velocity_per_minute = std::nan(""); }, false},
        {"negative rate", [](LiveTokenData& t) { t.tx_velocity_per_minute = -0.1; }, true},
        {"age empty", [](LiveTokenData& t) { t.age_formatted.clear(); }, false},
        {"age 0s", [](LiveTokenData& t) { t.age_formatted = "0s"; }, false},
        {"age 0s and more", [](LiveTokenData& t) { t.age_formatted = "0s ago"; }, true},
        {"age with blank", [](LiveTokenData& t) { t.age_formatted = " 0s"; }, true},
        {"no holder count", [](LiveTokenData& t) { t.holder_count.reset(); }, false},
        {"holder count zero", [](LiveTokenData& t) { t.holder_count = 0; }, true},
        {"no top-10 share", [](LiveTokenData& t) { t.top_10_holders_ratio.reset(); }, false},
    };
    for (const auto& c : cases) {
        // A new record for each case, so that an earlier spoiled field cannot decide a later
        // result.
        auto token = complete_record("M", 1.0);
        c.spoil(token);
        EXPECT_EQ(has_critical_data(token), c.complete) << c.name;
    }
}

// ---------------------------------------------------------------- the command

class SubscribeRadarTest : public RadarCommandsTest {
protected:
    void SetUp() override {
        RadarCommandsTest::SetUp();
        if (HasFatalFailure()) return;
        // Starts from the production services and swaps two of them before registration. The cache
        // and the events therefore behave as they do in the program, while rebuilds can be counted
        // and refused.
        auto services = production_subscription_services(vexarin::testing::registry_runtime());
        services.rebuild = rebuilds_.rebuild();
        services.pool = [this] { return pool_available_ ? pool_ : nullptr; };
        register_radar_subscription_commands(router_, services);
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    // Wraps the request under the "request" key that the command expects. The default is an empty
    // object, which means no filters, no order and no limit.
    Json subscribe(Json request = Json::object()) {
        Json args = Json::object();
        args["request"] = std::move(request);
        return answer("subscribe_radar", std::move(args));
    }

    // The one "cache-data" event's payload.
    Json cache_data() {
        // More or fewer than one event fails the expectation, but the test goes on. With none, a
        // null payload is returned, as front() must not be called on an empty vector.
        auto events = app_->named("cache-data");
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? Json() : events.front().payload;
    }

    std::vector<std::string> sent_mints() {
        const Json payload = cache_data();
        std::vector<std::string> mints;
        // Keeps the order in which the records were sent, so callers check the ranking along with
        // the selection.
        for (const auto& t : payload["tokens"]) mints.push_back(t["mint"].get<std::string>());
        return mints;
    }

    // What a fresh rebuild of the mint gives, without caching it.
    LiveTokenData rebuilt(const std::string& mint) {
        // Calls the rebuild directly and not through the recorder. The check therefore adds
        // nothing to asked() and is not touched by fail_for().
        auto fresh = run_task(cache::rebuild_token_from_trade_window(mint, vexarin::testing::registry_runtime()));
        EXPECT_TRUE(fresh) << fresh.error();
        // After a failure an empty record is returned, so the caller's comparison fails without
        // reading a missing value.
        return fresh ? *fresh : LiveTokenData{};
    }

    // Notes the mints in the order they are asked for, and refuses those named to fail_for(). A
    // refusal has to be set before the command is called.
    RebuildRecorder rebuilds_;
    bool pool_available_ = true;
};

TEST_F(SubscribeRadarTest, RegistersOneAsynchronousCommand) {
    EXPECT_TRUE(router_.contains("subscribe_radar"));
    EXPECT_FALSE(router_.is_inline("subscribe_radar"));
    EXPECT_EQ(router_.size(), 1u);
}

TEST_F(SubscribeRadarTest, AnEmptyCacheIsFilledWithEveryStoredLiveToken) {
    // Lower bound for both timestamps: the event's must not be earlier than this, nor the answer's
    // earlier than the event's.
    const std::int64_t before = core::now_millis();
    Json status = subscribe();

    // In the order the store lists them (newest metadata first); MintZ has
    // no trade in the last 24 hours and is not asked for.
    EXPECT_EQ(rebuilds_.asked(), (std::vector<std::string>{"MintB", "MintA"}));
    ASSERT_TRUE(cache::get_cached_token_mem("MintA"));
    ASSERT_TRUE(cache::get_cached_token_mem("MintB"));
    EXPECT_FALSE(cache::get_cached_token_mem("MintZ"));
    // The cache holds exactly what the rebuild gives, with nothing altered on the way in.
    EXPECT_EQ(*cache::get_cached_token_mem("MintA"), rebuilt("MintA"));

    const Json payload = cache_data();
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "cache_stats", "source", "timestamp", "tokens"}));
    EXPECT_EQ(payload["action"], "radar_initial_data");
    EXPECT_EQ(payload["source"], "mem_cache");
    EXPECT_EQ(payload["cache_stats"]["cache_type"], "mem");
    // Counted after the rebuilds: the cache started empty and holds MintA and MintB by the time
    // the event is sent.
    EXPECT_EQ(payload["cache_stats"]["entry_count"], 2);
    EXPECT_TRUE(payload["timestamp"].is_number_integer());
    EXPECT_GE(payload["timestamp"].get<std::int64_t>(), before);

    // Every sent record is the whole cached record, as its own writer puts it.
    ASSERT_FALSE(payload["tokens"].empty());
    for (const auto& sent : payload["tokens"]) {
        auto cached = cache::get_cached_token_mem(sent["mint"].get<std::string>());
        ASSERT_TRUE(cached);
        EXPECT_EQ(sent, Json(*cached));
        // Absent values are sent as keys too, so a record has the full number of keys whatever it
        // lacks.
        EXPECT_EQ(sent.size(), model::live_token_data_keys().size());
    }

    std::vector<std::string> answer_keys;
    for (const auto& [key, value] : status.items()) answer_keys.push_back(key);
    EXPECT_EQ(answer_keys, (std::vector<std::string>{"cache_entries", "cache_type", "status", "timestamp",
                                                     "tokens_count"}));
    EXPECT_EQ(status["cache_entries"], 2);
    EXPECT_EQ(status["cache_type"], "mem");
    EXPECT_EQ(status["status"], "subscribed");
    // The two counts answer different questions: this one is the number of records sent,
    // cache_entries the number of records held.
    EXPECT_EQ(status["tokens_count"], payload["tokens"].size());
    // The answer is stamped after the event, or within the same millisecond.
    EXPECT_GE(status["timestamp"].get<std::int64_t>(), payload["timestamp"].get<std::int64_t>());
    EXPECT_LE(status["timestamp"].get<std::int64_t>(), core::now_millis());
}

TEST_F(SubscribeRadarTest, CompleteCachedRecordsAreSentAsTheyAre) {
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 70.0));
    cache::insert_cached_token_mem("MintB", complete_record("MintB", 80.0));
    // Cached but not stored as live: only the stored list names the tokens.
    cache::insert_cached_token_mem("MintQ", complete_record("MintQ", 90.0));

    Json status = subscribe();
    // Both records are complete, so the command has no reason to recalculate them.
    EXPECT_TRUE(rebuilds_.asked().empty());
    // MintQ has the highest score of the three and is still missing, since the cache alone does
    // not put a token on the list.
    EXPECT_EQ(sent_mints(), (std::vector<std::string>{"MintB", "MintA"}));
    EXPECT_EQ(cache_data()["tokens"][1], Json(complete_record("MintA", 70.0)));
    EXPECT_EQ(status["tokens_count"], 2);
    // MintQ counts as a cache entry although it was not sent, so 3 stands beside a token count of
    // 2.
    EXPECT_EQ(status["cache_entries"], 3);
}

struct IncompleteCase {
    const char* name;
    void (*spoil)(LiveTokenData&);
    // True when the spoiled record must be recalculated and replaced, false when it must be sent
    // just as it was cached.
    bool rebuilt;
};

void PrintTo(const IncompleteCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that is already a test. TestWithParam would
// bring in a second Test base class.
class SubscribeIncompleteTest : public SubscribeRadarTest, public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(SubscribeIncompleteTest, OnlyIncompleteRecordsAreRebuiltAndReplaced) {
    // Created before the command runs, so the lines logged on the way are captured.
    core::LogCapture logs;
    auto stale = complete_record("MintA", 70.0);
    GetParam().spoil(stale);
    cache::insert_cached_token_mem("MintA", stale);
    // MintB is complete, so MintA is the only token that can cause a rebuild.
    cache::insert_cached_token_mem("MintB", complete_record("MintB", 80.0));

    subscribe();
    if (GetParam().rebuilt) {
        EXPECT_EQ(rebuilds_.asked(), (std::vector<std::string>{"MintA"}));
        // The new record replaces the stale one in the cache, so a later subscription finds it
        // there.
        EXPECT_EQ(*cache::get_cached_token_mem("MintA"), rebuilt("MintA"));
        // The log tag tells the two paths apart: CACHE-FIX for a cached record that lacks figures,
        // CACHE-NEW for a token not cached at all.
        EXPECT_TRUE(logs.contains("🔄 [CACHE-FIX] Recalculating token MintA - missing critical data"));
        EXPECT_TRUE(logs.contains("✅ [CACHE-FIX] Token MintA recalculated - Score: "));
    } else {
        EXPECT_TRUE(rebuilds_.asked().empty());
        EXPECT_EQ(*cache::get_cached_token_mem("MintA"), stale);
        EXPECT_EQ(cache_data()["tokens"][1], Json(stale));
    }
}

// The expected results agree with has_critical_data: "0s ago" is not exactly "0s", so it is the
// one case here that needs no rebuild.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubscribeIncompleteTest,
    ::testing::Values(
        IncompleteCase{"rate_zero", [](LiveTokenData& t) { t.tx_velocity_per_minute = 0.0; }, true},
        IncompleteCase{"age_empty", [](LiveTokenData& t) { t.age_formatted.clear(); }, true},
        IncompleteCase{"age_0s", [](LiveTokenData& t) { t.age_formatted = "0s"; }, true},
        IncompleteCase{"age_0s_and_more", [](LiveTokenData& t) { t.age_formatted = "0s ago"; }, false},
        IncompleteCase{"no_holder_count", [](LiveTokenData& t) { t.holder_count.reset(); }, true},
        IncompleteCase{"no_top_10_share", [](LiveTokenData& t) { t.top_10_holders_ratio.reset(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubscribeRadarTest, AnIncompleteRecordThatCannotBeRebuiltIsSentAsCached) {
    core::LogCapture logs;
    auto stale = complete_record("MintA", 70.0);
    // One missing figure is enough to make the command try a rebuild.
    stale.holder_count.reset();
    cache::insert_cached_token_mem("MintA", stale);
    cache::insert_cached_token_mem("MintB", complete_record("MintB", 80.0));
    rebuilds_.fail_for("MintA");

    Json status = subscribe();
    EXPECT_EQ(sent_mints(), (std::vector<std::string>{"MintB", "MintA"}));
    // An incomplete record is better than none: after the refused rebuild the cached one is sent
    // unchanged, with its holder count still absent.
    EXPECT_EQ(cache_data()["tokens"][1], Json(stale));
    // The failed attempt neither removes nor alters the cached record.
    EXPECT_EQ(*cache::get_cached_token_mem("MintA"), stale);
    EXPECT_EQ(status["tokens_count"], 2);
    EXPECT_TRUE(logs.contains("❌ [CACHE-FIX] Failed to recalculate token MintA: rebuild refused for MintA"));
}

TEST_F(SubscribeRadarTest, AnUncachedTokenThatCannotBeRebuiltIsLeftOut) {
    core::LogCapture logs;
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 70.0));
    // MintB is live in the store but not cached, so unlike an incomplete record it has nothing to
    // fall back on.
    rebuilds_.fail_for("MintB");

    Json status = subscribe();
    // One failed token does not fail the command; the others are still sent.
    EXPECT_EQ(sent_mints(), (std::vector<std::string>{"MintA"}));
    EXPECT_FALSE(cache::get_cached_token_mem("MintB"));
    EXPECT_EQ(status["tokens_count"], 1);
    // The refused token leaves no placeholder in the cache, so MintA is the only entry.
    EXPECT_EQ(status["cache_entries"], 1);
    EXPECT_TRUE(logs.contains("❌ [CACHE-NEW] Failed to calculate token MintB: rebuild refused for MintB"));
}

TEST_F(SubscribeRadarTest, LogLinesShowTheFirstEightCharactersOfTheMint) {
    const std::string mint = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
    // Stored as a live token but not cached, so the command has to calculate it and logs the
    // CACHE-NEW line checked below.
    store_token(mint, 5 * database_pool::test::kMinute);
    // Gives a line for a mint shorter than eight characters, which must appear whole.
    rebuilds_.fail_for("MintB");
    core::LogCapture logs;

    subscribe();
    // Supplies the figures for the expected line, so the test does not repeat the score formula.
    const auto fresh = rebuilt(mint);
    // An optional count is logged as "Some(12)" when 12 is present and as "None" when it is
    // absent.
    const std::string holders = fresh.holder_count ? "Some(" + std::to_string(*fresh.holder_count) + ")" : "None";
    EXPECT_TRUE(logs.contains("✅ [CACHE-NEW] Token 7xKXtg2C calculated - Score: " +
                              core::format_float(fresh.comprehensive_score) +
                              ", TX/M: " + core::format_float(fresh.tx_velocity_per_minute) + ", Holders: " + holders));
    EXPECT_TRUE(logs.contains("❌ [CACHE-NEW] Failed to calculate token MintB: rebuild refused for MintB"));
    // The shortened mint alone would also match within a longer one, so the full mint in front of
    // "calculated" is ruled out separately.
    EXPECT_FALSE(logs.contains(mint + " calculated"));
}

TEST_F(SubscribeRadarTest, TheRequestFiltersOrdersAndCutsTheList) {
    // Volume and score disagree on purpose. MintB leads by score, 80 to 70, but MintA leads by
    // volume, 5 to 1, so a limit of 1 leaves MintA only if the requested order is applied before
    // the cut.
    auto a = complete_record("MintA", 70.0);
    a.total_volume = 5.0;
    auto b = complete_record("MintB", 80.0);
    b.total_volume = 1.0;
    const std::string c_mint = "MintC";
    // Stored as live, so that MintC is missing from the result because of its score and not
    // because the store does not list it. Its volume of 100 would otherwise put it first.
    store_token(c_mint, database_pool::test::kMinute);
    auto c = complete_record(c_mint, 0.0);  // no positive score: never listed
    c.total_volume = 100.0;
    for (const auto& t : {a, b, c}) cache::insert_cached_token_mem(t.mint, t);

    Json status = subscribe(Json::parse(R"({"sort_by":"total_volume","limit":1})"));
    EXPECT_EQ(sent_mints(), (std::vector<std::string>{"MintA"}));
    EXPECT_EQ(status["tokens_count"], 1);
    // Filter and cut shape what is sent; the three records stay cached.
    EXPECT_EQ(status["cache_entries"], 3);
}

TEST_F(SubscribeRadarTest, AtMostFiveHundredTokensWithoutALimit) {
    std::vector<std::string> mints;
    // Two more than the cut of 500, so at least two tokens have to be dropped.
    for (int i = 0; i < 502; ++i) mints.push_back("Mint" + std::to_string(i));
    store_tokens(mints, database_pool::test::kMinute);
    // Scores start at 1.0 because a record without a positive score is not listed. The records are
    // complete, so these tokens need no rebuild.
    for (int i = 0; i < 502; ++i) cache::insert_cached_token_mem(mints[i], complete_record(mints[i], 1.0 + i));
    // An array of three nulls carries no limit, so the default cut applies.
    Json status = subscribe(Json::parse(R"([null, null, null])"));
    EXPECT_EQ(status["tokens_count"], 500);
    EXPECT_EQ(cache_data()["tokens"].size(), 500u);
}

TEST_F(SubscribeRadarTest, NoStoredLiveTokensSendsAnEmptyList) {
    side().exec("DELETE FROM raw_transactions");
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 70.0));

    Json status = subscribe();
    // The event is still sent, with an empty list. The cached MintA stays out, because the stored
    // live tokens decide what is sent.
    EXPECT_EQ(cache_data()["tokens"], Json::array());
    EXPECT_EQ(status["tokens_count"], 0);
    EXPECT_EQ(status["cache_entries"], 1);
    EXPECT_TRUE(rebuilds_.asked().empty());
}

TEST_F(SubscribeRadarTest, WithoutAPoolNothingIsSent) {
    // The command takes its pool from the injected service, so the missing pool ends it before the
    // cache or the event is reached.
    pool_available_ = false;
    EXPECT_EQ(subscribe(), "error: Database pool not available");
    EXPECT_TRUE(app_->events().empty());
}

TEST_F(SubscribeRadarTest, AFailedReadOfTheStoredTokensIsADatabaseError) {
    // The list of live tokens is read from this table, so that step fails and nothing after it
    // runs.
    side().exec("DROP TABLE tokens_metadata");
    Json reply = subscribe();
    ASSERT_TRUE(reply.is_string());
    // The prefix is the command's own, while the rest comes from the database. Only the prefix and
    // the table's name are checked, so the exact wording may vary.
    EXPECT_TRUE(reply.get<std::string>().starts_with("error: Database error: ")) << reply;
    EXPECT_NE(reply.get<std::string>().find("tokens_metadata"), std::string::npos) << reply;
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(rebuilds_.asked().empty());
}

struct RouterRefusalCase {
    const char* name;
    // The complete arguments and not just the request, because one case leaves the "request" key
    // out.
    Json args;
    const char* error;
};

void PrintTo(const RouterRefusalCase& c, std::ostream* os) { *os << c.name; }

class SubscribeRefusedTest : public SubscribeRadarTest, public ::testing::WithParamInterface<RouterRefusalCase> {};

TEST_P(SubscribeRefusedTest, TheRouterAnswersAndTheBodyNeverRuns) {
    EXPECT_EQ(answer("subscribe_radar", GetParam().args), Json(std::string("error: ") + GetParam().error));
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(rebuilds_.asked().empty());
    // The store holds live tokens that the command would have cached, so an empty cache shows that
    // it did not start.
    EXPECT_EQ(cache::get_cache_stats_mem()["entry_count"], 0);
}

// A request that is null as a whole is refused, although null members inside it are accepted. For
// the other malformed requests the reader's own text follows the router's prefix, which names the
// argument and the command.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubscribeRefusedTest,
    ::testing::Values(
        RouterRefusalCase{"no_request", Json::object(),
                          "invalid args `request` for command `subscribe_radar`: command subscribe_radar missing "
                          "required key request"},
        RouterRefusalCase{"null_request", Json::parse(R"({"request":null})"),
                          "invalid args `request` for command `subscribe_radar`: invalid type: null, expected struct "
                          "RadarSubscriptionRequest"},
        RouterRefusalCase{"negative_limit", Json::parse(R"({"request":{"limit":-1}})"),
                          "invalid args `request` for command `subscribe_radar`: invalid value: integer `-1`, "
                          "expected u64"},
        RouterRefusalCase{"limit_as_text", Json::parse(R"({"request":{"limit":"3"}})"),
                          "invalid args `request` for command `subscribe_radar`: invalid type: string \"3\", expected "
                          "u64"},
        RouterRefusalCase{"sort_by_as_number", Json::parse(R"({"request":{"sort_by":5}})"),
                          "invalid args `request` for command `subscribe_radar`: invalid type: integer `5`, expected "
                          "a string"},
        RouterRefusalCase{"array_of_two", Json::parse(R"({"request":[null,"last_transaction"]})"),
                          "invalid args `request` for command `subscribe_radar`: invalid length 2, expected struct "
                          "RadarSubscriptionRequest with 3 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubscribeRadarTest, TheArrayFormReadsLikeTheObjectForm) {
    auto a = complete_record("MintA", 70.0);
    // The transaction times, 2 and 1, rank MintA first, while the scores, 70 and 80, rank MintB
    // first. The result therefore shows that the second array element was read as the order.
    a.last_transaction = 2;
    auto b = complete_record("MintB", 80.0);
    b.last_transaction = 1;
    cache::insert_cached_token_mem("MintA", a);
    cache::insert_cached_token_mem("MintB", b);

    subscribe(Json::parse(R"([null, "last_transaction", 10])"));
    EXPECT_EQ(sent_mints(), (std::vector<std::string>{"MintA", "MintB"}));
}

}  // namespace
}  // namespace vexarin::radar::test
