/*
 * Plays a one-pool token market behind fake HTTP and JSON-RPC endpoints, so that quotes, orders,
 * executes and chain reads agree with one another. The constructor registers handlers that share
 * one Book. An order is priced from the feed, shaped into a transaction and stored by request id;
 * its execute checks the signed transaction and lands the swap on the ledger, which the RPC
 * handlers then read back. The Book's mutex guards the switches tests turn (holds, twists, lags,
 * expiry), and it is not recursive, so helpers that lock it must be called before it is taken.
 * Gates are opened after it is released.
 */
#include "support/market_fakes.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/number_text.hpp"
#include "solana/base58.hpp"
#include "solana/instruction.hpp"
#include "solana/keys.hpp"
#include "solana/program_address.hpp"
#include "solana/secret_bytes.hpp"
#include "solana/transaction.hpp"

namespace vexarin::testing {

using nlohmann::json;

namespace market {

// The share of the pooled SOL a trade makes up once it has been added, so a trade as large as
// kPoolSol has an impact of 50 percent. Zero, a negative size and NaN all fail the test sol > 0
// and give 0.
double price_impact_percent(double sol) {
    if (!(sol > 0)) return 0.0;
    return sol / (kPoolSol + sol) * 100.0;
}

// Turns the input into SOL, converts that at the feed price and then takes the price impact off.
// Buying with 1,000,000,000 lamports at a price of 0.001 with 6 decimals is 1 SOL, fairly 1,000
// tokens or 1,000,000,000 units, from which the impact for 1 SOL is deducted.
std::optional<std::uint64_t> swap_out_amount(bool buy, std::uint64_t in_amount, double price, int decimals) {
    // Written as a negation so that NaN is refused along with zero and negative prices; infinity
    // passes that test and needs the second one.
    if (!(price > 0) || !std::isfinite(price)) return std::nullopt;
    const double token_scale = std::pow(10.0, decimals);
    // lamports → whole tokens → units, or units → whole tokens → lamports.
    const double sol = buy ? static_cast<double>(in_amount) / 1e9 : static_cast<double>(in_amount) / token_scale * price;
    const double fair = buy ? sol / price * token_scale : sol * 1e9;
    // Rounded down, so the swap does not give a fraction of a unit more than the price allows. A
    // small input can therefore come out as 0, which price() treats as no route.
    const double out = std::floor(fair * (1.0 - price_impact_percent(sol) / 100.0));
    // 2^64 itself does not fit; every double below it does.
    if (!(out >= 0) || !(out < 18446744073709551616.0)) return std::nullopt;
    // The range test above has to come first: converting a double that does not fit into an
    // unsigned integer is undefined in C++.
    return static_cast<std::uint64_t>(out);
}

// Derives the associated token account from owner, mint and token program, so the same three give
// the same address wherever it is asked for. Handlers rely on this to find an account by deriving
// addresses and comparing them, since an address cannot be turned back into its owner and mint.
std::string token_account_address(std::string_view owner, std::string_view mint, bool token_2022) {
    const auto key = [](std::string_view text, std::uint8_t fill) {
        if (auto k = solana::PublicKey::from_base58(text)) return *k;
        // A name that is no address still gets an account of its own.
        solana::ensure_sodium();
        solana::PublicKey k;
        crypto_hash_sha256(k.bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
        // The fill keeps the roles apart: a made-up name used both as owner (1) and as mint (2)
        // hashes to the same digest, but the first bytes then differ, so the two keys do too.
        k.bytes[0] ^= fill;
        return k;
    };
    const solana::PublicKey program = key(token_2022 ? chain::kToken2022Program : chain::kTokenProgram, 0);
    return chain::associated_account(key(owner, 1), key(mint, 2), program).to_base58();
}

// Hashes a labelled text of owner and mint instead of deriving a program address, so any names
// work and the same pair gives the same account on each call. transaction() lists this address
// when the ledger says the swap touched the wallet's account at the pool.
std::string pool_user_account_address(std::string_view owner, std::string_view mint) {
    solana::ensure_sodium();
    const std::string seed = "user_pool_account:" + std::string(owner) + ":" + std::string(mint);
    solana::PublicKey k;
    crypto_hash_sha256(k.bytes.data(), reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
    return k.to_base58();
}

std::string token_program_of(bool token_2022) {
    return std::string(token_2022 ? chain::kToken2022Program : chain::kTokenProgram);
}

}  // namespace market

namespace {

constexpr std::string_view kSol = chain::kWrappedSolMint;
// The slot that context() reports on most answers. It stands still there; blockhash_valid() adds
// the blocks passed to it.
constexpr std::int64_t kSlot = 312456789;
constexpr std::uint64_t kLastValidBlockHeight = 290123456;
// How many blocks after its own a blockhash lets a transaction land, as the
// chain counts them (a blockhash of height h is valid through h + 150).
constexpr std::uint64_t kBlockhashBlocks = 150;
// The block height before the first block the market runs: the latest
// blockhash's then is valid through kLastValidBlockHeight.
constexpr std::uint64_t kFirstBlockHeight = kLastValidBlockHeight - kBlockhashBlocks;
// The owner of every pool's token account, as the chain lists it in a swap.
constexpr const char* kPoolAuthority = "5Q544fKrFoe6tsEbD7S8EmxGTJYAKtTVhAW5Q5pge4j1";
// The tokens each pool holds before any swap of the market, in whole tokens.
constexpr std::uint64_t kPoolTokens = 800'000'000;

// The error a swap that failed on chain carries (the program's slippage check).
json swap_error() { return {{"InstructionError", json::array({3, {{"Custom", 6001}}})}}; }

// A swap the market can price: the side, the token and the amount asked.
struct Swap {
    bool buy = false;
    std::uint64_t in_amount = 0;
    // What price() computes is before the platform fee. order() replaces it with the amount after
    // the fee, so the copy kept in `orders` is what execute() lands and reports.
    std::uint64_t out_amount = 0;
    double impact_percent = 0.0;
    int decimals = market::kTokenDecimals;
    std::string input_mint;
    std::string output_mint;
    // Filled in by order(); until then the swap is only a price. execute() checks the signed
    // transaction against it and takes the wallet from its taker.
    IssuedOrder issued;
    // Set by shape(), as price() leaves it false.
    bool token_2022 = false;
    // A hostile order's extra step takes the wallet's tokens of this mint.
    std::string drains_mint;
    // The side that is not SOL. price() refuses pairs where both sides or neither is SOL, so after
    // pricing this names the traded token.
    const std::string& token() const { return buy ? output_mint : input_mint; }
};

// The market's one latest blockhash, the same text on each call: byte i is i * 7 + 3, from 3 up to
// 220, so nothing wraps. latest_blockhash() hands it out, and blockhash_valid_locked() and
// send_transaction() compare against it, so these must keep sharing one source.
std::string blockhash_text() {
    std::array<std::uint8_t, 32> blockhash{};
    for (std::size_t i = 0; i < blockhash.size(); ++i) blockhash[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return solana::encode_base58(blockhash);
}

// Integer powers, exact where std::pow might not be. The largest that fits 64 bits is 10 to the
// 19th; beyond that the product wraps.
std::uint64_t pow10(int decimals) {
    std::uint64_t out = 1;
    for (int i = 0; i < decimals; ++i) out *= 10;
    return out;
}

// Units as whole tokens in the provider's text form: "12.9", "0.000001", "0".
std::string ui_amount_string(std::uint64_t units, int decimals) {
    const std::uint64_t scale = pow10(decimals);
    std::string out = std::to_string(units / scale);
    std::string fraction = std::to_string(units % scale);
    // The remainder loses its leading zeros as a number, so they are put back up to the full count
    // of decimals. With 6 decimals, 1 unit has the remainder "1", becomes "000001" and reads
    // "0.000001"; 12,900,000 units give "900000", trimmed to "12.9".
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

// `amount` carries the exact units as text. `uiAmount` is a double and can lose the last digits
// above 2^53 units, so exact comparisons belong on the text fields.
json token_amount(std::uint64_t units, int decimals) {
    return {{"amount", std::to_string(units)},
            {"decimals", decimals},
            {"uiAmount", static_cast<double>(units) / static_cast<double>(pow10(decimals))},
            {"uiAmountString", ui_amount_string(units, decimals)}};
}

// The index must be the position of the token account in the transaction's accountKeys, since that
// is how a reader joins a balance to its address. transaction() has to keep both in step.
json token_balance(int account_index, const std::string& mint, const std::string& owner, std::uint64_t units,
                   int decimals, bool token_2022) {
    return {{"accountIndex", account_index},
            {"mint", mint},
            {"owner", owner},
            {"programId", market::token_program_of(token_2022)},
            {"uiTokenAmount", token_amount(units, decimals)}};
}

// Appends the lowest byte first, as account data stores its numbers: 258 in width 2 is 02 01. A
// width above 8 would shift a 64-bit value too far.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_key(std::vector<std::uint8_t>& out, std::string_view base58) {
    const auto key = solana::PublicKey::from_base58(base58);
    // Text that is no address still takes up a key's 32 bytes, so the fields written after it keep
    // their offsets.
    const solana::PublicKey k = key ? *key : solana::PublicKey{};
    out.insert(out.end(), k.bytes.begin(), k.bytes.end());
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
    solana::ensure_sodium();
    // The length libsodium gives includes the terminating zero: 3 bytes need 5 characters here,
    // and the string is cut to 4 after encoding.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// An account as getAccountInfo gives it: its data in the encoding asked
// (base64 unless jsonParsed, which `parsed` answers when the provider parses
// the owning program's accounts).
json account_value(const std::string& owner, std::uint64_t lamports, const std::vector<std::uint8_t>& data,
                   const std::string& encoding, const json& parsed) {
    json value = {{"executable", false},
                  {"lamports", lamports},
                  {"owner", owner},
                  {"rentEpoch", 18446744073709551615ULL},
                  {"space", data.size()}};
    // Parsed data is given only when it was asked for and there is some; any other encoding name
    // falls back to the base64 pair.
    if (encoding == "jsonParsed" && !parsed.is_null()) {
        value["data"] = parsed;
    } else {
        value["data"] = json::array({base64_of(data), "base64"});
    }
    return value;
}

// Marks the key as coming from the transaction itself. transaction() overwrites `source` for the
// one account it shows as loaded from a lookup table.
json account_key(const std::string& pubkey, bool signer, bool writable) {
    return {{"pubkey", pubkey}, {"signer", signer}, {"source", "transaction"}, {"writable", writable}};
}

// Points into `call`, so the result must not outlive it. A call that is no object, has no params
// array or has too few entries gives null, which lets handlers take malformed requests without
// throwing.
const json* param(const json& call, std::size_t i) {
    if (!call.is_object() || !call.contains("params") || !call["params"].is_array() || call["params"].size() <= i) {
        return nullptr;
    }
    return &call["params"][i];
}

// A missing parameter and one of another type both read as empty text, so the caller looks that up
// like any other name.
std::string text_param(const json& call, std::size_t i) {
    const json* p = param(call, i);
    return p && p->is_string() ? p->get<std::string>() : std::string();
}

// Echoes the request's id so that the client can match the answer; JSON-RPC uses null when none
// could be read.
json id_of(const json& call) { return call.is_object() && call.contains("id") ? call["id"] : json(nullptr); }

// Real wall time, used for a landed transaction's blockTime. It does not follow the clock given to
// run_blocks().
std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Shared by order() and quote(), so both refuse an unpriceable swap with the same status and error
// code.
HttpResponse no_route() {
    return HttpResponse::json({{"error", "Could not find any route"}, {"errorCode", "COULD_NOT_FIND_ANY_ROUTE"}}, 400);
}

std::string amount_text(std::uint64_t v) { return std::to_string(v); }

// A fee of `bps` basis points taken from an amount, rounded down.
std::uint64_t less_bps(std::uint64_t amount, std::uint64_t bps) {
    // Returns what is left, not the fee. Without this early exit a rate above 10,000 would wrap
    // the unsigned subtraction below.
    if (bps >= 10'000) return 0;
    // The product is taken in 128 bits, because a 64-bit amount times 10,000 can overflow. For
    // example 999 less 50 basis points is 999 * 9,950 / 10,000, rounded down to 994.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(amount) * (10'000 - bps) / 10'000);
}

json context() { return {{"apiVersion", "2.1.13"}, {"slot", kSlot}}; }

// The reads of a landed transaction that find nothing while the provider lags.
constexpr int kUnreadableReads = 3;

}  // namespace

struct MarketFakes::Book {
    // Borrowed from the MarketFakes that made the book; the constructor sets both pointers before
    // it registers a handler that uses them. The ledger is shared instead.
    FeedFake* feed = nullptr;
    SwapServiceFake* swap_service = nullptr;
    std::shared_ptr<MarketLedger> ledger;
    // Guards the members below against handler threads and the test's own calls. Members ending in
    // _locked expect it to be held already; price(), the fee lookup and the listing helpers must
    // be called without it or without a lock they take themselves.
    mutable std::mutex mutex;
    // Told whenever a count a test waits on grows (held answers, hidden reads).
    mutable std::condition_variable counted;
    // How the orders' transactions are built.
    OrderForm form = OrderForm::route;
    // Overrides `form` for one token; a mint without an entry follows the general form.
    std::map<std::string, OrderForm, std::less<>> mint_forms;
    std::uint16_t service_fee_bps = market::kServiceFeeBps;
    std::optional<std::uint8_t> buy_kind;
    std::optional<std::uint8_t> sell_kind;
    std::set<std::string, std::less<>> token_2022_mints;
    std::map<std::string, RouteHostility> hostile_mints;
    // Orders of a mint that reach for the wallet's account of another token,
    // whether it holds any or not (reach_for_account_of).
    struct Reach {
        std::string target;
        RouteHostility hostility = RouteHostility::none;
    };
    std::map<std::string, Reach, std::less<>> reaching_mints;
    // Mints whose signed transactions the service keeps instead of sending,
    // and the transactions kept, each with the gate its execute waits on.
    struct HeldSwap {
        SwapOrder order;
        std::shared_ptr<AnswerGate> gate;
        std::string blockhash;  // its message's
    };
    // Switched on per mint and cleared as a whole by expire_held_swaps(). Landing the held swaps
    // leaves it alone, so later swaps of the mint are kept as well.
    std::set<std::string, std::less<>> holding_mints;
    std::vector<HeldSwap> held_swaps;
    // Kept transactions whose blockhash expired: they land nowhere, however
    // often they are sent again.
    std::set<std::string, std::less<>> expired_signatures;
    // The chain's blocks (run_blocks): the clock they follow (none: the
    // chain stands still), when the count began and how long each takes;
    // `passed` counts the blocks let pass by hand (expire_held_swaps).
    std::function<std::chrono::steady_clock::time_point()> block_clock;
    std::chrono::steady_clock::time_point blocks_from;
    std::chrono::milliseconds block_time{400};
    // Blocks that ran under earlier clocks, folded in by run_blocks(). Blocks passed by hand stay
    // out of it, as height_locked() adds `passed` separately and would count them twice.
    std::uint64_t blocks_counted = 0;  // before blocks_from
    std::uint64_t passed = 0;
    // The last block height at which each order's blockhash lets its
    // transaction land, by blockhash.
    std::map<std::string, std::uint64_t, std::less<>> blockhash_valid_through;
    // Landed swaps whose transaction the provider cannot read yet: the reads
    // left that find nothing, by signature.
    mutable std::map<std::string, int, std::less<>> unreadable;
    // Entries stay after an execute, so a client that sends the same signed transaction again
    // still finds its order.
    std::map<std::string, Swap> orders;  // by requestId
    // Carries the price from shape() to order() for one request, keyed by the thread that answers
    // it. order() removes the entry as it takes it, so a later request on the same thread does not
    // inherit it.
    std::map<std::thread::id, Swap> quoted;  // priced for the order being answered
    // Set while execute answers are held; every held answer waits on it.
    std::shared_ptr<AnswerGate> hold;
    std::string hold_only_mint;  // empty: every swap's answer is held
    // Cleared by hold_no_further_execute_answers(): those held wait on, later
    // swaps are answered at once.
    bool holding_new = false;
    // Answers waiting on the present gate. execute() takes its own back when it ends up answering
    // at once, and releasing the gate sets the count to 0.
    std::size_t held = 0;
    bool without_amounts = false;
    // While set, every swap that lands has its transaction hidden.
    bool hiding = false;
    std::set<std::string, std::less<>> hiding_mints;
    // Signatures whose getTransaction reads find nothing. Filled as swaps land, so a switch thrown
    // later leaves earlier swaps readable.
    std::set<std::string> hidden;
    // Grows over the life of the market; turning hiding off does not reset it, so a test that
    // hides twice must wait for a larger total.
    mutable std::size_t hidden_reads = 0;
    // The next execute answers' twists, first first.
    std::deque<ExecuteTwist> twists;
    std::map<std::string, std::deque<ExecuteTwist>> mint_twists;
    // getTokenAccountsByOwner behind the ledger (lag_token_account_lists):
    // how many calls after a change still answer the list from before it,
    // and what each owner's list showed last, with the calls it still lags.
    struct ShownList {
        std::vector<TokenAccount> accounts;
        std::size_t stale_calls_left = 0;
        bool lagging = false;
    };
    std::size_t list_lag_calls = 0;
    // Changed by const reads, because each lagging listing uses up one of its stale calls.
    mutable std::map<std::string, ShownList, std::less<>> shown_lists;

    // The owner's accounts as the provider lists them now: the ledger's, or
    // while it lags behind a change, the list from before the change.
    std::vector<TokenAccount> listed_accounts(const std::string& owner) const {
        // Takes the present list before the mutex. It becomes either the answer or the new
        // baseline.
        std::vector<TokenAccount> now = ledger->token_accounts(owner);
        std::lock_guard lock(mutex);
        if (list_lag_calls == 0) return now;
        // An owner the ledger had not seen when the lag began held nothing.
        ShownList& shown = shown_lists[owner];
        // Compares which accounts exist and not how much they hold. A change of balance alone is
        // therefore shown at once; opening or closing an account is what lags.
        const auto same_accounts = [](const std::vector<TokenAccount>& a, const std::vector<TokenAccount>& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TokenAccount& x, const TokenAccount& y) {
                return x.mint == y.mint && x.token_2022 == y.token_2022;
            });
        };
        if (same_accounts(shown.accounts, now)) {
            // Stores the fresh balances as the baseline, so a later stale answer shows the latest
            // amounts seen before the change. It also ends a lag whose change was undone in the
            // meantime.
            shown = {now, 0, false};
            return now;
        }
        // The lag starts at the first listing after the change, not at the change itself. With
        // list_lag_calls at 2, the first two listings give the old accounts and the third gives
        // the new ones.
        if (!shown.lagging) shown = {shown.accounts, list_lag_calls, true};
        if (shown.stale_calls_left > 0) {
            --shown.stale_calls_left;
            return shown.accounts;
        }
        shown = {now, 0, false};
        return now;
    }

    // The execute answer's fields that name amounts, removed (a merge patch)
    // while answers come without them.
    json amounts_removed() const {
        // Gives nulls instead of a filtered copy, because execute() lays these fields over its
        // report as the last step and a null there takes the field out of the finished answer.
        std::lock_guard lock(mutex);
        if (!without_amounts) return json::object();
        return {{"inputAmountResult", nullptr}, {"outputAmountResult", nullptr}, {"totalInputAmount", nullptr},
                {"totalOutputAmount", nullptr}, {"swapEvents", nullptr}};
    }

    // The swap a request asks for (inputMint, outputMint, amount), priced now.
    std::optional<Swap> price(const HttpRequest& request) const {
        // Reads only the request and the feed and takes no lock, so callers run it before they
        // lock the book. Anything that cannot be priced, be it a bad amount, an unlisted token or
        // an output of 0, gives nullopt.
        Swap swap;
        swap.input_mint = request.query_param("inputMint").value_or("");
        swap.output_mint = request.query_param("outputMint").value_or("");
        const auto amount = core::parse_u64(request.query_param("amount").value_or(""));
        if (!amount || *amount == 0) return std::nullopt;
        swap.in_amount = *amount;
        swap.buy = swap.input_mint == kSol;
        // Exactly one side must be SOL. SOL to SOL compares true with true and token to token
        // compares false with false, and both are turned away.
        if (swap.buy == (swap.output_mint == kSol)) return std::nullopt;
        const std::optional<double> price = feed->price_of(swap.token());
        const std::optional<int> decimals = feed->decimals_of(swap.token());
        if (!price || !decimals) return std::nullopt;
        swap.decimals = *decimals;
        const auto out = market::swap_out_amount(swap.buy, swap.in_amount, *price, swap.decimals);
        if (!out || *out == 0) return std::nullopt;
        swap.out_amount = *out;
        // The SOL side of the trade again, by the same conversion swap_out_amount() uses, so the
        // reported impact matches the one already taken out of the amount.
        const double sol = swap.buy ? static_cast<double>(swap.in_amount) / 1e9
                                    : static_cast<double>(swap.in_amount) / std::pow(10.0, swap.decimals) * *price;
        swap.impact_percent = market::price_impact_percent(sol);
        return swap;
    }

    // The route's platform fee, taken from what the swap gives: the referral
    // fee asked for with a referral account, else the service's own.
    std::uint64_t platform_fee_bps(const HttpRequest& request) const {
        // A referral account replaces the service's fee altogether: if it comes with no readable
        // referralFee, the fee is 0 and not the standing one. Locks the mutex for the standing
        // fee, so do not call this while holding it.
        if (request.query_param("referralAccount")) {
            return core::parse_u64(request.query_param("referralFee").value_or("")).value_or(0);
        }
        std::lock_guard lock(mutex);
        return service_fee_bps;
    }

    // Locks the mutex itself. Code that already holds it, such as shape(), must look in
    // token_2022_mints directly.
    bool is_token_2022(std::string_view mint) const {
        std::lock_guard lock(mutex);
        return token_2022_mints.contains(mint);
    }

    // The order's transaction: its route quotes the priced swap's output less
    // the fee, in the market's form and swap kind, over the token's program's
    // accounts, hostile when its token is set so. The order answered next on
    // this thread is priced the same (the price may move in between).
    void shape(const HttpRequest& request, SwapShape& shape) {
        // Price and fee are fetched before the lock, since platform_fee_bps() may take the same
        // mutex and would deadlock under it.
        auto swap = price(request);
        const std::uint64_t fee_bps = platform_fee_bps(request);
        std::lock_guard lock(mutex);
        if (!swap) {
            // Drops a price left under this thread, so order() cannot answer with another
            // request's swap and prices this one itself.
            quoted.erase(std::this_thread::get_id());
            return;
        }
        swap->token_2022 = token_2022_mints.contains(swap->token());
        // The shape gets the amount after the fee: 1,000,000 units at 100 basis points are quoted
        // as 990,000.
        shape.quoted_out_amount = less_bps(swap->out_amount, fee_bps);
        // The shape's fee field is a single byte, so a larger rate is capped at 255 there. The
        // quoted amount above still has the full fee taken off.
        shape.platform_fee_bps = static_cast<std::uint8_t>(std::min<std::uint64_t>(fee_bps, 255));
        const auto own_form = mint_forms.find(swap->token());
        shape.form = own_form != mint_forms.end() ? own_form->second : form;
        shape.swap_kind = swap->buy ? buy_kind : sell_kind;
        shape.token_2022 = swap->token_2022;
        if (auto hostile = hostile_mints.find(swap->token()); hostile != hostile_mints.end()) {
            shape.hostility = hostile->second;
            // The wallet's other position the hostile route reaches for.
            const std::string taker = request.query_param("taker").value_or("");
            for (const TokenAccount& held : ledger->token_accounts(taker)) {
                // Looks for the first other token the taker really holds. If there is none, no
                // other account is named and nothing is marked to be drained.
                if (held.mint == swap->token() || held.units == 0) continue;
                shape.other_token_account = market::token_account_address(taker, held.mint, held.token_2022);
                // A route with an unserved table still names the other account, but the swap is
                // not recorded as draining it, so landing it takes nothing extra.
                if (hostile->second != RouteHostility::unserved_table) swap->drains_mint = held.mint;
                break;
            }
        }
        if (auto reach = reaching_mints.find(swap->token()); reach != reaching_mints.end()) {
            const std::string& target = reach->second.target;
            // Comes after the hostile_mints step so that a reach set for the token wins over it.
            // The target's account is derived, not looked up, which is why the wallet need not
            // hold it.
            shape.hostility = reach->second.hostility;
            shape.other_token_account = market::token_account_address(request.query_param("taker").value_or(""), target,
                                                                       token_2022_mints.contains(target));
            swap->drains_mint = target;
        }
        // Kept with the output before the fee. order() deducts the fee itself, so storing the
        // reduced amount would charge it twice.
        quoted[std::this_thread::get_id()] = *swap;
    }

    // The swap as the ledger lands it.
    static SwapOrder order_of(const Swap& swap, std::string signature) {
        // Used for swaps that are kept and landed later. It sets neither `fails` nor
        // `moves_nothing`, as twists are not applied to those swaps.
        return {.signature = std::move(signature),
                .wallet = swap.issued.taker,
                .buy = swap.buy,
                .mint = swap.token(),
                .decimals = swap.decimals,
                .in_amount = swap.in_amount,
                .out_amount = swap.out_amount,
                .token_2022 = swap.token_2022,
                .drains_mint = swap.drains_mint};
    }

    // The chain's block height now. Under the mutex.
    std::uint64_t height_locked() const {
        // The height is the starting height plus blocks from earlier clocks, blocks passed by hand
        // and whole blocks run on the present clock. At 400 ms a block, 1,000 ms adds 2.
        std::uint64_t blocks = blocks_counted + passed;
        if (block_clock && block_time.count() > 0) {
            const auto ran = block_clock() - blocks_from;
            // A clock that stands before blocks_from adds nothing; a negative quotient cast to
            // unsigned would send the height far off.
            if (ran.count() > 0) blocks += static_cast<std::uint64_t>(ran / block_time);
        }
        return kFirstBlockHeight + blocks;
    }
    // Whether a transaction of this blockhash can land now, as the chain
    // decides: the latest blockhash always, an order's through its last
    // valid height, any other never. Under the mutex.
    bool blockhash_valid_locked(std::string_view blockhash) const {
        if (blockhash == blockhash_text()) return true;
        const auto it = blockhash_valid_through.find(blockhash);
        // The last valid height itself still counts: a blockhash valid through 250 works at 250
        // and has lapsed at 251.
        return it != blockhash_valid_through.end() && height_locked() <= it->second;
    }
    static std::string blockhash_of(std::string_view transaction_base64) {
        auto tx = solana::decode_transaction_base64(transaction_base64);
        // A transaction that does not decode gives empty text. order() then records no validity
        // for it.
        return tx ? tx->message.recent_blockhash.to_base58() : std::string();
    }

    // Lands the held transactions `which` picks, in the order held, and lets
    // their executes end (unanswered); the others stay held. One whose
    // blockhash the chain no longer holds valid lands nowhere: it is expired.
    void land_held(const std::function<bool(const SwapOrder&)>& which) {
        // Sorts the picked swaps under the lock, then lands them and opens their gates without it.
        // `which` is called with the mutex held and so must not lock it.
        std::vector<HeldSwap> landing;
        std::vector<HeldSwap> expired;
        {
            std::lock_guard lock(mutex);
            // Those that stay move to the front, hence the negated test. The partition is stable,
            // so the picked ones land in the order in which they were sent.
            auto split = std::stable_partition(held_swaps.begin(), held_swaps.end(),
                                               [&](const HeldSwap& held) { return !which(held.order); });
            for (auto it = split; it != held_swaps.end(); ++it) {
                if (blockhash_valid_locked(it->blockhash)) {
                    landing.push_back(std::move(*it));
                } else {
                    // Remembered so that a retry of the same transaction is refused with
                    // "Blockhash not found" and not kept again.
                    expired_signatures.insert(it->order.signature);
                    expired.push_back(std::move(*it));
                }
            }
            held_swaps.erase(split, held_swaps.end());
        }
        // The ledger is changed before the gate opens, so a client whose connection ends finds the
        // swap landed already. A refusal by the ledger is ignored and the gate opened all the
        // same, as the waiting execute would otherwise hang.
        for (HeldSwap& held : landing) {
            (void)ledger->execute(held.order);
            held.gate->open();
        }
        for (HeldSwap& held : expired) held.gate->open();
    }

    HttpResponse blockhash_valid(const json& call) const {
        std::lock_guard lock(mutex);
        // The slot moves with the chain here, one per block: three blocks after the start it is
        // kSlot + 3.
        const std::uint64_t slot = static_cast<std::uint64_t>(kSlot) + (height_locked() - kFirstBlockHeight);
        return RpcAnswer::result({{"context", {{"apiVersion", "2.1.13"}, {"slot", slot}}},
                                  {"value", blockhash_valid_locked(text_param(call, 0))}})
            .make(id_of(call));
    }
    HttpResponse block_height(const json& call) const {
        std::lock_guard lock(mutex);
        return RpcAnswer::result(height_locked()).make(id_of(call));
    }
    HttpResponse latest_blockhash(const json& call) const {
        std::lock_guard lock(mutex);
        // The blockhash text stays the same while its last valid height moves along with the
        // chain. Before any block has run the two constants cancel out to kLastValidBlockHeight.
        return RpcAnswer::result({{"context", context()},
                                  {"value",
                                   {{"blockhash", blockhash_text()},
                                    {"lastValidBlockHeight", height_locked() + kBlockhashBlocks}}}})
            .make(id_of(call));
    }

    // Completes the reply for a transaction the swap service has already built and stores the swap
    // under its request id, without which execute() answers "Unknown requestId".
    HttpResponse order(const HttpRequest& request, const IssuedOrder& issued) {
        std::optional<Swap> swap;
        {
            std::lock_guard lock(mutex);
            // Takes over the price shape() left for this thread, so the reply agrees with the
            // transaction even if the feed moved in between.
            if (auto it = quoted.find(std::this_thread::get_id()); it != quoted.end()) {
                swap = it->second;
                quoted.erase(it);
            }
        }
        // Without a price from shape() the swap is priced now. It then carries no Token-2022 flag
        // and no drained mint, since shape() is what sets them.
        if (!swap) swap = price(request);
        if (!swap) return no_route();
        const std::uint64_t fee_bps = platform_fee_bps(request);
        // The fee comes off first and the slippage limit below is taken from the result. With
        // 1,000,000 units, a fee of 100 and a slippage of 50 basis points, the reply says 990,000
        // out and at least 985,050.
        swap->out_amount = less_bps(swap->out_amount, fee_bps);
        swap->issued = issued;
        json reply = complete_order(issued.transaction, issued.request_id);
        // Laid over the standing reply, so fields not named here keep what complete_order() gave
        // them. The impact appears twice in different scales: priceImpactPct is a fraction as
        // text, priceImpact a percentage as a number.
        reply.merge_patch({{"inputMint", swap->input_mint},
                           {"outputMint", swap->output_mint},
                           {"inAmount", amount_text(swap->in_amount)},
                           {"outAmount", amount_text(swap->out_amount)},
                           {"otherAmountThreshold", amount_text(less_bps(swap->out_amount, issued.slippage_bps))},
                           {"slippageBps", issued.slippage_bps},
                           {"priceImpactPct", core::format_float(swap->impact_percent / 100.0)},
                           {"priceImpact", swap->impact_percent},
                           {"feeBps", fee_bps},
                           {"routePlan", json::array({{{"percent", 100},
                                                       {"bps", 10000},
                                                       {"swapInfo",
                                                        {{"ammKey", "5PHS5w6hQwFNnLz1jJFe7TVTxSQ98cDYC3akmiAoFMXs"},
                                                         {"label", "Pump.fun Amm"},
                                                         {"inputMint", swap->input_mint},
                                                         {"outputMint", swap->output_mint},
                                                         {"inAmount", amount_text(swap->in_amount)},
                                                         {"outAmount", amount_text(swap->out_amount)}}}}})}});
        // Decoded before the lock is taken, as this needs nothing from the book.
        const std::string blockhash = blockhash_of(issued.transaction);
        std::lock_guard lock(mutex);
        orders[issued.request_id] = *swap;
        // The order's blockhash is the chain's latest now.
        if (!blockhash.empty()) blockhash_valid_through[blockhash] = height_locked() + kBlockhashBlocks;
        return HttpResponse::json(reply);
    }

    static HttpResponse failed(const std::string& error, int code) {
        return HttpResponse::json({{"status", "Failed"}, {"error", error}, {"code", code}});
    }

    // Takes one twist off a queue, so each changes a single execute. The mint's own queue is used
    // first; once it is empty, the mint draws from the common one.
    std::optional<ExecuteTwist> next_twist(const std::string& mint) {
        std::lock_guard lock(mutex);
        if (auto of_mint = mint_twists.find(mint); of_mint != mint_twists.end() && !of_mint->second.empty()) {
            const ExecuteTwist twist = of_mint->second.front();
            of_mint->second.pop_front();
            return twist;
        }
        if (twists.empty()) return std::nullopt;
        const ExecuteTwist twist = twists.front();
        twists.pop_front();
        return twist;
    }

    // The order of the checks matters: unknown order, wrong signature, expired blockhash and kept
    // swap are settled first, and only then is a twist used up and the ledger touched. What the
    // ledger recorded can differ from what the answer says, which is the point of the landed_
    // twists.
    HttpResponse execute(const HttpRequest& request) {
        const json body = request.json();
        const auto text = [&](const char* key) {
            // Missing fields and fields of another type read as empty text, so a malformed body
            // ends in one of the refusals below instead of an exception.
            return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                                   : std::string();
        };
        const std::string id = text("requestId");
        const std::string signed_transaction = text("signedTransaction");
        Swap swap;
        {
            std::lock_guard lock(mutex);
            auto it = orders.find(id);
            if (it == orders.end()) return HttpResponse::json({{"error", "Unknown requestId"}, {"code", -1}}, 400);
            // Copied out so that the rest can run without the lock while other threads add orders.
            swap = it->second;
        }
        // Only the order's own transaction, signed by its taker, lands.
        if (const std::string fault = signed_transaction_fault(signed_transaction, swap.issued); !fault.empty()) {
            return failed("Invalid signed transaction: " + fault, -2);
        }
        {
            // Kept, never sent, never answered: it lands when the service
            // chooses. The same transaction sent again (a client's retry) is
            // the one kept; one that landed is answered as landed; an expired
            // one lands nowhere.
            const std::string signature = first_signature(signed_transaction);
            const std::string blockhash = blockhash_of(signed_transaction);
            // Asked of the ledger up front, because it exempts a transaction from both the expiry
            // and the keeping below: one that landed goes on to be answered even if its blockhash
            // has lapsed since.
            const bool landed_before = ledger->swap(signature).has_value();
            std::lock_guard lock(mutex);
            if (expired_signatures.contains(signature)) return failed("Blockhash not found", -1000);
            if (!landed_before && !blockhash_valid_locked(blockhash)) {
                // Makes the expiry final for this signature, so later retries are refused by the
                // check above.
                expired_signatures.insert(signature);
                return failed("Blockhash not found", -1000);
            }
            if (holding_mints.contains(swap.token()) && !landed_before) {
                for (const HeldSwap& held : held_swaps) {
                    // A retry waits on the gate of the kept transaction, so opening it ends both
                    // requests, and held_swaps keeps one entry for each signature.
                    if (held.order.signature == signature) return HttpResponse::close_without_answer().until(held.gate);
                }
                auto gate = std::make_shared<AnswerGate>();
                held_swaps.push_back({order_of(swap, signature), gate, blockhash});
                return HttpResponse::close_without_answer().until(gate);
            }
        }
        // Taken after the refusals and the keeping, so a swap that ends there does not use up a
        // twist meant for one that goes on.
        const std::optional<ExecuteTwist> twist = next_twist(swap.token());
        // The one twist that skips the ledger: the answer carries the signature, but no swap
        // exists under it.
        if (twist == ExecuteTwist::failed_to_land) {
            return HttpResponse::json({{"status", "Failed"},
                                       {"signature", first_signature(signed_transaction)},
                                       {"error", "Failed to land"},
                                       {"code", -1000}});
        }
        // A held answer is counted before the swap lands: a test that sees the
        // swap on the ledger sees its answer held too.
        std::shared_ptr<AnswerGate> gate;
        {
            std::lock_guard lock(mutex);
            // Uses the shared gate only while new answers are being held and the mint matches, if
            // one was named. A null gate means that this answer goes out at once.
            if (holding_new && (hold_only_mint.empty() || hold_only_mint == swap.token())) gate = hold;
            if (gate) ++held;
        }
        if (gate) counted.notify_all();
        // The transaction a "Success" for another one names: the ledger's latest.
        std::string other_signature = "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";
        // Read before this swap is handed to the ledger, so it names what was latest until now.
        // The fixed text above serves when the ledger has no swap yet.
        if (const auto earlier = ledger->swaps(); !earlier.empty()) other_signature = earlier.back().order.signature;
        // Both amounts are halved by integer division, so an odd amount loses a unit: 12,345 lands
        // as 6,172.
        const bool half = twist == ExecuteTwist::landed_half_answered_success;
        auto landed = ledger->execute({.signature = first_signature(signed_transaction),
                                       .wallet = swap.issued.taker,
                                       .buy = swap.buy,
                                       .mint = swap.token(),
                                       .decimals = swap.decimals,
                                       .in_amount = half ? swap.in_amount / 2 : swap.in_amount,
                                       .out_amount = half ? swap.out_amount / 2 : swap.out_amount,
                                       .fails = twist == ExecuteTwist::landed_failed_answered_success,
                                       .moves_nothing = twist == ExecuteTwist::landed_moved_nothing_answered_success,
                                       .token_2022 = swap.token_2022,
                                       .drains_mint = swap.drains_mint});
        if (landed) {
            std::lock_guard lock(mutex);
            // Marked before the answer is returned, so a client that reads the transaction after
            // its answer does not see it.
            if (hiding || hiding_mints.contains(landed->order.mint)) hidden.insert(landed->order.signature);
        }
        // A buy may create the position that a kept transaction of the same wallet is meant to
        // drain, so those land now. This has to run without the mutex, which land_held() takes
        // itself.
        if (landed && landed->moved() && landed->order.buy) {
            // The position a held transaction reaches for is there now.
            land_held([&](const SwapOrder& held) {
                return held.wallet == landed->order.wallet && held.drains_mint == landed->order.mint;
            });
        }
        if (!landed) {
            std::lock_guard lock(mutex);
            // Takes this answer out of the count, because it is not going to be held. If the gate
            // was released in the meantime, `hold` is no longer this gate and the count has
            // started afresh, so it is left alone.
            if (gate && hold == gate && held > 0) --held;
            return failed(landed.error(), -1000);
        }
        if (twist == ExecuteTwist::landed_answered_500) {
            // Answered at once, held or not.
            std::lock_guard lock(mutex);
            if (gate && hold == gate && held > 0) --held;
            return HttpResponse::json({{"error", "Internal server error"}}, 500);
        }
        if (twist == ExecuteTwist::landed_failed_to_land) {
            std::lock_guard lock(mutex);
            if (gate && hold == gate && held > 0) --held;
            return HttpResponse::json({{"status", "Failed"},
                                       {"signature", landed->order.signature},
                                       {"error", "Failed to land"},
                                       {"code", -1000}});
        }
        const ExecutedSwap& done = *landed;
        // A swap that moved less than asked is answered as the order asked.
        const bool moved_less = twist == ExecuteTwist::landed_moved_nothing_answered_success ||
                                twist == ExecuteTwist::landed_half_answered_success;
        // For the two twists that move less, the answer repeats the ordered amounts and so
        // disagrees with the ledger. Otherwise it reports what the ledger recorded.
        const std::uint64_t in_amount = moved_less ? swap.in_amount : done.order.in_amount;
        const std::uint64_t out_amount = moved_less ? swap.out_amount : done.order.out_amount;
        json reported = {{"signature", done.order.signature},
                         {"slot", std::to_string(done.slot)},
                         {"totalInputAmount", amount_text(in_amount)},
                         {"totalOutputAmount", amount_text(out_amount)},
                         {"inputAmountResult", amount_text(in_amount)},
                         {"outputAmountResult", amount_text(out_amount)},
                         {"swapEvents", json::array({{{"inputMint", swap.input_mint},
                                                      {"outputMint", swap.output_mint},
                                                      {"inputAmount", amount_text(in_amount)},
                                                      {"outputAmount", amount_text(out_amount)}}})}};
        if (twist == ExecuteTwist::landed_amounts_times_10 || twist == ExecuteTwist::landed_amounts_times_10_unreadable) {
            // Multiplies what the ledger recorded and changes totals, results and the swap event
            // alike, so the report is wrong but agrees with itself.
            const auto times_10 = [](std::uint64_t amount) { return amount_text(amount * 10); };
            for (const char* key : {"totalInputAmount", "inputAmountResult"}) reported[key] = times_10(done.order.in_amount);
            for (const char* key : {"totalOutputAmount", "outputAmountResult"}) reported[key] = times_10(done.order.out_amount);
            reported["swapEvents"][0]["inputAmount"] = times_10(done.order.in_amount);
            reported["swapEvents"][0]["outputAmount"] = times_10(done.order.out_amount);
        }
        if (twist == ExecuteTwist::landed_amounts_times_10_unreadable) {
            std::lock_guard lock(mutex);
            // Each getTransaction read of this signature uses one up, so the first three find
            // nothing and the fourth shows the real amounts.
            unreadable[done.order.signature] = kUnreadableReads;
        }
        if (twist == ExecuteTwist::landed_other_signature) reported["signature"] = other_signature;
        // A null in the answer's patch removes the standing answer's field too.
        const json removed = amounts_removed();
        // Done after the twists, so answers without amounts stay without them even when a twist
        // has just rewritten those fields.
        for (const auto& [key, value] : removed.items()) reported[key] = value;
        HttpResponse answer = ExecuteAnswer::success(reported).make(request);
        // The swap has landed by now; only the delivery of the answer waits for the gate.
        if (gate) answer.until(gate);
        return answer;
    }

    // A price with no order behind it: nothing is stored and no platform fee is deducted, so it
    // can show more than order() does for the same amount. Slippage defaults to 50 basis points,
    // which turns 1,000,000 units out into a threshold of 995,000.
    HttpResponse quote(const HttpRequest& request) const {
        auto swap = price(request);
        if (!swap) return no_route();
        const std::uint64_t slippage_bps = core::parse_u64(request.query_param("slippageBps").value_or("")).value_or(50);
        json swap_info = {{"ammKey", "5PHS5w6hQwFNnLz1jJFe7TVTxSQ98cDYC3akmiAoFMXs"},
                          {"label", "Pump.fun Amm"},
                          {"inputMint", swap->input_mint},
                          {"outputMint", swap->output_mint},
                          {"inAmount", amount_text(swap->in_amount)},
                          {"outAmount", amount_text(swap->out_amount)},
                          {"feeAmount", "0"},
                          {"feeMint", std::string(kSol)}};
        return HttpResponse::json({{"inputMint", swap->input_mint},
                                   {"inAmount", amount_text(swap->in_amount)},
                                   {"outputMint", swap->output_mint},
                                   {"outAmount", amount_text(swap->out_amount)},
                                   {"otherAmountThreshold", amount_text(less_bps(swap->out_amount, slippage_bps))},
                                   {"swapMode", "ExactIn"},
                                   {"slippageBps", slippage_bps},
                                   {"platformFee", nullptr},
                                   {"priceImpactPct", core::format_float(swap->impact_percent / 100.0)},
                                   {"routePlan", json::array({{{"swapInfo", swap_info}, {"percent", 100}, {"bps", 10000}}})},
                                   {"contextSlot", kSlot},
                                   {"timeTaken", 0.003}});
    }

    // Needs no book: it checks the wallet's key and builds an unsigned transaction for it. No
    // request id is stored, so this transaction does not belong to an order that execute() could
    // find.
    static HttpResponse swap_build(const HttpRequest& request) {
        const json body = request.json();
        const std::string user = body.is_object() && body.contains("userPublicKey") && body["userPublicKey"].is_string()
                                     ? body["userPublicKey"].get<std::string>()
                                     : std::string();
        if (!solana::PublicKey::from_base58(user)) return HttpResponse::json({{"error", "Invalid userPublicKey"}}, 400);
        // Lamports for the whole transaction turned into micro-lamports per compute unit, rounded
        // down. A fee of 70,000 lamports over 1,400,000 units, for instance, would be 50,000.
        // Multiplying first keeps the digits that dividing first would drop.
        const std::uint64_t micro_lamports = market::kPriorityFeeLamports * 1'000'000 / market::kComputeUnitLimit;
        return HttpResponse::json(
            {{"swapTransaction", unsigned_swap_transaction(user)},
             {"lastValidBlockHeight", kLastValidBlockHeight},
             {"prioritizationFeeLamports", market::kPriorityFeeLamports},
             {"computeUnitLimit", market::kComputeUnitLimit},
             {"prioritizationType",
              {{"computeBudget", {{"microLamports", micro_lamports}, {"estimatedMicroLamports", micro_lamports}}}}},
             {"dynamicSlippageReport", nullptr},
             {"simulationError", nullptr}});
    }

    // The aggregator's token search: the listed token asked for, with its decimals.
    HttpResponse search(const HttpRequest& request) const {
        // Matches the full mint address, not a name or symbol. An unlisted token gives an empty
        // array and not an error.
        const std::string mint = request.query_param("query").value_or("");
        json found = json::array();
        for (const FakeToken& token : feed->tokens()) {
            if (token.mint != mint) continue;
            // The published search answer names the mint `id` (MintInformation).
            found.push_back({{"id", token.mint},
                             {"name", token.name},
                             {"symbol", token.symbol},
                             {"decimals", token.decimals},
                             {"tokenProgram", market::token_program_of(is_token_2022(token.mint))}});
        }
        return HttpResponse::json(found);
    }

    HttpResponse token_supply(const json& call) const {
        const std::string mint = text_param(call, 0);
        const std::optional<int> decimals = feed->decimals_of(mint);
        if (!decimals) return RpcAnswer::error(-32602, "Invalid param: not a Token mint").make(id_of(call));
        // A billion whole tokens.
        return RpcAnswer::result({{"context", context()},
                                  {"value", token_amount(1'000'000'000 * pow10(*decimals), *decimals)}})
            .make(id_of(call));
    }

    HttpResponse balance(const json& call) const {
        return RpcAnswer::result(balance_result(ledger->lamports(text_param(call, 0)))).make(id_of(call));
    }

    // A wrapped-SOL account holds its rent and the SOL wrapped in it.
    static bool is_native(const TokenAccount& account) { return account.mint == kSol; }
    // Lamports of the account itself: for wrapped SOL, units are lamports too and add to the rent,
    // while another token's units have no effect on it.
    static std::uint64_t account_lamports(const TokenAccount& account) {
        return is_native(account) ? kTokenAccountRent + account.units : kTokenAccountRent;
    }

    // A token account's 165 bytes: mint, owner, amount, no delegate,
    // initialized, native (its rent reserve) or not, nothing delegated, no
    // close authority.
    static std::vector<std::uint8_t> token_account_data(const std::string& owner, const TokenAccount& account) {
        // The fields must be written in this order, as a reader finds them by offset: mint 0,
        // owner 32, amount 64, delegate 72, state 108, native flag 109, rent reserve 113,
        // delegated amount 121 and close authority 129, ending at 165.
        std::vector<std::uint8_t> data;
        put_key(data, account.mint);
        put_key(data, owner);
        put_le(data, account.units, 8);
        // 36 bytes are a 4-byte tag and the 32-byte key it announces; a tag of 0 means there is
        // none.
        data.resize(data.size() + 36, 0);  // delegate: none
        data.push_back(1);                 // initialized
        put_le(data, is_native(account) ? 1 : 0, 4);
        put_le(data, is_native(account) ? kTokenAccountRent : 0, 8);
        put_le(data, 0, 8);                // delegated amount
        data.resize(165, 0);               // close authority: none
        return data;
    }

    // The same account as token_account_data() writes in bytes. A change to one has to be made in
    // the other, or the answer would depend on the encoding asked for.
    static json token_account_parsed(const std::string& owner, const TokenAccount& account) {
        json info = {{"isNative", is_native(account)},
                     {"mint", account.mint},
                     {"owner", owner},
                     {"state", "initialized"},
                     {"tokenAmount", token_amount(account.units, account.decimals)}};
        // Only a wrapped-SOL account has a native reserve, so the field is left out for the
        // others. It is counted in lamports, hence 9 decimals.
        if (is_native(account)) info["rentExemptReserve"] = token_amount(kTokenAccountRent, 9);
        return {{"parsed", {{"info", info}, {"type", "account"}}},
                {"program", account.token_2022 ? "spl-token-2022" : "spl-token"},
                {"space", 165}};
    }

    // The encoding a call's options (params[i]) ask for; base64 when none.
    static std::string encoding_of(const json& call, std::size_t i) {
        // Passes on whatever name was asked for, known or not; account_value() treats everything
        // but jsonParsed as base64.
        const json* options = param(call, i);
        if (options && options->is_object() && options->contains("encoding") && (*options)["encoding"].is_string()) {
            return (*options)["encoding"].get<std::string>();
        }
        return "base64";
    }

    // getTokenAccountsByOwner: the owner's accounts of one mint, or of one
    // token program, each at its associated address under its program.
    HttpResponse token_accounts(const json& call) const {
        // A mint filter is looked at before a program filter, and with neither the owner's whole
        // list is returned.
        const std::string owner = text_param(call, 0);
        const json* filter = param(call, 1);
        std::string only_mint;
        std::optional<bool> only_2022;
        if (filter && filter->is_object() && filter->contains("mint") && (*filter)["mint"].is_string()) {
            only_mint = (*filter)["mint"].get<std::string>();
        } else if (filter && filter->is_object() && filter->contains("programId") && (*filter)["programId"].is_string()) {
            const std::string program = (*filter)["programId"].get<std::string>();
            if (program != market::token_program_of(false) && program != market::token_program_of(true)) {
                // A program other than the two token programs is an error, while an owner with no
                // accounts gets an empty list.
                return RpcAnswer::error(-32602, "Invalid param: unrecognized Token program id").make(id_of(call));
            }
            only_2022 = program == market::token_program_of(true);
        }
        const std::string encoding = encoding_of(call, 2);
        json accounts = json::array();
        // Goes through the lagging list. account_at() reads the ledger directly, so during a lag
        // an account can be missing here and still be found by its address.
        for (const TokenAccount& account : listed_accounts(owner)) {
            if (!only_mint.empty() && account.mint != only_mint) continue;
            if (only_2022 && *only_2022 != account.token_2022) continue;
            accounts.push_back({{"pubkey", market::token_account_address(owner, account.mint, account.token_2022)},
                                {"account", account_value(market::token_program_of(account.token_2022), account_lamports(account),
                                                          token_account_data(owner, account), encoding,
                                                          token_account_parsed(owner, account))}});
        }
        return RpcAnswer::result({{"context", context()}, {"value", accounts}}).make(id_of(call));
    }

    // The account at `address` as the chain holds it: a lookup table an order
    // reads, a listed mint, a wallet's token account; null for anything else.
    json account_at(const std::string& address, const std::string& encoding) const {
        // Lookup tables come first, then listed mints, then the wallets' token accounts, and the
        // first match is returned. Absence is null and not an error, as getAccountInfo answers it.
        if (auto table = swap_service->lookup_table(address)) {
            std::vector<solana::PublicKey> keys;
            // The decoded key is taken without a check, so a table entry that is no base58 key
            // throws here.
            for (const std::string& entry : *table) keys.push_back(solana::PublicKey::from_base58(entry).value());
            json value = lookup_table_account(keys);
            if (encoding == "jsonParsed") {
                value["data"] = {{"parsed",
                                  {{"info",
                                    {{"addresses", *table},
                                     {"deactivationSlot", "18446744073709551615"},
                                     {"lastExtendedSlot", "0"},
                                     {"lastExtendedSlotStartIndex", 0}}},
                                   {"type", "lookupTable"}}},
                                 {"program", "address-lookup-table"},
                                 {"space", value["space"]}};
            }
            return value;
        }
        if (const std::optional<int> decimals = feed->decimals_of(address)) {
            const bool token_2022 = is_token_2022(address);
            const std::uint64_t supply = 1'000'000'000 * pow10(*decimals);
            // A mint's 82 bytes: authority tag and key 0 to 35, supply 36 to 43, decimals 44,
            // initialized flag 45 and freeze authority 46 to 81. Each resize fills up to the next
            // offset with zeros, so the steps cannot be reordered.
            std::vector<std::uint8_t> data;
            put_le(data, 0, 4);  // no mint authority
            data.resize(36, 0);
            put_le(data, supply, 8);
            data.push_back(static_cast<std::uint8_t>(*decimals));
            data.push_back(1);   // initialized
            data.resize(82, 0);  // no freeze authority
            const json parsed = {{"parsed",
                                  {{"info",
                                    {{"decimals", *decimals},
                                     {"freezeAuthority", nullptr},
                                     {"isInitialized", true},
                                     {"mintAuthority", nullptr},
                                     {"supply", std::to_string(supply)}}},
                                   {"type", "mint"}}},
                                 {"program", token_2022 ? "spl-token-2022" : "spl-token"},
                                 {"space", 82}};
            return account_value(market::token_program_of(token_2022), 1'461'600, data, encoding, parsed);
        }
        // Derives the address of each account of each known wallet until one matches, because the
        // address alone does not tell the owner or the mint.
        for (const std::string& wallet : ledger->wallets()) {
            for (const TokenAccount& account : ledger->token_accounts(wallet)) {
                if (market::token_account_address(wallet, account.mint, account.token_2022) != address) continue;
                return account_value(market::token_program_of(account.token_2022), account_lamports(account),
                                     token_account_data(wallet, account), encoding, token_account_parsed(wallet, account));
            }
        }
        return nullptr;
    }

    HttpResponse account_info(const json& call) const {
        return RpcAnswer::result({{"context", context()}, {"value", account_at(text_param(call, 0), encoding_of(call, 1))}})
            .make(id_of(call));
    }

    // Answers one entry per address in the order asked. An entry that is no text becomes null and
    // is not skipped, since the caller matches results to addresses by position.
    HttpResponse multiple_accounts(const json& call) const {
        const json* addresses = param(call, 0);
        if (!addresses || !addresses->is_array()) {
            return RpcAnswer::error(-32602, "Invalid params: expected an array of addresses").make(id_of(call));
        }
        const std::string encoding = encoding_of(call, 1);
        json value = json::array();
        for (const json& address : *addresses) {
            value.push_back(address.is_string() ? account_at(address.get<std::string>(), encoding) : json(nullptr));
        }
        return RpcAnswer::result({{"context", context()}, {"value", value}}).make(id_of(call));
    }

    // Reads the ledger without regard to hiding or unreadable transactions, so a swap can have a
    // status here while getTransaction still finds nothing. An unknown signature gets null in its
    // place, which keeps the list aligned with the request.
    HttpResponse signature_statuses(const json& call) const {
        const json* signatures = param(call, 0);
        json value = json::array();
        if (signatures && signatures->is_array()) {
            for (const json& signature : *signatures) {
                const std::string text = signature.is_string() ? signature.get<std::string>() : std::string();
                std::optional<std::uint64_t> slot;
                bool failed = false;
                if (auto swap = ledger->swap(text)) {
                    slot = swap->slot;
                    failed = swap->failed;
                }
                if (auto close = ledger->close(text)) slot = close->slot;
                if (!slot) {
                    value.push_back(nullptr);
                    continue;
                }
                // A landed transaction is finalized from the first read; there are no stages in
                // between. Null confirmations are how the chain marks a rooted transaction.
                value.push_back({{"slot", *slot},
                                 {"confirmations", nullptr},
                                 {"err", failed ? swap_error() : json(nullptr)},
                                 {"status", failed ? json{{"Err", swap_error()}} : json{{"Ok", nullptr}}},
                                 {"confirmationStatus", "finalized"}});
            }
        }
        return RpcAnswer::result({{"context", context()}, {"value", value}}).make(id_of(call));
    }

    // A landed transaction as getTransaction (jsonParsed) gives it: the
    // wallet first in the account keys (fee payer, only signer), the wallet's
    // lamports and its token balance (with the pool's) around it.
    HttpResponse transaction(const json& call) const {
        const std::string signature = text_param(call, 0);
        {
            std::lock_guard lock(mutex);
            // Checked before the lag, so reading a hidden transaction does not use up its
            // unreadable reads. Waiting tests are woken at each of these reads.
            if (hidden.contains(signature)) {
                ++hidden_reads;
                counted.notify_all();
                return RpcAnswer::result(nullptr).make(id_of(call));
            }
            if (auto lagging = unreadable.find(signature); lagging != unreadable.end() && lagging->second > 0) {
                // Counts down at each read that finds nothing; at zero the entry has no more
                // effect and the transaction is shown.
                --lagging->second;
                return RpcAnswer::result(nullptr).make(id_of(call));
            }
        }
        json meta;
        json keys;
        std::uint64_t slot = 0;
        if (auto swap = ledger->swap(signature)) {
            const SwapOrder& o = swap->order;
            // The key order is fixed from here on: wallet 0, its token account 1, the pool's token
            // account 2, the mint 3. The balance arrays and the account indexes below must follow
            // it.
            const std::string account = market::token_account_address(o.wallet, o.mint, o.token_2022);
            // The pool starts from the same holding in each transaction, so its balances do not
            // carry on from one swap to the next. Only the difference within one transaction has a
            // meaning.
            const std::uint64_t pool_before = kPoolTokens * pow10(o.decimals);
            // The pool's balance moves the other way.
            // A failed swap moved no tokens and made no token account.
            const std::uint64_t pool_after =
                !swap->moved() ? pool_before : o.buy ? pool_before - o.out_amount : pool_before + o.in_amount;
            json pre_tokens =
                json::array({token_balance(2, o.mint, kPoolAuthority, pool_before, o.decimals, o.token_2022)});
            // Without an account before the swap there is no entry, not one of zero. A wallet's
            // first buy thus lists only the pool before, and the pool and the wallet after.
            if (swap->account_before) {
                pre_tokens.push_back(token_balance(1, o.mint, o.wallet, swap->units_before, o.decimals, o.token_2022));
            }
            json post_tokens =
                json::array({token_balance(2, o.mint, kPoolAuthority, pool_after, o.decimals, o.token_2022)});
            // A failed swap without an earlier account left none behind, so it has no entry
            // afterwards either.
            if (swap->account_before || !swap->failed) {
                post_tokens.push_back(token_balance(1, o.mint, o.wallet, swap->units_after, o.decimals, o.token_2022));
            }
            meta = {{"err", swap->failed ? swap_error() : json(nullptr)},
                    {"fee", swap->fee_lamports},
                    {"preBalances", json::array({swap->lamports_before, swap->account_before ? kTokenAccountRent : 0,
                                                 kTokenAccountRent, 1'461'600})},
                    {"postBalances", json::array({swap->lamports_after,
                                                  swap->account_before || !swap->failed ? kTokenAccountRent : 0,
                                                  kTokenAccountRent, 1'461'600})},
                    {"preTokenBalances", pre_tokens},
                    {"postTokenBalances", post_tokens}};
            keys = json::array({account_key(o.wallet, true, true), account_key(account, false, true),
                                account_key(market::token_account_address(kPoolAuthority, o.mint, o.token_2022), false, true),
                                account_key(o.mint, false, false)});
            // Appended to keys and to both balance lists together, since these are read by
            // position.
            if (swap->user_account) {
                // The wallet's per-user account of the pool, from the route's lookup table.
                json user = account_key(market::pool_user_account_address(o.wallet, o.mint), false, true);
                user["source"] = "lookupTable";
                keys.push_back(std::move(user));
                const std::uint64_t held = swap->user_account_before ? kPoolUserAccountRent : 0;
                meta["preBalances"].push_back(held);
                // The ledger's rent for this swap is added on top of what the account held before.
                // With nothing before, the balance goes from 0 to that rent; with no rent paid,
                // both sides are equal.
                meta["postBalances"].push_back(held + swap->user_account_rent);
            }
            if (swap->wrapped_before) {
                // The wallet's wrapped-SOL account, opened idempotently and
                // closed back to the wallet: its rent and the SOL in it went
                // to the wallet.
                const std::string kept(kSol);
                keys.push_back(account_key(market::token_account_address(o.wallet, kept), false, true));
                // Worked out after the push because the pool user account before it is optional:
                // the index is 4 without that account and 5 with it.
                const int at = static_cast<int>(keys.size()) - 1;
                meta["preBalances"].push_back(kTokenAccountRent + *swap->wrapped_before);
                // Closed by the transaction, so it ends at 0 lamports and has a token balance
                // before but none after.
                meta["postBalances"].push_back(0);
                meta["preTokenBalances"].push_back(token_balance(at, kept, o.wallet, *swap->wrapped_before, 9, false));
            }
            slot = swap->slot;
        } else if (auto close = ledger->close(signature)) {
            // The feed may not list the closed token, in which case the market's usual decimals
            // stand in. The balance is 0 units either way.
            const std::optional<int> decimals = feed->decimals_of(close->mint);
            // An account close has three keys: wallet, closed account and token program. The
            // closed account's rent falls to 0, and its token balance appears only on the side
            // before.
            meta = {{"err", nullptr},
                    {"fee", close->fee_lamports},
                    {"preBalances", json::array({close->lamports_before, kTokenAccountRent, 934'087'680})},
                    {"postBalances", json::array({close->lamports_after, 0, 934'087'680})},
                    {"preTokenBalances",
                     json::array({token_balance(1, close->mint, close->wallet, 0, decimals.value_or(market::kTokenDecimals),
                                                close->token_2022)})},
                    {"postTokenBalances", json::array()}};
            keys = json::array({account_key(close->wallet, true, true),
                                account_key(market::token_account_address(close->wallet, close->mint, close->token_2022),
                                            false, true),
                                account_key(market::token_program_of(close->token_2022), false, false)});
            slot = close->slot;
        } else {
            return RpcAnswer::result(nullptr).make(id_of(call));
        }
        meta.merge_patch({{"computeUnitsConsumed", 81'234},
                          {"innerInstructions", json::array()},
                          {"logMessages", json::array({"Program log: Instruction: Swap"})},
                          {"rewards", json::array()},
                          {"status", {{"Ok", nullptr}}}});
        if (!meta["err"].is_null()) meta["status"] = {{"Err", meta["err"]}};
        // The time is that of the read, not of the landing, so two reads of one transaction can
        // differ in blockTime while the slot stays the same.
        return RpcAnswer::result({{"blockTime", unix_seconds()},
                                  {"meta", meta},
                                  {"slot", slot},
                                  {"transaction",
                                   {{"message",
                                     {{"accountKeys", keys},
                                      {"instructions", json::array()},
                                      {"recentBlockhash", blockhash_text()}}},
                                    {"signatures", json::array({signature})}}},
                                  {"version", 0}})
            .make(id_of(call));
    }

    // sendTransaction: the close of one empty token account, the only
    // transaction a wallet sends the provider itself.
    HttpResponse send_transaction(const json& call) const {
        // Decodes the transaction, finds which of the owner's accounts its one instruction names,
        // has the whole checked as a close of that account, and then changes the ledger. Each
        // refusal comes before the ledger is touched.
        const json id = id_of(call);
        auto tx = solana::decode_transaction_base64(text_param(call, 0));
        if (!tx || tx->message.account_keys.empty() || tx->signatures.empty()) {
            return RpcAnswer::error(-32602, "invalid transaction: failed to deserialize").make(id);
        }
        const solana::Message& m = tx->message;
        // The first account key is the fee payer, taken here as the owner of the account to be
        // closed.
        const std::string owner = m.account_keys[0].to_base58();
        // The instruction names its accounts by index, so the index is checked against the key
        // list before it is used below.
        if (m.instructions.size() != 1 || m.instructions[0].accounts.empty() ||
            m.instructions[0].accounts[0] >= m.account_keys.size()) {
            return RpcAnswer::error(-32602, "the market sends only the close of one token account").make(id);
        }
        const std::string account = m.account_keys[m.instructions[0].accounts[0]].to_base58();
        std::string mint;
        bool token_2022 = false;
        // Recovers mint and token program by deriving the address of each account held, as the
        // transaction names nothing but the address. No match means the account is not this
        // owner's or does not exist.
        for (const TokenAccount& held : ledger->token_accounts(owner)) {
            if (market::token_account_address(owner, held.mint, held.token_2022) == account) {
                mint = held.mint;
                token_2022 = held.token_2022;
            }
        }
        if (mint.empty()) {
            return RpcAnswer::error(-32002, "Transaction simulation failed: Error processing Instruction 0: invalid account data for instruction")
                .make(id);
        }
        // The expected owner, account, program and blockhash are handed over together. A close
        // must carry the market's latest blockhash, as no other is expected here.
        const std::string fault =
            close_transaction_fault(call, {owner, {{account, market::token_program_of(token_2022)}}, blockhash_text()});
        if (!fault.empty()) return RpcAnswer::error(-32003, "Transaction rejected: " + fault).make(id);
        auto closed = ledger->close_account(tx->signatures[0].to_base58(), owner, mint);
        if (!closed) {
            // The token program's NonNativeHasBalance.
            return RpcAnswer::error(-32002, "Transaction simulation failed: Error processing Instruction 0: custom program "
                                            "error: 0xb (" + closed.error() + ")")
                .make(id);
        }
        return RpcAnswer::result(closed->signature).make(id);
    }
};

// Sets up the ledger and the book first and then the endpoints, so a request that comes in early
// finds them complete. A start balance is rounded to the nearest lamport, and one that is zero,
// negative or NaN becomes 0.
MarketFakes::MarketFakes(FeedFakeOptions feed, double wallet_balance_sol)
    : feed_(feed),
      wallet_balance_lamports_(wallet_balance_sol > 0 ? static_cast<std::uint64_t>(std::llround(wallet_balance_sol * 1e9)) : 0),
      ledger_(std::make_shared<MarketLedger>(wallet_balance_lamports_)),
      book_(std::make_shared<Book>()),
      quote_api_(swap_service_.server()) {
    book_->feed = &feed_;
    book_->swap_service = &swap_service_;
    book_->ledger = ledger_;
    // The book lives as long as the last handler that holds it; the feed
    // outlives both servers (members end in reverse order).
    swap_service_.answer_order(
        {[book = book_](const HttpRequest& r, const IssuedOrder& issued) { return book->order(r, issued); }});
    // Each handler holds its own shared reference to the book, so a request still being answered
    // keeps it alive.
    swap_service_.answer_execute({[book = book_](const HttpRequest& r) { return book->execute(r); }});
    // Runs while an order's transaction is being built; the price it stores is what the order
    // handler above picks up.
    swap_service_.shape_transactions([book = book_](const HttpRequest& r, SwapShape& shape) { book->shape(r, shape); });
    swap_service_.estimate_slippage(market::kUnaskedSlippageBps);
    quote_api_.answer(QuoteApiFake::Route::quote, [book = book_](const HttpRequest& r) { return book->quote(r); });
    quote_api_.answer(QuoteApiFake::Route::swap, &Book::swap_build);
    quote_api_.answer(QuoteApiFake::Route::search, [book = book_](const HttpRequest& r) { return book->search(r); });
    // Wraps a Book method as an RPC answer that is worked out anew for each call, so it reflects
    // the ledger at that moment. Methods must be const and take the call, which is why the
    // counters they change are mutable.
    const auto from_book = [this](HttpResponse (Book::*method)(const json&) const) {
        RpcAnswer answer;
        answer.make_from_call = [book = book_, method](const json& call) { return ((*book).*method)(call); };
        return answer;
    };

    const std::uint64_t fee = market::kSignatureFeeLamports + market::kPriorityFeeLamports;
    rpc_.answer("getBalance", from_book(&Book::balance));
    rpc_.answer("getTokenSupply", from_book(&Book::token_supply));
    rpc_.answer("getTokenAccountsByOwner", from_book(&Book::token_accounts));
    rpc_.answer("getAccountInfo", from_book(&Book::account_info));
    rpc_.answer("getMultipleAccounts", from_book(&Book::multiple_accounts));
    rpc_.answer("getSignatureStatuses", from_book(&Book::signature_statuses));
    rpc_.answer("getTransaction", from_book(&Book::transaction));
    rpc_.answer("sendTransaction", from_book(&Book::send_transaction));
    // A fixed success whatever transaction is sent: the simulation looks at neither the ledger nor
    // the instructions.
    rpc_.answer("simulateTransaction",
                RpcAnswer::result({{"context", context()},
                                   {"value",
                                    {{"accounts", nullptr},
                                     {"err", nullptr},
                                     {"fee", fee},
                                     {"innerInstructions", nullptr},
                                     {"logs", json::array({"Program " + std::string(chain::kComputeBudgetProgram) + " invoke [1]",
                                                           "Program " + std::string(chain::kComputeBudgetProgram) + " success"})},
                                     {"prioritizationFee", market::kPriorityFeeLamports},
                                     {"returnData", nullptr},
                                     {"unitsConsumed", 98'765}}}}));
    rpc_.answer("getFeeForMessage", RpcAnswer::result({{"context", context()}, {"value", market::kSignatureFeeLamports}}));
    // The same rate swap_build() computes, but kept as a double, so the two can differ by the
    // fraction dropped there.
    const double micro_lamports =
        static_cast<double>(market::kPriorityFeeLamports) * 1e6 / static_cast<double>(market::kComputeUnitLimit);
    rpc_.answer("getPriorityFeeEstimate",
                RpcAnswer::result({{"priorityFeeEstimate", micro_lamports},
                                   {"priorityFeeLevels",
                                    {{"min", 0.0},
                                     {"low", micro_lamports / 4},
                                     {"medium", micro_lamports},
                                     {"high", micro_lamports * 2},
                                     {"veryHigh", micro_lamports * 4},
                                     {"unsafeMax", micro_lamports * 20}}}}));
    rpc_.answer("getLatestBlockhash", from_book(&Book::latest_blockhash));
    rpc_.answer("isBlockhashValid", from_book(&Book::blockhash_valid));
    rpc_.answer("getBlockHeight", from_book(&Book::block_height));
}

MarketFakes::~MarketFakes() = default;

void MarketFakes::hold_execute_answers(std::string only_mint) {
    std::lock_guard lock(book_->mutex);
    book_->holding_new = true;
    // While a gate is in place a second call only turns holding on again: gate and mint filter
    // stay as they were, and the new only_mint is ignored. Release first to change the mint.
    if (book_->hold) return;
    book_->hold = std::make_shared<AnswerGate>();
    book_->hold_only_mint = std::move(only_mint);
}

// Keeps the gate and the count, so answers already held go on waiting until
// release_execute_answers().
void MarketFakes::hold_no_further_execute_answers() {
    std::lock_guard lock(book_->mutex);
    book_->holding_new = false;
}

void MarketFakes::release_execute_answers() {
    std::shared_ptr<AnswerGate> gate;
    {
        std::lock_guard lock(book_->mutex);
        // The gate is moved out under the lock and opened after it, so that a woken answer does
        // not run into the mutex. A later hold makes a new gate and starts counting from 0.
        gate = std::move(book_->hold);
        book_->hold.reset();
        book_->hold_only_mint.clear();
        book_->holding_new = false;
        book_->held = 0;
    }
    if (gate) gate->open();
}

std::size_t MarketFakes::held_execute_answers() const {
    std::lock_guard lock(book_->mutex);
    return book_->held;
}

// Returns true as soon as at least `count` answers are held and false when the limit runs out. The
// count is checked first, so answers held before the call are included.
bool MarketFakes::wait_for_held_execute_answers(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(book_->mutex);
    return book_->counted.wait_for(lock, limit, [&] { return book_->held >= count; });
}

void MarketFakes::answer_without_amounts(bool on) {
    std::lock_guard lock(book_->mutex);
    book_->without_amounts = on;
}

void MarketFakes::hide_transactions(bool on) {
    std::lock_guard lock(book_->mutex);
    book_->hiding = on;
    // Turning it off makes the swaps hidden so far readable again and drops the hiding by mint
    // too. Turning it on affects only swaps that land from then on.
    if (!on) {
        book_->hiding_mints.clear();
        book_->hidden.clear();
    }
}

void MarketFakes::hide_transactions_of(const std::string& mint) {
    std::lock_guard lock(book_->mutex);
    book_->hiding_mints.insert(mint);
}

// Later swaps are readable, but those already hidden stay so until hide_transactions(false).
void MarketFakes::stop_hiding_new_transactions() {
    std::lock_guard lock(book_->mutex);
    book_->hiding = false;
    book_->hiding_mints.clear();
}

std::size_t MarketFakes::hidden_transaction_reads() const {
    std::lock_guard lock(book_->mutex);
    return book_->hidden_reads;
}

bool MarketFakes::wait_for_hidden_transaction_reads(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(book_->mutex);
    return book_->counted.wait_for(lock, limit, [&] { return book_->hidden_reads >= count; });
}

void MarketFakes::twist_next_executes(std::vector<ExecuteTwist> twists) {
    std::lock_guard lock(book_->mutex);
    // Added behind twists still waiting, so several calls build up one sequence.
    book_->twists.insert(book_->twists.end(), twists.begin(), twists.end());
}

void MarketFakes::twist_next_executes_of(const std::string& mint, std::vector<ExecuteTwist> twists) {
    std::lock_guard lock(book_->mutex);
    auto& queue = book_->mint_twists[mint];
    queue.insert(queue.end(), twists.begin(), twists.end());
}

void MarketFakes::order_form(OrderForm form) {
    std::lock_guard lock(book_->mutex);
    book_->form = form;
}

// Applies to orders that name no referral account; those that do bring their own fee.
void MarketFakes::service_fee(std::uint16_t bps) {
    std::lock_guard lock(book_->mutex);
    book_->service_fee_bps = bps;
}

void MarketFakes::order_form_of(const std::string& mint, OrderForm form) {
    std::lock_guard lock(book_->mutex);
    book_->mint_forms[mint] = form;
}

// Sets both sides at once, so an empty value for one side clears what was set for it before.
void MarketFakes::swap_kinds(std::optional<std::uint8_t> buy, std::optional<std::uint8_t> sell) {
    std::lock_guard lock(book_->mutex);
    book_->buy_kind = buy;
    book_->sell_kind = sell;
}

void MarketFakes::fund_user_pool_accounts() { ledger_->fund_user_pool_accounts(); }

// Read when an order is shaped. Orders made earlier keep the program they were built with.
void MarketFakes::use_token_2022(const std::string& mint) {
    std::lock_guard lock(book_->mutex);
    book_->token_2022_mints.insert(mint);
}

void MarketFakes::lag_token_account_lists(std::size_t calls) {
    // What each wallet the ledger knows lists now is the list a change is measured from.
    std::map<std::string, Book::ShownList, std::less<>> shown;
    // Wallets and accounts are read before the book's mutex is taken. Without this baseline,
    // accounts a wallet already holds would count as new at its next listing and be hidden.
    for (const std::string& wallet : ledger_->wallets()) shown[wallet].accounts = ledger_->token_accounts(wallet);
    std::lock_guard lock(book_->mutex);
    // Each call replaces the old lag with its baselines, and a count of 0 lets the lists follow
    // the ledger again.
    book_->list_lag_calls = calls;
    book_->shown_lists = std::move(shown);
}

void MarketFakes::hostile_orders_of(const std::string& mint, RouteHostility hostility) {
    std::lock_guard lock(book_->mutex);
    if (hostility == RouteHostility::none) {
        book_->hostile_mints.erase(mint);
    } else {
        book_->hostile_mints[mint] = hostility;
    }
}

// Unlike hostile_orders_of(), this names the token to reach for, so the order aims at its account
// even when the wallet has none yet. Passing none removes the entry.
void MarketFakes::reach_for_account_of(const std::string& mint, const std::string& target, RouteHostility hostility) {
    std::lock_guard lock(book_->mutex);
    if (hostility == RouteHostility::none) {
        book_->reaching_mints.erase(mint);
    } else {
        book_->reaching_mints[mint] = {target, hostility};
    }
}

void MarketFakes::hold_signed_swaps_of(const std::string& mint) {
    std::lock_guard lock(book_->mutex);
    book_->holding_mints.insert(mint);
}

std::size_t MarketFakes::held_signed_swaps() const {
    std::lock_guard lock(book_->mutex);
    return book_->held_swaps.size();
}

// Lands those kept at this moment; the mints go on being held, so the next signed swap is kept
// again.
void MarketFakes::land_held_swaps() {
    book_->land_held([](const SwapOrder&) { return true; });
}

void MarketFakes::expire_held_swaps() {
    std::vector<Book::HeldSwap> expired;
    {
        std::lock_guard lock(book_->mutex);
        // Emptied in one step under the lock, so a concurrent land_held() cannot pick up a swap
        // that is being expired.
        expired = std::exchange(book_->held_swaps, {});
        book_->holding_mints.clear();
        for (const Book::HeldSwap& held : expired) {
            book_->expired_signatures.insert(held.order.signature);
            // The chain moves past the last block its blockhash was valid
            // through, so that it says so too.
            const auto through = book_->blockhash_valid_through.find(held.blockhash);
            if (through == book_->blockhash_valid_through.end()) continue;
            // Read afresh for each swap, since an earlier one may have moved the chain far enough
            // already. At height 100 with a blockhash valid through 250, 151 blocks pass and the
            // height becomes 251. Other orders whose last valid height is now behind lapse as
            // well.
            const std::uint64_t height = book_->height_locked();
            if (height <= through->second) book_->passed += through->second + 1 - height;
        }
    }
    for (Book::HeldSwap& held : expired) held.gate->open();
}

void MarketFakes::run_blocks(std::chrono::milliseconds block_time,
                             std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard lock(book_->mutex);
    // The blocks run so far stay counted.
    book_->blocks_counted = book_->height_locked() - kFirstBlockHeight - book_->passed;
    book_->block_time = block_time;
    book_->block_clock = std::move(clock);
    // An empty clock stops the chain at the height reached. The clock is called with the mutex
    // held, here and in height_locked(), so it must not call back into the market.
    if (book_->block_clock) book_->blocks_from = book_->block_clock();
}

std::uint64_t MarketFakes::block_height() const {
    std::lock_guard lock(book_->mutex);
    return book_->height_locked();
}

std::string MarketFakes::rpc_url() const { return rpc_.url("/?api-key=loopback-market"); }

std::string MarketFakes::rpc_host_url() const {
    std::string url = rpc_.url("/");
    // Drops the trailing slash, which leaves the bare host address for settings that expect no
    // path.
    url.pop_back();
    return url;
}

// Points the feed, aggregator and RPC settings at the fakes' own servers. Three settings share two
// forms of one RPC address, with and without the query part.
SettingLines MarketFakes::settings() const {
    return {
        {"WEBSOCKET_URL", feed_.feed_url()},
        {"HELIUS_URL", feed_.metadata_url()},
        {"JUPITER_API_URL", aggregator_url()},
        {"HELIUS_RPC_URL", rpc_url()},
        {"HELIUS_MAINNET_URL", rpc_host_url()},
        {"SOLANA_RPC_URL", rpc_host_url()},
        {"TIME_SYNC_NTP_SERVERS", ""},
        {"TIME_SYNC_HTTP_URLS", ""},
        {"TIME_SYNC_CONNECTIVITY_URLS", ""},
    };
}

std::string MarketFakes::settings_lines() const { return merge_settings("", settings()); }

}  // namespace vexarin::testing
