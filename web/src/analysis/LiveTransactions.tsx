// The token's latest trades beside the chart: the stored ones at first, then
// each live trade in front while the view is in live mode.

import { memo, useEffect, useRef, useState } from "react";
import { errorText } from "../components/errorText";
import { invoke } from "../ipc";
import { cx } from "../radar/classNames";
import { isRecord, type TokenRecord } from "./tokenValues";
import { LIST_LIMIT, SHOWN_LIMIT, transactionTexts, withTransaction, type StoredTransaction } from "./transactions";
import { useThrottledCallback } from "./useThrottledCallback";
import { useTokenEvents } from "./useTokenUpdates";
import s from "./LiveTransactions.module.css";

export type LiveTransactionsProps = { selectedMint: string; isLiveMode: boolean };

const LOAD_FAILED = "Failed to load transactions";
// A busy token trades hundreds of times a second: its trades go in front in
// batches, the list drawn at most once per LIST_DRAW_MS.
export const LIST_DRAW_MS = 100;

// One entry, drawn again only when its record is another: a new trade in
// front leaves the entries behind it as they were.
const TransactionItem = memo(function TransactionItem({ transaction }: { transaction: StoredTransaction }) {
  const texts = transactionTexts(transaction);
  return (
    <li className={cx(s.item, s[texts.kind], "transaction-item", texts.kind)}>
      <span className={cx(s.dot, "transaction-dot")} aria-hidden="true" />
      <div className={s.main}>
        <div className={s.line}>
          <span className={cx(s.type, "transaction-type")}>{texts.type}</span>
          <span className={cx(s.price, "transaction-price")}>{texts.price}</span>
          <span className={cx(s.time, "transaction-time")}>{texts.time}</span>
        </div>
        <div className={cx(s.line, s.amounts)}>
          <span className="transaction-tokens">{texts.tokens}</span>
          <span className="transaction-sol">{texts.sol}</span>
        </div>
      </div>
    </li>
  );
});

function TransactionList({ selectedMint, isLiveMode }: LiveTransactionsProps) {
  const [transactions, setTransactions] = useState<StoredTransaction[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The live trades not drawn yet, oldest first.
  const waiting = useRef<TokenRecord[]>([]);

  useEffect(() => {
    waiting.current = [];
    if (!selectedMint) {
      setTransactions([]);
      setLoading(false);
      return;
    }
    let current = true;
    setTransactions([]);
    setLoading(true);
    setError(null);
    invoke<unknown>("get_recent_transactions_by_mint", { mint: selectedMint, limit: LIST_LIMIT }).then(
      (answer) => {
        if (!current) return;
        setTransactions(Array.isArray(answer) ? answer.filter(isRecord).slice(0, LIST_LIMIT) : []);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!current) return;
        console.error("Failed to load transactions:", failure);
        setError(errorText(failure));
        setTransactions([]);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [selectedMint]);

  // The trades not drawn yet go in front in the order they came.
  const drawWaiting = useThrottledCallback(() => {
    const trades = waiting.current;
    waiting.current = [];
    if (trades.length > 0) setTransactions((list) => trades.reduce<StoredTransaction[]>((next, trade) => withTransaction(next, trade), list));
  }, LIST_DRAW_MS);
  useTokenEvents(
    "transaction-update",
    selectedMint,
    (trades) => {
      waiting.current.push(...trades);
      drawWaiting();
    },
    isLiveMode,
  );

  return (
    <div className={cx(s.section, "live-transactions-section")} data-testid="live-transactions">
      <h3 className={cx(s.title, "live-transactions-title")}>Live Transactions</h3>
      {loading ? (
        <div className={cx(s.state, "transactions-loading")}>
          <span className={s.spinner} aria-hidden="true" />
          <span>Loading transactions...</span>
        </div>
      ) : error !== null ? (
        <div className={cx(s.state, s.failed, "transactions-error")}>
          <span>{LOAD_FAILED}</span>
          <span className={s.detail}>{error}</span>
        </div>
      ) : transactions.length === 0 ? (
        <div className={cx(s.state, "transactions-empty")}>
          <span>No transaction history</span>
          <span className={s.detail}>This token has no recorded transactions in the database</span>
        </div>
      ) : (
        <ul className={cx(s.list, "transactions-list")}>
          {transactions.slice(0, SHOWN_LIMIT).map((transaction, index) => (
            <TransactionItem
              key={typeof transaction.signature === "string" ? transaction.signature : `entry-${index}`}
              transaction={transaction}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

// The view draws again with every radar frame of the token; the list follows
// its own trades and needs drawing only for another token or mode.
export const LiveTransactions = memo(TransactionList);
