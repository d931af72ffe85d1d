/*
 * Keeps the database record of a swap from its opening to its end, through jobs run by the
 * database pool. Opening writes a row and answers its id; the hook from signature_writer() adds
 * the signature under that id; settling the intent or marking it failed then also releases the
 * buys held back for it. The job structs do the database work on the write or read worker, and the
 * coroutines below them request a job and await its answer. A locked set of ids tells the rows
 * this process opened from others.
 */
#include "swap/swap_intents.hpp"

#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/wall_clock.hpp"
#include "database/starting_balance.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "swap/kept_swaps.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::swap_intents"};

using database_pool::JobContext;
using database_pool::Worker;

// The intents this process opened. The insert and its note share one lock,
// so that a reader that lists the row and then asks here waits for the note.
struct ThisRunIntents {
    // Guards `ids`. Nothing here takes an id out again, so a settled or failed swap still counts
    // as opened by this run.
    std::mutex mutex;
    std::unordered_set<std::int64_t> ids;
};

ThisRunIntents& this_run_intents() { return core::state<ThisRunIntents>(); }

// Before the wallet's first real buy is sent, its SOL then is where the real
// mode's history starts (database/starting_balance.hpp); a failure to keep it
// never stops the buy.
void keep_starting_balance(database::Database& db) {
    auto kept = database::keep_real_starting_balance(db, database::StartingBalanceMoment::before_a_buy);
    if (!kept) LOG.warn("⚠️ [SWAP-INTENT] The wallet's starting balance was not kept: {}", kept.error());
}

// The order of the steps matters: the accounts are checked first, so a refused buy leaves neither
// a starting balance nor a row; the balance is kept ahead of the row; the id is noted last, once
// the database has given it.
struct OpenSwapIntent {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "OpenSwapIntent";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::int64_t;
    database::SwapIntentRow row;
    std::vector<std::string> buy_accounts;
    core::Result<Answer> run(JobContext& c) {
        // In the write that opens it: no swap signed before can name them
        // unseen, none signed after is written (check_named_accounts).
        if (core::Status free = check_buy_accounts(c.db, buy_accounts, row.mint, row.created_at); !free) {
            return free.take_error();
        }
        if (row.side == database::SwapIntentSide::buy) keep_starting_balance(c.db);
        ThisRunIntents& mine = this_run_intents();
        // Held across the write and not just the insert: in a gap between them a listed row could
        // be asked about and answered as another run's.
        std::lock_guard lock(mine.mutex);
        core::Result<Answer> opened = database::open_swap_intent(c.db, row);
        if (opened) mine.ids.insert(*opened);
        return database_pool::prefixed<Answer>("Failed to write the swap intent: ", std::move(opened));
    }
};

// Has two forms. Without an order it writes the signature and its time; with one it first checks
// the accounts the transaction names, and a refusal there returns before the signature is written.
struct NoteSwapIntentSignature {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "NoteSwapIntentSignature";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    std::int64_t id = 0;
    std::string signature;
    std::int64_t signed_at_ms = 0;
    // The signed transaction, when its accounts are kept.
    std::optional<SignedOrder> order;
    core::Result<Answer> run(JobContext& c) {
        if (!order) {
            return database_pool::prefixed<Answer>("Failed to write the swap's signature: ",
                                                   database::note_swap_intent_signature(c.db, id, signature, signed_at_ms));
        }
        if (core::Status free = check_named_accounts(c.db, id, *order); !free) return free.take_error();
        // The accounts, blockhash and expiry go in with the signature in one call, the expiry
        // worked out from the same signing time that is stored.
        const std::string named = named_accounts_text(order->named_accounts);
        const database::SwapIntentSignature signed_swap{.signature = signature,
                                                        .signed_at = signed_at_ms,
                                                        .named_accounts = named,
                                                        .expires_at = signed_swap_expiry(signed_at_ms),
                                                        .blockhash = order->blockhash};
        return database_pool::prefixed<Answer>("Failed to write the swap's signature: ",
                                               database::note_swap_intent_signature(c.db, id, signed_swap));
    }
};

struct SettleSwapIntent {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "SettleSwapIntent";
    static constexpr bool keeps_read_caches = true;
    using Answer = bool;
    std::int64_t id = 0;
    core::Result<Answer> run(JobContext& c) {
        return database_pool::prefixed<Answer>("Failed to settle the swap intent: ", database::settle_swap_intent(c.db, id));
    }
};

struct MarkSwapIntentFailed {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "MarkSwapIntentFailed";
    static constexpr bool keeps_read_caches = true;
    using Answer = bool;
    std::int64_t id = 0;
    std::int64_t failed_at_ms = 0;
    core::Result<Answer> run(JobContext& c) {
        return database_pool::prefixed<Answer>("Failed to note the failed swap: ",
                                               database::mark_swap_intent_failed(c.db, id, failed_at_ms));
    }
};

struct OpenSwapIntents {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "OpenSwapIntents";
    using Answer = std::vector<database::SwapIntentRow>;
    core::Result<Answer> run(JobContext& c) {
        return database_pool::prefixed<Answer>("Failed to read the swap intents: ", database::open_swap_intents(c.db));
    }
};

}  // namespace

// The pool is taken by reference, here and in the other coroutines below, so it must be alive when
// the task runs; the row and the accounts are moved into the job.
core::Task<core::Result<std::int64_t>> open_swap_intent(database_pool::DatabasePool& pool,
                                                        database::SwapIntentRow row,
                                                        std::vector<std::string> buy_accounts) {
    auto request = pool.request(OpenSwapIntent{std::move(row), std::move(buy_accounts)});
    co_return co_await std::move(request);
}

core::Task<core::Status> note_swap_intent_signature(database_pool::DatabasePool& pool, std::int64_t id,
                                                    std::string signature, std::int64_t signed_at_ms) {
    // `order` is left out and stays empty, so the job takes its short form: no account check, and
    // no accounts, expiry or blockhash passed.
    auto request = pool.request(NoteSwapIntentSignature{id, std::move(signature), signed_at_ms});
    co_return co_await std::move(request);
}

// Either way the swap can land no more: the buys it held back go.
core::Task<core::Result<bool>> settle_swap_intent(database_pool::DatabasePool& pool, std::int64_t id) {
    auto request = pool.request(SettleSwapIntent{id});
    core::Result<bool> settled = co_await std::move(request);
    // Tests whether the job succeeded, not the bool it answered: an answer of false releases the
    // held buys as well, while an error leaves them held.
    if (settled) kept_swap_refusals().release(id);
    co_return settled;
}

core::Task<core::Result<bool>> mark_swap_intent_failed(database_pool::DatabasePool& pool, std::int64_t id,
                                                       std::int64_t failed_at_ms) {
    auto request = pool.request(MarkSwapIntentFailed{id, failed_at_ms});
    core::Result<bool> marked = co_await std::move(request);
    if (marked) kept_swap_refusals().release(id);
    co_return marked;
}

core::Task<core::Result<std::vector<database::SwapIntentRow>>> open_swap_intents(database_pool::DatabasePool& pool) {
    auto request = pool.request(OpenSwapIntents{});
    co_return co_await std::move(request);
}

// Ties an intent to the signing step: the hook writes the signed order under `id` and answers the
// write's status. An empty `now_ms` means the wall clock, and `seen` may be null. The captures
// live in the hook, not in the task's frame, so the hook must outlive the task: `seen` is used
// after the await.
SignedHook signature_writer(std::shared_ptr<database_pool::DatabasePool> pool, std::int64_t id,
                            std::function<std::int64_t()> now_ms, std::shared_ptr<SignedSwapNote> seen) {
    return [pool = std::move(pool), id, now_ms = std::move(now_ms),
            seen = std::move(seen)](SignedOrder order) -> core::Task<core::Status> {
        const std::int64_t at = now_ms ? now_ms() : core::now_millis();
        std::string signature = order.signature;
        auto writing = pool->request(NoteSwapIntentSignature{id, signature, at, std::move(order)});
        core::Status written = co_await std::move(writing);
        // Set after a successful write, so a signature this hook puts in the note is also in the
        // database.
        if (written && seen) seen->signature = std::move(signature);
        co_return written;
    };
}

// Waits while an open is in progress, then answers. An id that another process or an earlier run
// opened gives false.
bool opened_by_this_run(std::int64_t id) {
    ThisRunIntents& mine = this_run_intents();
    std::lock_guard lock(mine.mutex);
    return mine.ids.contains(id);
}

std::optional<std::int64_t> intent_of(const core::Json& swap_result) {
    return swap_result.is_object() ? core::get_i64(swap_result, INTENT_KEY) : std::nullopt;
}

// Answers nothing, so a caller cannot see a failure: a result without an intent is passed over,
// and a failed write is logged and leaves the intent open.
core::Task<void> settle_recorded_swap(database_pool::DatabasePool& pool, const core::Json& swap_result) {
    const std::optional<std::int64_t> id = intent_of(swap_result);
    if (!id) co_return;
    auto settling = settle_swap_intent(pool, *id);
    core::Result<bool> settled = co_await std::move(settling);
    if (!settled) LOG.warn("⚠️ [SWAP-INTENT] Swap intent {} stays open: {}", *id, settled.error());
}

}  // namespace vexarin::swap
