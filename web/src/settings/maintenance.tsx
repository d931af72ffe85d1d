import type { ReactNode } from "react";
import { invoke } from "../ipc";
import s from "./Settings.module.css";

// What "Clean Old Data" removes: tokens thinner or older than these.
export const CLEAN_OLD_DATA_ARGS = { maxRetentionHours: 168, maxTokens: 1000, minTransactions: 5, minAgeHours: 24 } as const;

type CleanAnswer = { removed_tokens?: number; removed_transactions?: number } | null;

// One destructive action of the "Database Management" section: its button,
// the dialog that asks first, the command, and the texts of its outcome.
export type MaintenanceAction = {
  id: "clean" | "clearTrades" | "clearAll";
  label: string;
  description: string;
  title: string;
  confirmText: string;
  type: "warning" | "danger";
  content: ReactNode;
  /** Runs the command; resolves with the success message. */
  run: () => Promise<string>;
  errorPrefix: string;
};

export const MAINTENANCE_ACTIONS: readonly MaintenanceAction[] = [
  {
    id: "clean",
    label: "Clean Old Data",
    description: "Remove inactive/low-score tokens",
    title: "Clean Old Data",
    confirmText: "Clean Data",
    type: "warning",
    content: (
      <div>
        <p>This action will remove tokens that meet the following criteria:</p>
        <ul>
          <li>
            Less than <strong>5 transactions</strong>
          </li>
          <li>
            Older than <strong>7 days</strong>
          </li>
          <li>Low activity/score tokens</li>
        </ul>
        <p>This will help optimize database performance by removing inactive tokens.</p>
        <p>
          <strong>Note:</strong> This action cannot be undone.
        </p>
      </div>
    ),
    run: async () => {
      const limits = CLEAN_OLD_DATA_ARGS;
      const answer = await invoke<CleanAnswer>("clean_old_data", {
        maxRetentionHours: limits.maxRetentionHours,
        maxTokens: limits.maxTokens,
        minTransactions: limits.minTransactions,
        minAgeHours: limits.minAgeHours,
      });
      return `Cleaned old data: ${answer?.removed_tokens ?? 0} tokens, ${answer?.removed_transactions ?? 0} transactions`;
    },
    errorPrefix: "Failed to clean old data: ",
  },
  {
    id: "clearTrades",
    label: "Clear All Trades",
    description: "Delete all trades (open & closed)",
    title: "Clear All Trades",
    confirmText: "Delete All Trades",
    type: "warning",
    content: (
      <div>
        <p>
          This action will <strong className={s.warnText}>permanently delete ALL trades</strong> from your database:
        </p>
        <ul>
          <li>
            <strong>All open trades</strong> (active positions)
          </li>
          <li>
            <strong>All closed trades</strong> (trading history)
          </li>
          <li>All trade statistics</li>
          <li>All profit/loss records</li>
        </ul>
        <p>
          <strong>Note:</strong> Token data and metadata will be preserved.
        </p>
        <p>
          <strong className={s.warnText}>This action cannot be undone!</strong>
        </p>
      </div>
    ),
    run: async () => {
      await invoke("clear_trades");
      return "All trades cleared successfully (open & closed)";
    },
    errorPrefix: "Failed to clear trades: ",
  },
  {
    id: "clearAll",
    label: "Clear All Data",
    description: "Delete all database content",
    title: "Clear All Data",
    confirmText: "Delete Everything",
    type: "danger",
    content: (
      <div>
        <p>
          <strong className={s.dangerText}>⚠️ DESTRUCTIVE ACTION WARNING ⚠️</strong>
        </p>
        <p>
          This will <strong className={s.dangerText}>permanently delete ALL data</strong> from your database, including:
        </p>
        <ul>
          <li>
            <strong>All token data and metadata</strong>
          </li>
          <li>
            <strong>All transaction history</strong>
          </li>
          <li>
            <strong>All trades (open and closed)</strong>
          </li>
          <li>
            <strong>All analysis data</strong>
          </li>
          <li>
            <strong>All application settings</strong>
          </li>
        </ul>
        <p>
          <strong className={s.dangerText}>This action is completely irreversible!</strong>
        </p>
        <p>You will lose all your historical data and will need to start fresh.</p>
      </div>
    ),
    run: async () => {
      await invoke("clear_all_database_data");
      return "All database data cleared successfully";
    },
    errorPrefix: "Failed to clear database data: ",
  },
];
