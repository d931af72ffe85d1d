// The chain balance reader against two loopback JSON-RPC providers: which
// provider answers, when the next one is asked, what the record holds, the
// errors, and that no provider URL (API key) reaches a log line or an error.
#include "wallet/rpc_balance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/wall_clock.hpp"
#include "solana/instruction.hpp"
#include "solana/keys.hpp"
#include "solana/program_address.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/key_forms.hpp"

namespace vexarin::wallet {
namespace {

using namespace std::chrono_literals;
using testing::JsonRpcFake;
using testing::RpcAnswer;
using nlohmann::json;

// The wallet that read() asks about by default. It has to stay a valid base58 public key: the
// request test compares it with what was sent, the wrapped-SOL cases use it as the account's
// owner, and the key checks build bad keys out of it.
constexpr const char* kKey = "4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T";
// Providers put their API key in the path or the query.
constexpr const char* kSecret = "k3y-s3cr3t";

// The wallet's wrapped-SOL account: its associated account of the
// wrapped-SOL mint under the token program.
std::string wrapped_sol_account() {
    // The address is derived from wallet, mint and token program instead of written out, so it
    // follows kKey when that changes. The dereferences count on both literals parsing as keys.
    return solana::associated_token_address(*solana::PublicKey::from_base58(kKey),
                                            *solana::PublicKey::from_base58("So11111111111111111111111111111111111111112"),
                                            solana::token_program_id())
        .to_base58();
}

// Gives the tests two loopback providers and one settings map that names them. services() hands
// the reader a callback into this object, so whatever a test changes in settings_ or
// settings_error_ counts from the next read() on.
class RpcBalanceTest : public ::testing::Test {
protected:
    // Sets defaults for the two side requests only: no token accounts and no wrapped-SOL account.
    // A test that scripts just getBalance therefore gets a total equal to that answer and 0
    // tokens. getBalance has no default, so a provider left unscripted gives no balance, which the
    // wrapped-SOL test relies on.
    void SetUp() override {
        // The secret stands in both the path and the query here, and in the path alone for
        // QuickNode, so the searches for it in logs and errors cover both places.
        settings_["HELIUS_RPC_URL"] = helius_.url(std::string("/v0/") + kSecret + "?api-key=" + kSecret);
        settings_["QUICKNODE_RPC_URL"] = quicknode_.url(std::string("/") + kSecret + "/");
        for (JsonRpcFake* p : {&helius_, &quicknode_}) {
            p->answer("getTokenAccountsByOwner", RpcAnswer::result(testing::token_accounts_result({}, PRODUCT_TOKEN_MINT)));
            // The wallet has no wrapped-SOL account.
            p->answer("getAccountInfo", RpcAnswer::result({{"context", {{"slot", 1}}}, {"value", nullptr}}));
        }
    }

    // The settings are fetched through the callback when the reader asks for them, but the timeout
    // is copied here. A test must set timeout_ before it calls read().
    RpcBalanceServices services() {
        RpcBalanceServices s;
        s.load_settings = [this]() -> core::Result<SettingsValues> {
            // Counted before the error branch, so a failed load counts as a read too.
            ++settings_reads_;
            if (settings_error_) return core::Error{*settings_error_};
            return settings_;
        };
        s.request_timeout = timeout_;
        return s;
    }

    // Runs one balance read to its end on an io_context of its own, so no pending work passes from
    // one read to the next. The services object is a local that outlives io.run(), which keeps it
    // valid for the whole coroutine. An exception is thrown again here, so it fails the test
    // instead of passing for an ordinary error result.
    core::Result<RpcBalanceRecord> read(std::string key = kKey) {
        asio::io_context io;
        const RpcBalanceServices s = services();
        auto outcome = core::test::spawn(io, get_wallet_balance_simple(std::move(key), s));
        io.run();
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    JsonRpcFake helius_;
    JsonRpcFake quicknode_;
    SettingsValues settings_;
    // When set, loading the settings fails with this text and settings_ is not looked at.
    std::optional<std::string> settings_error_;
    int settings_reads_ = 0;
    // Long enough for loopback answers. Tests with a slow provider lower it to 300 ms so that they
    // need not sit out the full 5 s.
    std::chrono::milliseconds timeout_ = 5s;
};

// Every way a provider can fail: the next provider gives the balance.
TEST_F(RpcBalanceTest, AFailedProviderSendsTheReaderToTheNext) {
    // A third server that only the redirect case points to. It must never be called, which the
    // last check of the test proves.
    JsonRpcFake elsewhere;
    struct Case {
        const char* name;
        RpcAnswer helius;
        const char* warning;  // what the log says of Helius
    };
    // Some answers look usable on purpose. The 500 carries a well-formed result of 7 lamports, so
    // a reader that parsed the body before checking the status would report 7 and never reach
    // QuickNode. The values 1.5 and -1 are JSON numbers but not whole lamports from zero up, so
    // they must be refused, not rounded or wrapped around.
    const std::vector<Case> cases = {
        {"JSON-RPC error", RpcAnswer::error(-32005, "Node is behind"),
         R"(SOL balance RPC error from Helius: {"code":-32005,"message":"Node is behind"})"},
        {"503 HTML page", RpcAnswer::non_json("<html><body>Service Unavailable</body></html>", 503),
         "503 Service Unavailable"},
        {"500 with a JSON-RPC body", RpcAnswer::status(500, R"({"jsonrpc":"2.0","result":{"value":7},"id":1})"),
         "500 Internal Server Error"},
        {"200 that is not JSON", RpcAnswer::non_json("upstream connect error", 200), "answer is not JSON"},
        {"a float value", RpcAnswer::result(testing::balance_result(1.5)), "Invalid lamports value from Helius: 1.5"},
        {"a negative value", RpcAnswer::result(testing::balance_result(-1)), "Invalid lamports value from Helius: -1"},
        {"no value", RpcAnswer::result({{"context", {{"slot", 1}}}}), "No 'value' field in result from Helius"},
        {"no result", RpcAnswer::document({{"jsonrpc", "2.0"}, {"id", 1}}), "No 'result' field in response from Helius"},
        {"a JSON array", RpcAnswer::document(json::array({1, 2})), "answer is not a JSON object"},
        {"connection closed", RpcAnswer::no_answer(), "SOL balance request to Helius (http://127.0.0.1:"},
        // The keyed URL follows no redirect to another origin.
        {"a redirect to another origin", RpcAnswer::redirect(elsewhere.url(std::string("/?api-key=") + kSecret)),
         "redirect to another origin refused"},
    };
    // A followed redirect would show up as 9 lamports from Helius instead of QuickNode's
    // 2,000,000,000.
    elsewhere.answer("getBalance", RpcAnswer::result(testing::balance_result(9)));
    quicknode_.answer("getBalance", RpcAnswer::result(testing::balance_result(2'000'000'000)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helius_.then("getBalance", c.helius);
        // A new capture for each case, so a warning left by an earlier case cannot satisfy the
        // check below.
        core::LogCapture log;
        auto record = read();
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->provider_used, "QuickNode");
        EXPECT_EQ(record->total_lamports, 2'000'000'000u);
        EXPECT_EQ(record->sol_balance, 2.0);
        EXPECT_TRUE(log.contains(c.warning));
    }
    // The token holding was asked of QuickNode only, never of a failed provider.
    EXPECT_TRUE(helius_.calls("getTokenAccountsByOwner").empty());
    // One holding request per read: 11 cases, 11 calls. More would mean a repeated request, fewer
    // that a fallback record was filled without asking for the tokens.
    EXPECT_EQ(quicknode_.calls("getTokenAccountsByOwner").size(), cases.size());
    EXPECT_EQ(elsewhere.call_count(), 0u);
}

TEST_F(RpcBalanceTest, TheFirstProviderThatAnswersGivesTheWholeRecord) {
    helius_.answer("getBalance", RpcAnswer::result(testing::balance_result(1'500'000'000)));
    // The amounts are picked to pin down the rounding. Cutting the sum at the end would give 13
    // (12.9 + 0.5 = 13.4), and rounding each amount would give 14. The expected 12 fits cutting
    // each to whole tokens first, 12 + 0, with the null amount adding nothing.
    helius_.answer("getTokenAccountsByOwner",
                   RpcAnswer::result(testing::token_accounts_result({12.9, 0.5, nullptr}, PRODUCT_TOKEN_MINT)));
    // Brackets the record's timestamp together with the second clock reading below. Both bounds
    // include equality, because the whole read can finish within one millisecond.
    const std::int64_t before = core::raw_now_millis();
    core::LogCapture log;
    auto record = read();
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->provider_used, "Helius");
    EXPECT_EQ(record->mode, "REAL");
    EXPECT_EQ(record->total_lamports, 1'500'000'000u);
    // Comparing doubles exactly is fine here: 1.5 has an exact binary form, and so have the 2.0
    // and 0.75 of the other tests.
    EXPECT_EQ(record->sol_balance, 1.5);
    EXPECT_EQ(record->vexarin_tokens, 12u);
    EXPECT_GE(record->last_rpc_sync, before);
    EXPECT_LE(record->last_rpc_sync, core::raw_now_millis());
    EXPECT_EQ(quicknode_.call_count(), 0u);
    EXPECT_TRUE(log.contains("SOL balance from Helius: 1500000000 lamports = 1.5 SOL"));
    EXPECT_TRUE(log.contains("Found 3 Vexarin token accounts"));

    // The record's JSON: six keys, ascending.
    const json j = to_json(*record);
    // The 16 characters are the opening brace plus the quoted 13-letter key. This checks the order
    // in the written text, while the loop below checks the order in the object.
    EXPECT_EQ(core::dump_json(j).substr(0, 16), R"({"last_rpc_sync")");
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"last_rpc_sync", "mode", "provider_used", "sol_balance",
                                              "total_lamports", "vexarin_tokens"}));
    EXPECT_EQ(j["total_lamports"], 1'500'000'000u);
    EXPECT_EQ(j["vexarin_tokens"], 12u);
}

TEST_F(RpcBalanceTest, RequestsAreThreeJsonPostsToTheStoredUrlCheckedKeyByKey) {
    helius_.answer("getBalance", RpcAnswer::result(testing::balance_result(5)));
    ASSERT_TRUE(read());
    const auto requests = helius_.requests();
    // One request each for balance, token holding and wrapped-SOL account, in that order and with
    // ids 1, 2 and 3. The assertion also guards the indexing below.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        // The secret is cut from logs and errors only. On the wire the target must still hold it
        // in both places, or the provider would refuse the call.
        EXPECT_EQ(r.target, std::string("/v0/") + kSecret + "?api-key=" + kSecret) << "the URL is used as stored";
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    const json balance = json::parse(requests[0].body);
    // With exactly four members and each of them compared below, an added member fails the test as
    // surely as a missing one.
    ASSERT_EQ(balance.size(), 4u);
    EXPECT_EQ(balance["id"], 1);
    EXPECT_EQ(balance["jsonrpc"], "2.0");
    EXPECT_EQ(balance["method"], "getBalance");
    EXPECT_EQ(balance["params"], json::array({kKey}));

    const json holding = json::parse(requests[1].body);
    ASSERT_EQ(holding.size(), 4u);
    EXPECT_EQ(holding["id"], 2);
    EXPECT_EQ(holding["jsonrpc"], "2.0");
    EXPECT_EQ(holding["method"], "getTokenAccountsByOwner");
    ASSERT_EQ(holding["params"].size(), 3u);
    EXPECT_EQ(holding["params"][0], kKey);
    EXPECT_EQ(holding["params"][1], json({{"mint", PRODUCT_TOKEN_MINT}}));
    EXPECT_EQ(holding["params"][2], json({{"encoding", "jsonParsed"}}));

    const json wrapped = json::parse(requests[2].body);
    ASSERT_EQ(wrapped.size(), 4u);
    EXPECT_EQ(wrapped["id"], 3);
    EXPECT_EQ(wrapped["jsonrpc"], "2.0");
    EXPECT_EQ(wrapped["method"], "getAccountInfo");
    // The third request names the derived token account, not the wallet. It asks for jsonParsed,
    // the form that spells out the mint and owner which the wrapped-SOL test varies.
    EXPECT_EQ(wrapped["params"], json::array({wrapped_sol_account(), {{"encoding", "jsonParsed"}}}));
}

// The wallet's wrapped-SOL account (the one the aggregator's orders open
// and close) is the wallet's SOL, whole: what is wrapped in it and its rent,
// which every order that closes it gives back to the wallet. The balance
// counts the account's lamports. A provider that cannot tell them gives no
// balance, so that a short one is never stored.
TEST_F(RpcBalanceTest, TheWalletsWrappedSolAccountIsTheWalletsWholeWithItsRent) {
    // The account as a node serves it (jsonParsed), 0.5 SOL wrapped.
    const auto account = [](const std::string& mint, const std::string& owner, json lamports) {
        // The tokenAmount stays at 500000000 whatever lamports is passed, so the case that expects
        // only the rent to be added fails if the reader counts tokenAmount instead of lamports.
        // The parameter is a json value so that cases can also pass a fraction, a text or null.
        return RpcAnswer::result(
            {{"context", {{"slot", 1}}},
             {"value",
              {{"data",
                {{"parsed",
                  {{"info",
                    {{"isNative", true},
                     {"mint", mint},
                     {"owner", owner},
                     {"rentExemptReserve", {{"amount", "2039280"}, {"decimals", 9}, {"uiAmount", 0.00203928}}},
                     {"state", "initialized"},
                     {"tokenAmount",
                      {{"amount", "500000000"}, {"decimals", 9}, {"uiAmount", 0.5}, {"uiAmountString", "0.5"}}}}},
                   {"type", "account"}}},
                 {"program", "spl-token"},
                 {"space", 165}}},
               {"executable", false},
               {"lamports", lamports},
               {"owner", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},
               {"rentEpoch", 18446744073709551615u},
               {"space", 165}}}});
    };
    const std::string sol_mint = "So11111111111111111111111111111111111111112";
    // lamports: the balance read; none: Helius's answer is incomplete, so it
    // gives no balance (QuickNode, not set up here, fails as well).
    struct Case {
        const char* name;
        RpcAnswer wrapped;
        std::optional<std::uint64_t> lamports;
    };
    // The account's lamports are added to the 1,500,000,000 of getBalance. With 0.5 SOL wrapped
    // the account holds 500,000,000 + 2,039,280 = 502,039,280, so the total is 2,002,039,280. With
    // nothing wrapped the rent alone makes it 1,502,039,280. An absent account is a normal answer
    // that adds 0, while an account with a foreign mint or owner voids Helius's whole answer.
    const std::vector<Case> cases = {
        {"no wrapped-SOL account", RpcAnswer::result({{"context", {{"slot", 1}}}, {"value", nullptr}}), 1'500'000'000},
        {"0.5 SOL wrapped", account(sol_mint, kKey, 502'039'280), 2'002'039'280},
        {"an account that wraps nothing: its rent", account(sol_mint, kKey, 2'039'280), 1'502'039'280},
        {"an account of another mint", account(std::string(PRODUCT_TOKEN_MINT), kKey, 502'039'280), std::nullopt},
        {"an account of another owner", account(sol_mint, "2ojv9BAiHUrvsm9gxDe7fJSzbNZSJcxZvf8dqmWGHG8S", 502'039'280),
         std::nullopt},
        {"lamports that are no integer", account(sol_mint, kKey, 0.5), std::nullopt},
        {"lamports as text", account(sol_mint, kKey, "502039280"), std::nullopt},
        {"no lamports", account(sol_mint, kKey, nullptr), std::nullopt},
        {"an RPC error", RpcAnswer::error(-32005, "Node is behind"), std::nullopt},
        {"not JSON", RpcAnswer::non_json("<html/>", 502), std::nullopt},
    };
    helius_.answer("getBalance", RpcAnswer::result(testing::balance_result(1'500'000'000)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helius_.then("getAccountInfo", c.wrapped);
        core::LogCapture log;
        // Call counts run on through the loop, so each case compares with the count taken just
        // before its own read.
        const std::size_t next_asked = quicknode_.call_count();
        auto record = read();
        if (!c.lamports) {
            // Never the own account's SOL alone: that would be stored and
            // drawn as a loss of the wrapped-SOL account. The next provider
            // is asked.
            ASSERT_FALSE(record) << record->total_lamports;
            EXPECT_GT(quicknode_.call_count(), next_asked);
            continue;
        }
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->provider_used, "Helius");
        EXPECT_EQ(record->total_lamports, *c.lamports);
        // Exact equality holds when the whole total is divided once. Adding two separately
        // converted SOL amounts could differ in the last bit.
        EXPECT_EQ(record->sol_balance, static_cast<double>(*c.lamports) / 1e9);
        // Checks both directions: the line with this amount must appear in the 0.5 SOL case and
        // must be absent from the other two cases that get this far.
        EXPECT_EQ(log.contains("The wallet's wrapped-SOL account holds 502039280 lamports"),
                  *c.lamports == 2'002'039'280);
        EXPECT_EQ(quicknode_.call_count(), next_asked);
    }
}

TEST_F(RpcBalanceTest, WhenEveryProviderFailsTheCallerGetsAnErrorNeverAZeroBalance) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string last_error;  // the whole error, or its beginning when it ends in '*'
    };
    // QuickNode is asked last, so the final error always carries its text, and what Helius said
    // can be seen in the log only. That is why the case where both quote their key needs the log
    // searched as well as the error.
    const std::vector<Case> cases = {
        {"both answer JSON-RPC errors",
         [&] {
             helius_.answer("getBalance", RpcAnswer::error(-32005, "Node is behind"));
             quicknode_.answer("getBalance", RpcAnswer::error(-32602, "Invalid param: WrongSize"));
         },
         R"(All RPC endpoints failed. Last error: QuickNode SOL balance RPC error: {"code":-32602,"message":"Invalid param: WrongSize"})"},
        // A provider's error that quotes the URL it was asked at.
        {"both quote their key",
         [&] {
             helius_.answer("getBalance", RpcAnswer::error(-32401, std::string("invalid api-key ") + kSecret));
             quicknode_.answer("getBalance", RpcAnswer::error(-32401, std::string("no endpoint /") + kSecret + "/"));
         },
         R"(All RPC endpoints failed. Last error: QuickNode SOL balance RPC error: {"code":-32401,"message":"no endpoint /[key]/"})"},
        {"both unreachable",
         [&] {
             settings_["HELIUS_RPC_URL"] = JsonRpcFake::refused_url();
             settings_["QUICKNODE_RPC_URL"] = JsonRpcFake::refused_url();
         },
         "All RPC endpoints failed. Last error: QuickNode SOL balance failed: connection failed: *"},
        {"both 502",
         [&] {
             helius_.answer("getBalance", RpcAnswer::status(502, "bad gateway"));
             quicknode_.answer("getBalance", RpcAnswer::non_json("<html>oops</html>", 502));
         },
         "All RPC endpoints failed. Last error: QuickNode SOL balance failed: HTTP 502 Bad Gateway"},
        {"no usable value",
         [&] {
             helius_.answer("getBalance", RpcAnswer::result(testing::balance_result(0.25)));
             quicknode_.answer("getBalance", RpcAnswer::result(testing::balance_result(nullptr)));
         },
         "All RPC endpoints failed. Last error: QuickNode SOL balance failed: no lamports integer under "
         "result.value"},
        {"both too slow",
         [&] {
             // This case stands last because the loop restores settings_ but not timeout_. A case
             // added after it would run with 300 ms too.
             timeout_ = 300ms;
             helius_.answer("getBalance", RpcAnswer::slow(testing::balance_result(1)));
             quicknode_.answer("getBalance", RpcAnswer::slow(testing::balance_result(1)));
         },
         "All RPC endpoints failed. Last error: QuickNode SOL balance failed: request timed out: *"},
    };
    // Taken after SetUp and put back before each script, since the unreachable case replaces both
    // URLs.
    const auto base = settings_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_ = base;
        c.script();
        core::LogCapture log;
        auto record = read();
        ASSERT_FALSE(record);
        // A trailing star means a comparison by beginning. The star is not part of the expected
        // text, hence the size() - 1 on both sides.
        if (c.last_error.back() == '*') {
            EXPECT_EQ(record.error().substr(0, c.last_error.size() - 1), c.last_error.substr(0, c.last_error.size() - 1))
                << record.error();
        } else {
            EXPECT_EQ(record.error(), c.last_error);
        }
        EXPECT_EQ(record.error().find(kSecret), std::string::npos) << record.error();
        for (const auto& line : log.records()) {
            EXPECT_EQ(line.message.find(kSecret), std::string::npos) << line.message;
            // Helius's fixed path segment must be missing too, not just the secret: a failure may
            // name the provider's host and port, but no path.
            EXPECT_EQ(line.message.find("/v0/"), std::string::npos) << line.message;
        }
    }
}

// A provider that quotes the URL it was asked at anywhere in its answer (an
// echo beside the result, a member of the result, an answer without one):
// every answer is logged whole, so its key parts are cut from the whole body
// before anything reads it. The balance and the holding are still read.
TEST_F(RpcBalanceTest, AnAnswerQuotingItsUrlAnywhereLogsNoKey) {
    const std::string url = settings_["HELIUS_RPC_URL"];
    const json echo = {{"endpoint", url}};
    // The URL sits inside the result next to a good value, so the key has to be cut without
    // harming the JSON around it: 1,500,000,000 must still be read.
    const json balance = {{"context", {{"slot", 1}, {"served_by", url}}}, {"value", 1'500'000'000}};
    struct Case {
        const char* name;
        RpcAnswer balance;
        RpcAnswer holding;
        std::optional<std::uint64_t> lamports;  // nothing: Helius fails and QuickNode answers 2 SOL
    };
    const std::vector<Case> cases = {
        {"in the result's context", RpcAnswer::result(balance),
         RpcAnswer::result(testing::token_accounts_result({3.0}, PRODUCT_TOKEN_MINT)), 1'500'000'000},
        {"in a member beside the result", RpcAnswer::document({{"id", 1}, {"jsonrpc", "2.0"}, {"result", balance}, {"echo", echo}}),
         RpcAnswer::document({{"id", 2}, {"jsonrpc", "2.0"}, {"echo", echo},
                              {"result", testing::token_accounts_result({3.0}, PRODUCT_TOKEN_MINT)}}),
         1'500'000'000},
        {"in an answer without a result", RpcAnswer::document({{"id", 1}, {"jsonrpc", "2.0"}, {"echo", echo}}),
         RpcAnswer::result(testing::token_accounts_result({}, PRODUCT_TOKEN_MINT)), std::nullopt},
        {"in a value that is no integer", RpcAnswer::result({{"context", {{"slot", 1}}}, {"value", url}}),
         RpcAnswer::result(testing::token_accounts_result({}, PRODUCT_TOKEN_MINT)), std::nullopt},
    };
    quicknode_.answer("getBalance", RpcAnswer::result(testing::balance_result(2'000'000'000)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helius_.then("getBalance", c.balance);
        // The two cases in which Helius gives no balance never ask it for the holding. They stand
        // last, so an unused answer cannot reach a case that checks the tokens.
        helius_.then("getTokenAccountsByOwner", c.holding);
        core::LogCapture log;
        auto record = read();
        ASSERT_TRUE(record) << record.error();
        // Without an expected Helius amount, the total has to be QuickNode's 2,000,000,000, which
        // shows that the fallback took place.
        EXPECT_EQ(record->total_lamports, c.lamports.value_or(2'000'000'000u));
        if (c.lamports) {
            EXPECT_EQ(record->vexarin_tokens, 3u);
        }
        // Without this, an empty log would pass the search for the secret below.
        ASSERT_FALSE(log.records().empty());
        for (const auto& line : log.records()) {
            EXPECT_EQ(line.message.find(kSecret), std::string::npos) << line.message;
        }
        EXPECT_TRUE(log.contains("[key]")) << "the answer is logged, its key cut";
    }
}

// A provider quoting its key in any spelling (percent-encoded, JSON-escaped,
// broken over lines), in its error or beside its result, brings none of it
// into the answer or the log.
TEST_F(RpcBalanceTest, AnAnswerQuotingTheKeyInAnySpellingShowsNoneOfIt) {
    // QuickNode always fails here. When Helius errs as well, the final error is QuickNode's, so
    // Helius's quoted key could only show in the log. When Helius answers with the echo, the read
    // succeeds with 7 lamports.
    quicknode_.answer("getBalance", RpcAnswer::error(-32401, "no such key"));
    for (const testing::KeyForm& form : testing::key_forms(kSecret)) {
        SCOPED_TRACE(form.name);
        const std::string quoted = "invalid api-key " + form.text;
        for (const bool in_error : {true, false}) {
            helius_.then("getBalance", in_error ? RpcAnswer::error(-32401, quoted)
                                                : RpcAnswer::document({{"id", 1},
                                                                       {"jsonrpc", "2.0"},
                                                                       {"echo", quoted},
                                                                       {"result", testing::balance_result(7)}}));
            core::LogCapture log;
            auto record = read();
            // Whatever the caller would get is searched: the balance as text on success, the error
            // otherwise.
            const std::string answer = record ? std::to_string(record->total_lamports) : record.error();
            EXPECT_EQ(answer.find(form.text), std::string::npos) << answer;
            for (const auto& line : log.records()) {
                EXPECT_EQ(line.message.find(form.text), std::string::npos) << line.message;
            }
            // The words before the key must survive and the spelling must shrink to a single
            // [key]. Dropping the whole message, or cutting only part of an escaped or broken-up
            // key, fails here.
            EXPECT_TRUE(log.contains("invalid api-key [key]")) << "the answer is logged, its key cut";
        }
    }
}

// A provider's error is outside text of any size: a 1 MB one reaches the
// answer as its beginning, and the log line as less.
TEST_F(RpcBalanceTest, AHugeProviderErrorReachesTheAnswerCut) {
    const std::string huge(1024 * 1024, 'x');
    helius_.answer("getBalance", RpcAnswer::error(-32000, huge));
    quicknode_.answer("getBalance", RpcAnswer::error(-32000, huge));
    core::LogCapture log;
    auto record = read();
    ASSERT_FALSE(record);
    // The limit applies to the finished error, prefix included, so 1,048,576 characters from the
    // provider come down to at most 1024 bytes.
    EXPECT_LE(record.error().size(), 1024u);
    const std::string start = R"(All RPC endpoints failed. Last error: QuickNode SOL balance RPC error: {"code":-32000,"message":"xxx)";
    EXPECT_EQ(record.error().substr(0, start.size()), start);
    // The cut has to be marked, so that a shortened message is not taken for the provider's full
    // text.
    EXPECT_NE(record.error().find("…(+"), std::string::npos) << record.error();
    for (const auto& line : log.records()) EXPECT_LE(line.message.size(), 1024u) << line.message.substr(0, 120);
}

TEST_F(RpcBalanceTest, OnlyConfiguredProvidersAreAskedInOrder) {
    helius_.answer("getBalance", RpcAnswer::result(testing::balance_result(1)));
    quicknode_.answer("getBalance", RpcAnswer::result(testing::balance_result(2)));
    struct Case {
        const char* name;
        std::optional<std::string> helius;  // nothing: the key is absent
        std::optional<std::string> quicknode;
        std::string answer;  // provider_used, or the error
    };
    const std::string h = settings_["HELIUS_RPC_URL"];
    const std::string q = settings_["QUICKNODE_RPC_URL"];
    // A missing key, an empty text and one of only spaces or tabs all count as not configured.
    // With neither provider left, the answer is an error of its own, not the one for failed
    // endpoints.
    const std::vector<Case> cases = {
        {"both", h, q, "Helius"},
        {"blank Helius", std::string(" \t "), q, "QuickNode"},
        {"no Helius key", std::nullopt, q, "QuickNode"},
        {"only Helius", h, std::string(""), "Helius"},
        {"neither", std::string(""), std::string("  "),
         "No RPC endpoints configured. Please add Helius or QuickNode RPC URL in settings."},
        {"no keys", std::nullopt, std::nullopt,
         "No RPC endpoints configured. Please add Helius or QuickNode RPC URL in settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the URLs from SetUp, so an absent optional really leaves its key out of the map.
        settings_.clear();
        if (c.helius) settings_["HELIUS_RPC_URL"] = *c.helius;
        if (c.quicknode) settings_["QUICKNODE_RPC_URL"] = *c.quicknode;
        const auto helius_calls = helius_.call_count();
        auto record = read();
        EXPECT_EQ(record ? record->provider_used : record.error(), c.answer);
        if (c.answer == "QuickNode") {
            EXPECT_EQ(helius_.call_count(), helius_calls);
        }
    }
    EXPECT_EQ(rpc_providers({{"HELIUS_RPC_URL", " http://a/ "}, {"QUICKNODE_RPC_URL", "http://b/"}}),
              (std::vector<RpcProvider>{{"Helius", " http://a/ "}, {"QuickNode", "http://b/"}}));
}

TEST_F(RpcBalanceTest, KeysAreCheckedBeforeSettingsOrRequests) {
    struct Case {
        std::string key;
        std::string error;
    };
    // Whitespace alone counts as empty, but whitespace around a good key is not trimmed away: a
    // leading space makes the key invalid.
    const std::vector<Case> cases = {
        {"", "Public key cannot be empty"},
        {" \t\n", "Public key cannot be empty"},
        {"2xKX", "Invalid public key: *"},
        {std::string(" ") + kKey, "Invalid public key: *"},
        {"4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4O", "Invalid public key: *"},  // 'O' is not base58
        {"3U2eQ2dEeZ62z9c66ZFuhBjaYqJs4uaTxKC4rn5MdRXA3U2e", "Invalid public key: *"},  // too long
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto record = read(c.key);
        ASSERT_FALSE(record);
        if (c.error.back() == '*') {
            // Searching backwards from position 0 can match only at the start, so this is a
            // starts-with test.
            EXPECT_EQ(record.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << record.error();
        } else {
            EXPECT_EQ(record.error(), c.error);
        }
    }
    // No bad key got as far as loading the settings. This must be checked before the read below,
    // which does load them.
    EXPECT_EQ(settings_reads_, 0);
    EXPECT_EQ(helius_.call_count() + quicknode_.call_count(), 0u);

    // The key is valid this time, so the read gets to the settings. Their error must come back
    // word for word, with nothing put in front.
    settings_error_ = "Failed to read config file: stream did not contain valid UTF-8";
    auto unreadable = read();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), *settings_error_);
}

// The holding never fails the call: the balance stands with 0 tokens.
TEST_F(RpcBalanceTest, ATokenHoldingThatCannotBeHadIsZero) {
    struct Case {
        const char* name;
        RpcAnswer holding;
        const char* logged;  // nullptr: no warning expected
    };
    const std::vector<Case> cases = {
        {"time-out", RpcAnswer::slow(testing::token_accounts_result({5.0}, PRODUCT_TOKEN_MINT)),
         "Failed to get Vexarin tokens from Helius: request timed out"},
        {"RPC error", RpcAnswer::error(-32602, "Invalid param"), "Vexarin token RPC error: "},
        {"not JSON", RpcAnswer::non_json("<html/>", 200), "Failed to get Vexarin tokens from Helius: answer is not JSON"},
        {"no array", RpcAnswer::result({{"value", nullptr}}), nullptr},
    };
    // Set before the loop because services() copies it for each read. It limits the quick
    // getBalance answers as well, but only the slow holding runs into it.
    timeout_ = 300ms;
    helius_.answer("getBalance", RpcAnswer::result(testing::balance_result(750'000'000)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helius_.then("getTokenAccountsByOwner", c.holding);
        core::LogCapture log;
        auto record = read();
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->provider_used, "Helius");
        EXPECT_EQ(record->sol_balance, 0.75);
        EXPECT_EQ(record->vexarin_tokens, 0u);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // A failed holding does not pass the read on to QuickNode, unlike a failed wrapped-SOL
    // request. Missing tokens leave the SOL total right, while a missing wrapped-SOL account would
    // make it short.
    EXPECT_EQ(quicknode_.call_count(), 0u);
}

}  // namespace
}  // namespace vexarin::wallet
