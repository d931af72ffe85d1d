// Closing emptied token accounts against the loopback JSON-RPC provider in
// virtual time: the provider checks the close transaction it receives
// (program, data, accounts and their roles, fee payer, blockhash, the
// owner's signature); every outcome of the listing, the blockhash and the
// sending; which accounts are closed; and that the provider's key stays out
// of every line and error.
#include "swap/token_accounts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "solana/base58.hpp"
#include "solana/instruction.hpp"
#include "solana/transaction.hpp"
#include "support/chain_ids.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/virtual_drive.hpp"

namespace vexarin::swap {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ExpectedClose;
using testing::JsonRpcFake;
using testing::RpcAnswer;

// The log shows only the first eight characters, 7GCihgDB.
constexpr const char* kMint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";
// The provider's answer to a sending. The returned value, the log lines and the errors after a
// sending must all repeat it.
constexpr const char* kSentSignature =
    "5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW";
// The chain's two token programs, as the node's listing names them.
const std::string kTokenProgram(testing::chain::kTokenProgram);
const std::string kToken2022(testing::chain::kToken2022Program);

// Makes a readable key from 32 bytes that rise by one from the given start, so 10 gives the bytes
// 10 to 41. Different starts give different keys, and the same start gives the same key in each
// run.
std::string key_text(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(fill + i);
    return solana::encode_base58(bytes);
}

// The same seed byte gives the same keypair each time, so calls without an argument all mean the
// owner; any other byte makes a stranger.
solana::Keypair wallet(std::uint8_t seed_fill = 42) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_fill);
    return std::move(solana::Keypair::from_seed(seed)).value();
}

// Constants of one file are built in the order they are written, so those that call the helpers
// must stay below the constants the helpers use.
const std::string kOwner = wallet().public_key().to_base58();
// The starts 200, 10, 60 and 110 lie more than 32 apart, so the blockhash and the three accounts
// share no byte and a mix-up shows at once.
const std::string kBlockhash = key_text(200);
const std::string kAccount = key_text(10);
const std::string kAccount2 = key_text(60);
const std::string kAccount3 = key_text(110);

// One entry of a jsonParsed getTokenAccountsByOwner answer.
json entry(const std::string& pubkey, json amount, const std::string& program = kTokenProgram, int decimals = 6) {
    // The two display amounts stay at zero whatever amount is passed. Code that decided by them
    // would close an account that still holds tokens, and the tests would notice.
    json token_amount = {{"decimals", decimals}, {"uiAmount", 0.0}, {"uiAmountString", "0"}};
    // A null amount leaves the key out altogether, which is the case of a listing without an
    // amount.
    if (!amount.is_null()) token_amount["amount"] = std::move(amount);
    // The program appears twice, as the owner of the account and as the name beside the parsed
    // data. Any program other than the classic one gets the Token-2022 name, even an unknown one.
    return {{"pubkey", pubkey},
            {"account",
             {{"data",
               {{"parsed", {{"info", {{"mint", kMint}, {"owner", kOwner}, {"state", "initialized"}, {"tokenAmount", token_amount}}},
                            {"type", "account"}}},
                {"program", program == kTokenProgram ? "spl-token" : "spl-token-2022"},
                {"space", 165}}},
              {"executable", false},
              {"lamports", 2039280},
              {"owner", program},
              {"rentEpoch", 18446744073709551615ULL}}}};
}

json listing(json entries) { return {{"context", {{"slot", 312456789}}}, {"value", std::move(entries)}}; }

// Takes JSON and not a string, so a test can also send a blockhash of the wrong type.
json latest_blockhash(json hash) {
    return {{"context", {{"slot", 312456790}}}, {"value", {{"blockhash", std::move(hash)}, {"lastValidBlockHeight", 290000150}}}};
}

// Holds a provider that by default lets a whole close succeed. A test replaces a standing answer
// with answer(), or only the next one with then(), and runs close().
class TokenAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The key stands both in the path and in the query, so hiding only one of them would still
        // show it in a line or an error.
        settings["HELIUS_RPC_URL"] = helius.url("/v0/s3cr3t?api-key=s3cr3t");
        helius.answer("getTokenAccountsByOwner", RpcAnswer::result(listing(json::array({entry(kAccount, "0")}))));
        helius.answer("getLatestBlockhash", RpcAnswer::result(latest_blockhash(kBlockhash)));
        helius.answer("getSignatureStatuses", RpcAnswer::result(status_of(json{{"confirmationStatus", "confirmed"},
                                                                               {"err", nullptr},
                                                                               {"slot", 312456791}})));
        expect_close({{kAccount, kTokenProgram}});
    }

    // The chain answers with a list, one entry for each signature asked about. A null status
    // stands for a signature it does not know.
    static json status_of(json status) {
        return {{"context", {{"slot", 312456792}}}, {"value", json::array({std::move(status)})}};
    }

    // Makes the provider check the close it receives against these accounts, each paired with its
    // token program. Call it again whenever the listing changes, or the old expectation stays in
    // force.
    void expect_close(std::vector<std::pair<std::string, std::string>> accounts) {
        ExpectedClose expected{kOwner, std::move(accounts), kBlockhash};
        // The expectation is copied into the check, which runs later, when the request arrives and
        // this function has long returned.
        helius.answer("sendTransaction", RpcAnswer::checked(
                                             [expected](const json& call) {
                                                 return testing::close_transaction_fault(call, expected);
                                             },
                                             kSentSignature));
    }

    // Runs one whole close to its end. By default owner and keypair belong together; a test passes
    // other values to break that.
    core::Result<std::string> close(solana::Keypair keypair = wallet(), std::string owner = kOwner,
                                    std::string mint = kMint) {
        ChainRpcServices s;
        s.http = http;
        // The settings are read when the close asks for them, so a test can edit the map between
        // two closes. A set error wins over whatever the map holds.
        s.load_settings = [this]() -> core::Result<SettingsValues> {
            if (settings_error) return core::Error{*settings_error};
            return settings;
        };
        s.clock = &clock;
        // The view is copied into a string, since the text behind it need not outlive the call.
        s.print = [this](std::string_view line) { lines.emplace_back(line); };
        // Time moves only while the provider holds an answer back.
        return test::drive(io, clock, close_token_account(std::move(owner), std::move(mint), std::move(keypair), s),
                           [this](core::VirtualClock&) { return held && held(); });
    }

    // Compares whole lines, including the leading spaces, and not parts of them.
    bool printed(std::string_view text) const {
        for (const auto& l : lines) {
            if (l == text) return true;
        }
        return false;
    }

    asio::io_context io;
    core::VirtualClock clock;
    JsonRpcFake helius;
    std::shared_ptr<const net::HttpClient> http = make_chain_rpc_http();
    SettingsValues settings;
    std::optional<std::string> settings_error;
    // Decides whether virtual time may move on. While it is empty time stands still, so no limit
    // can run out just because the machine is slow.
    std::function<bool()> held;
    // Grows over all closes of a test. A test that looks at one case alone clears it first.
    std::vector<std::string> lines;
};

// Follows the plain successful path and pins each request with its parameters, and then the
// complete list of printed lines.
TEST_F(TokenAccountsTest, AnEmptiedAccountIsClosedByTheOwnersSignedTransaction) {
    auto closed = close();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(*closed, kSentSignature);

    const auto listed = helius.calls("getTokenAccountsByOwner");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["params"], json::array({kOwner, {{"mint", kMint}}, {{"encoding", "jsonParsed"}}}));
    const auto hashes = helius.calls("getLatestBlockhash");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0]["params"], json::array({{{"commitment", "finalized"}}}));
    const auto sent = helius.calls("sendTransaction");
    ASSERT_EQ(sent.size(), 1u);
    // Checks the received transaction once more, so the test does not rest on the provider's
    // refusal alone. An empty text means no fault.
    EXPECT_EQ(testing::close_transaction_fault(sent[0], {kOwner, {{kAccount, kTokenProgram}}, kBlockhash}), "");
    // Alphabetical keys, nested objects included, in the text as sent.
    std::string body;
    // The raw request text is searched because parsed JSON keeps its keys sorted and would hide
    // the order in which they were sent.
    for (const auto& request : helius.requests()) {
        if (request.body.find("\"sendTransaction\"") != std::string::npos) body = request.body;
    }
    EXPECT_NE(body.find(R"({"encoding":"base64","maxRetries":3,"preflightCommitment":"confirmed","skipPreflight":false})"),
              std::string::npos)
        << body;

    // The lines in their full order, starting with an empty one. The provider is shown without the
    // path and the key from its setting, and the blockhash is cut to ten characters.
    const std::vector<std::string> expected = {
        "",
        "🔒 [CLOSE-ACCOUNT] Attempting to close ATA for token 7GCihgDB",
        "   Using Helius RPC: " + helius.url("").substr(0, helius.url("").size() - 1),
        "   📡 Fetching token accounts from Helius...",
        "   📍 ATA address: " + kAccount,
        "   📊 Verifying ATA balance is 0...",
        "   📊 Current ATA balance: 0.000000 tokens",
        "   ✅ Balance verified: 0 tokens (safe to close)",
        "   📡 Getting recent blockhash...",
        "   ✅ Got blockhash: " + kBlockhash.substr(0, 10) + "...",
        "   ✅ Transaction signed and serialized",
        "   📡 Sending close account transaction...",
        "   ✅ ATA closed successfully!",
        std::string("   Signature: ") + kSentSignature,
        "   Rent recovered: ~0.002 SOL",
        std::string("   View: https://solscan.io/tx/") + kSentSignature,
    };
    EXPECT_EQ(lines, expected);
}

// The close is only done once the chain says so: the rent is back and the
// signature answered only when its status is confirmed without an error; a
// close that failed on chain, or whose signature the chain never knew before
// it said the close's blockhash is no longer valid, is an error and says
// nothing of recovered rent.
TEST_F(TokenAccountsTest, TheCloseIsSaidDoneOnlyOnceTheChainConfirmsIt) {
    struct Case {
        const char* name;
        // A null entry means the chain does not know the signature.
        json status;         // getSignatureStatuses' entry
        const char* error;   // nothing: closed
    };
    const std::vector<Case> cases = {
        {"confirmed", {{"confirmationStatus", "confirmed"}, {"err", nullptr}, {"slot", 1}}, nullptr},
        {"failed on chain",
         {{"confirmationStatus", "confirmed"}, {"err", {{"InstructionError", json::array({0, {{"Custom", 11}}})}}}, {"slot", 1}},
         "failed on chain"},
        {"never landed", nullptr, "expired without landing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        helius.answer("getSignatureStatuses", RpcAnswer::result(status_of(c.status)));
        // Says that the blockhash is no longer valid. Together with an unknown signature this is
        // what ends the wait in the last case; without it the close could not be called expired.
        helius.answer("isBlockhashValid", RpcAnswer::result({{"context", {{"slot", 1}}}, {"value", false}}));
        // The chain's silence lasts until the blockhash expires.
        held = [this] {
            // Time moves only when the next deadline is exactly one pause between two status
            // questions away. Then the close is really waiting to ask again; with another deadline
            // next, a request may still be under way and must not be timed out.
            const auto next = clock.next_deadline();
            return next && *next - clock.now() == SIGNATURE_POLL_PAUSE;
        };
        auto closed = close();
        // Stops time again, so the rule of this case does not reach into later work.
        held = nullptr;
        // Both lines must be there when the close is confirmed and missing when it is not, so each
        // comparison covers both directions.
        EXPECT_EQ(printed("   ✅ ATA closed successfully!"), c.error == nullptr);
        EXPECT_EQ(printed("   Rent recovered: ~0.002 SOL"), c.error == nullptr);
        if (!c.error) {
            ASSERT_TRUE(closed) << closed.error();
            EXPECT_EQ(*closed, kSentSignature);
            continue;
        }
        ASSERT_FALSE(closed);
        EXPECT_THAT(closed.error(), ::testing::HasSubstr(c.error));
        // The error names the signature, so the transaction can still be looked up although the
        // close did not succeed.
        EXPECT_THAT(closed.error(), ::testing::HasSubstr(kSentSignature));
    }
    // Asked about the blockhash the close was signed over.
    const auto asks = helius.calls("isBlockhashValid");
    ASSERT_FALSE(asks.empty());
    EXPECT_EQ(asks.back()["params"], json::array({kBlockhash, {{"commitment", "confirmed"}}}));
}

TEST_F(TokenAccountsTest, EveryZeroAccountIsClosedByItsOwnProgramAndHoldingsStayOpen) {
    // Two empty accounts with one holding account between them, so a close that took the whole
    // list, or stopped at the first holding, would be caught.
    helius.answer("getTokenAccountsByOwner",
                  RpcAnswer::result(listing(json::array({entry(kAccount, "0", kToken2022), entry(kAccount2, "15", kTokenProgram),
                                                         entry(kAccount3, "0", kTokenProgram)}))));
    // One transaction closes both empty accounts, and each instruction goes to the program that
    // owns its account.
    expect_close({{kAccount, kToken2022}, {kAccount3, kTokenProgram}});
    auto closed = close();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(*closed, kSentSignature);
    // 15 base units at 6 decimals are 15 / 1,000,000 = 0.000015 tokens.
    EXPECT_TRUE(printed("   📊 Current ATA balance: 0.000015 tokens"));
    EXPECT_TRUE(printed("   ⚠️ [CLOSE-ACCOUNT] Accounts that still hold tokens stay open"));
    EXPECT_TRUE(printed("   Rent recovered: ~0.002 SOL from each of 2 accounts"));
}

// The decision rests on the amount text and not on the balance shown. One base unit at 9 decimals
// is 0.000000001 token and prints as 0.000000, yet the account stays open.
TEST_F(TokenAccountsTest, OnlyAnAccountWhoseAmountTextIsZeroIsClosed) {
    struct Case {
        const char* name;
        json entry;
        const char* shown;  // the balance line's value
    };
    // An amount that is missing or cannot be read counts as one token, so doubt keeps the account
    // open. An account of an unknown program is refused as well, although its balance shows zero.
    const std::vector<Case> cases = {
        {"one base unit of a 9-decimal token", entry(kAccount, "1", kTokenProgram, 9), "0.000000"},
        {"tokens left", entry(kAccount, "2500000", kTokenProgram, 6), "2.500000"},
        {"no amount", entry(kAccount, nullptr), "1.000000"},
        {"an amount that is a number", entry(kAccount, 0), "1.000000"},
        {"an amount that is not an integer", entry(kAccount, "0.0"), "1.000000"},
        {"a program that is no token program", entry(kAccount, "0", key_text(1)), "0.000000"},
        {"no account data", json{{"pubkey", kAccount}}, "1.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        helius.then("getTokenAccountsByOwner", RpcAnswer::result(listing(json::array({c.entry}))));
        auto closed = close();
        ASSERT_FALSE(closed);
        // The same message is returned and printed, so both are compared with one text.
        const std::string message = std::string("Cannot close ATA - still has ") + c.shown +
                                    " tokens! This means sell was partial or new buy happened.";
        EXPECT_EQ(closed.error(), message);
        EXPECT_TRUE(printed("❌ [CLOSE-ACCOUNT] " + message));
        EXPECT_TRUE(printed(std::string("   📊 Current ATA balance: ") + c.shown + " tokens"));
    }
    // Counted over all the cases: a refused account leads to no request beyond the listing.
    EXPECT_TRUE(helius.calls("getLatestBlockhash").empty());
    EXPECT_TRUE(helius.calls("sendTransaction").empty());
}

// An empty list is a success, because there is nothing left to close. A listing that is not a
// list, or an entry without an address, is an error and must not pass for an empty one.
TEST_F(TokenAccountsTest, TheListingDecidesWhetherAnythingIsSigned) {
    struct Case {
        const char* name;
        RpcAnswer answer;
        // An empty text marks the row that must succeed and answer ALREADY_CLOSED.
        std::string error;  // prefix
        const char* line;   // printed, or nullptr
    };
    const std::vector<Case> cases = {
        {"empty", RpcAnswer::result(listing(json::array())), "",
         "   ℹ️ [CLOSE-ACCOUNT] No token account found - already closed or never existed"},
        {"an RPC error", RpcAnswer::error(-32602, "Invalid param: could not find mint"),
         R"(RPC error: {"code":-32602,"message":"Invalid param: could not find mint"})",
         R"(❌ [CLOSE-ACCOUNT] RPC error: {"code":-32602,"message":"Invalid param: could not find mint"})"},
        {"no value", RpcAnswer::result({{"context", {{"slot", 1}}}}), "No token accounts found", nullptr},
        {"value not an array", RpcAnswer::result({{"value", {{"pubkey", kAccount}}}}), "No token accounts found", nullptr},
        {"no pubkey", RpcAnswer::result(listing(json::array({{{"account", json::object()}}}))), "No pubkey in token account",
         nullptr},
        {"not JSON", RpcAnswer::non_json("<html>", 502), "Failed to parse response: ", nullptr},
        {"an invalid account address", RpcAnswer::result(listing(json::array({entry("0OIl", "0")}))), "Invalid ATA pubkey: ",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        helius.then("getTokenAccountsByOwner", c.answer);
        auto closed = close();
        if (c.error.empty()) {
            ASSERT_TRUE(closed) << closed.error();
            EXPECT_EQ(*closed, ALREADY_CLOSED);
        } else {
            ASSERT_FALSE(closed);
            // Finding the text at position 0 means that the error starts with it; what follows,
            // such as a parser's own words, is left open.
            EXPECT_EQ(closed.error().rfind(c.error, 0), 0u) << closed.error();
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(printed(c.line)) << c.line;
        }
    }
    EXPECT_TRUE(helius.calls("sendTransaction").empty());
    EXPECT_EQ(helius.calls("getLatestBlockhash").size(), 1u) << "only for the account whose address does not parse";
}

// Each row spoils one answer of an otherwise good close. The two late rows run into the limits of
// 5 and 10 seconds in virtual time, so the test does not wait for them.
TEST_F(TokenAccountsTest, TheBlockhashAndTheSendingEndTheirOwnWays) {
    struct Case {
        const char* name;
        const char* method;
        RpcAnswer answer;
        std::string error;  // prefix
        bool hold;          // the provider holds the answer back
    };
    // A blockhash answer that is an RPC error or has the wrong type is reported the same way, as
    // no blockhash. A refused sending, in contrast, passes on the provider's error object.
    const std::vector<Case> cases = {
        {"blockhash not JSON", "getLatestBlockhash", RpcAnswer::non_json("<html>"), "Failed to parse blockhash: ", false},
        {"blockhash error", "getLatestBlockhash", RpcAnswer::error(-32005, "behind"), "No blockhash in response", false},
        {"blockhash a number", "getLatestBlockhash", RpcAnswer::result(latest_blockhash(5)), "No blockhash in response", false},
        {"blockhash not base58", "getLatestBlockhash", RpcAnswer::result(latest_blockhash("0OIl")), "Invalid blockhash: ",
         false},
        {"blockhash late", "getLatestBlockhash", RpcAnswer::slow(latest_blockhash(kBlockhash)),
         "Failed to get blockhash: request timed out after 5 s", true},
        {"send refused", "sendTransaction", RpcAnswer::error(-32002, "Transaction simulation failed"),
         R"(Transaction failed: {"code":-32002,"message":"Transaction simulation failed"})", false},
        {"send not JSON", "sendTransaction", RpcAnswer::non_json("<html>"), "Failed to parse send response: ", false},
        {"no signature", "sendTransaction", RpcAnswer::result(json::array({1})), "No signature in response", false},
        {"send late", "sendTransaction", RpcAnswer::slow(kSentSignature), "Transaction send timeout (10s)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helius.then(c.method, c.answer);
        // Taken before the close starts, so that this row's request can be told from those of the
        // earlier rows.
        const std::size_t before = helius.calls(c.method).size();
        const std::string method = c.method;
        // Time may move only once the provider has received this request. If it moved earlier, a
        // limit of a previous step could run out first and the error would name the wrong step.
        held = [this, method, before, hold = c.hold] { return hold && helius.calls(method).size() > before; };
        auto closed = close();
        held = nullptr;
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().rfind(c.error, 0), 0u) << closed.error();
    }
    EXPECT_TRUE(printed(R"(❌ [CLOSE-ACCOUNT] Transaction failed: {"code":-32002,"message":"Transaction simulation failed"})"));
}

// A connection that ends without an answer has a text of its own, different from the one for a
// sending that runs into its time limit.
TEST_F(TokenAccountsTest, ASendingThatBreaksOffIsAnError) {
    // The client may try a dropped kept-alive connection once more, on a new
    // one: both attempts end without an answer.
    helius.then("sendTransaction", RpcAnswer::no_answer());
    helius.then("sendTransaction", RpcAnswer::no_answer());
    auto closed = close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().rfind("Failed to send transaction: ", 0), 0u) << closed.error();
}

// Each row must fail before any request leaves, which the call count at the end confirms for all
// of them together.
TEST_F(TokenAccountsTest, KeysAreCheckedAndTheSettingsReadBeforeAnythingIsAsked) {
    struct Case {
        const char* name;
        // Kept as a function because some rows change the settings first, and that must happen
        // when the row runs and not when the table is built. Such a change stays for the rows
        // after it, so their order matters.
        std::function<core::Result<std::string>()> call;
        const char* error;  // prefix
    };
    const std::vector<Case> cases = {
        {"owner not base58", [this] { return close(wallet(), "not/base58"); }, "Invalid owner pubkey: "},
        {"mint of 31 bytes", [this] { return close(wallet(), kOwner, "1111111111111111111111111111111"); },
         "Invalid token mint: "},
        {"another wallet's key", [this] { return close(wallet(7)); }, "Wallet key does not belong to the owner"},
        {"no provider setting",
         [this] {
             settings.erase("HELIUS_RPC_URL");
             // Another provider's address is no substitute: with only this one set, the close
             // still fails for want of its own setting.
             settings["QUICKNODE_RPC_URL"] = helius.url("/");
             return close();
         },
         "HELIUS_RPC_URL not configured"},
        {"unreadable settings",
         [this] {
             settings_error = "Permission denied";
             return close();
         },
         "Failed to load config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto closed = c.call();
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().rfind(c.error, 0), 0u) << closed.error();
    }
    // The returned text does not carry the settings reader's cause.
    settings_error = "Permission denied";
    auto unreadable = close();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "Failed to load config");
    // The cause that the returned error leaves out is still found in the printed line.
    EXPECT_TRUE(printed("❌ [CLOSE-ACCOUNT] Failed to load config: Permission denied"));
    EXPECT_TRUE(printed("❌ [CLOSE-ACCOUNT] HELIUS_RPC_URL not found in config"));
    EXPECT_EQ(helius.call_count(), 0u);
}

// Covers both sides: a close that succeeds and one whose connection is refused, where the
// transport's error could easily quote the full address.
TEST_F(TokenAccountsTest, TheProvidersKeyStaysOutOfLinesAndErrors) {
    // A transport failure's text, and every line of a whole closing.
    auto closed = close();
    ASSERT_TRUE(closed) << closed.error();
    // Nothing accepts connections at this address. The key is again in both the path and the
    // query.
    settings["HELIUS_RPC_URL"] = JsonRpcFake::refused_url() + "v0/s3cr3t?api-key=s3cr3t";
    auto refused = close();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Failed to fetch token accounts: ", 0), 0u) << refused.error();
    EXPECT_EQ(refused.error().find("s3cr3t"), std::string::npos);
    // The lines were not cleared in between, so this covers the successful close and the refused
    // one.
    for (const auto& l : lines) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
}

// The provider's check itself: each fault of a close transaction is named.
TEST(CloseTransactionCheck, NamesWhatIsWrong) {
    // The sending options the provider's check accepts. Each case works on a copy, so one case's
    // change does not reach the next.
    const json options = {{"encoding", "base64"}, {"maxRetries", 3}, {"preflightCommitment", "confirmed"},
                          {"skipPreflight", false}};
    struct Case {
        const char* name;
        // Changes the parts before they are compiled and signed. Only the broken signature is
        // passed on as a flag, because there is nothing to break until the signing is done.
        std::function<void(solana::Instruction&, std::string& blockhash, json& options, bool& break_signature)> change;
        const char* fault;  // "" when none
    };
    // The first row changes nothing and shows that the check accepts a right transaction; without
    // it, a check that refused everything would pass the other rows.
    const std::vector<Case> cases = {
        {"a right one", [](auto&, auto&, auto&, bool&) {}, ""},
        {"another program", [](solana::Instruction& ix, auto&, auto&, bool&) { ix.program_id = solana::token_program_id(); },
         "instruction 0: wrong program"},
        {"other data", [](solana::Instruction& ix, auto&, auto&, bool&) { ix.data = {10}; }, "data is not the one byte 9"},
        {"another destination", [](solana::Instruction& ix, auto&, auto&, bool&) {
             ix.accounts[1].pubkey = *solana::PublicKey::from_base58(kAccount2);
         }, "account 2 is not the owner"},
        {"a stale blockhash", [](auto&, std::string& hash, auto&, bool&) { hash = key_text(7); }, "the blockhash is not"},
        {"skipping preflight", [](auto&, auto&, json& o, bool&) { o["skipPreflight"] = true; }, "options are"},
        {"a broken signature", [](auto&, auto&, auto&, bool& b) { b = true; }, "the signature is not the owner's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const solana::Keypair kp = wallet();
        const solana::PublicKey owner = kp.public_key();
        // The owner is passed both as the destination of the rent and as the one who authorises
        // the close.
        solana::Instruction ix =
            solana::close_account_instruction(*solana::PublicKey::from_base58(kAccount), owner, owner);
        // Puts the Token-2022 program in place of the one the instruction was built with, so the
        // check has to compare the program with the account's own. The second case switches back
        // to the classic one, which must then be wrong.
        ix.program_id = *solana::PublicKey::from_base58(kToken2022);
        std::string hash = kBlockhash;
        json opts = options;
        bool break_signature = false;
        c.change(ix, hash, opts, break_signature);
        // Compiled after the change, so the transaction is signed over the altered content and the
        // intended fault is the only one in it.
        auto message = solana::compile_legacy_message({ix}, owner, *solana::Hash::from_base58(hash));
        ASSERT_TRUE(message) << message.error();
        solana::Transaction tx{{}, *message};
        ASSERT_TRUE(solana::sign_transaction(tx, kp));
        // Flips a single bit after the signing. The message stays right, so only a real
        // verification of the signature can notice.
        if (break_signature) tx.signatures[0].bytes[5] ^= 0x01;
        const json call = {{"id", 1}, {"jsonrpc", "2.0"}, {"method", "sendTransaction"},
                           {"params", json::array({*solana::encode_transaction_base64(tx), opts})}};
        const std::string fault = testing::close_transaction_fault(call, {kOwner, {{kAccount, kToken2022}}, kBlockhash});
        if (std::string(c.fault).empty()) {
            EXPECT_EQ(fault, "");
        } else {
            // The expected text may stand anywhere in the fault, which can carry more detail
            // around it.
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        }
    }
}

}  // namespace
}  // namespace vexarin::swap
