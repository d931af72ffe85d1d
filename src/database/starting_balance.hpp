// The real wallet's starting balance: the SOL it held before its first real
// trade, where the real mode's portfolio curve and statistics start. It is a
// key-value row of its own (`starting_balance_real`), kept apart from the
// chain balance the agent re-reads after every real trade
// (`initial_balance_real`, the wallet's SOL now, which the realtime balance
// adds the open positions to).
//
//   database::keep_real_starting_balance(db, database::StartingBalanceMoment::before_a_buy);
//   auto books = database::real_starting_balance_from_books(db);  // while none is stored
//
// The books' figure is the stored chain balance less what the real trades
// changed the wallet's SOL by: every closed real trade's net P&L, every live
// real trade's steps' SOL − its amount − every fee booked on it, and the
// network fees no trade books. Without a real trade it is the chain balance
// itself; with some, it is exact as long as the chain balance stored follows
// the trades booked (it is re-read after each of them).
//
// The value is written once, when none is stored: before the first real buy
// is sent (the swap's intent is written in the same step), and at start for a
// history kept before the value existed, whose chain balance had been
// rewritten after every trade. That history's figure is kept only while it is
// whole: no real position held (its token account holds rent that is in no
// SOL balance and in no book, so the figure would be short of it for good)
// and no swap under way (it may be in the chain balance and not yet in the
// books); until a start finds it so, the books' figure is shown. A buy never
// keeps one over such a history: a sale's account may still be closing then.
// A figure that is not above 0 is never written: a wallet without SOL buys
// nothing, and a chain balance never read is the seed's 0. Clearing the
// trades forgets it: the next history starts afresh.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::database {

class Database;

inline constexpr std::string_view REAL_STARTING_BALANCE_KEY = "starting_balance_real";

// The books' figure; nothing when no chain balance is stored or its text is
// not a finite number.
core::Result<std::optional<double>> real_starting_balance_from_books(Database& db);

enum class StartingBalanceMoment {
    before_a_buy,  // a real buy is about to be sent
    at_start,      // the agent starts: only a kept history of real trades needs one
};

// Writes the books' figure when no starting balance is stored, the figure is
// above 0 and no swap is under way; before a buy only when no real trade is
// stored, at start only when some are and none is held. True when written.
core::Result<bool> keep_real_starting_balance(Database& db, StartingBalanceMoment moment);

// Deletes the stored value, inside the caller's transaction when there is one.
core::Status forget_real_starting_balance(Database& db);

}  // namespace vexarin::database
