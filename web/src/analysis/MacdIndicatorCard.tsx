// The token's MACD: its line values, score, trade velocity and trend, once
// the token has traded often enough for the configured periods.

import { memo, useEffect, useState, type ReactNode } from "react";
import { useNativeEvent } from "../components/useNativeEvent";
import { invoke } from "../ipc";
import { cx } from "../radar/classNames";
import {
  DEFAULT_MINIMUM,
  divergenceWidth,
  isCalculating,
  level,
  macdFromUpdate,
  macdNumber,
  minimumTransactions,
  scoreText,
  signalClass,
  velocityText,
  type MacdValues,
} from "./macdValues";
import { numberOf } from "./tokenValues";
import { useTokenUpdates } from "./useTokenUpdates";
import s from "./MacdIndicatorCard.module.css";

export type MacdIndicatorCardProps = { selectedMint: string; tokenSymbol?: string };

const LOG = "[MacdIndicatorCard]";

function MacdCard({ selectedMint, tokenSymbol = "TOKEN" }: MacdIndicatorCardProps) {
  const [minimum, setMinimum] = useState(DEFAULT_MINIMUM);
  const [count, setCount] = useState(0);
  const [values, setValues] = useState<MacdValues>({});

  useEffect(() => {
    let active = true;
    invoke<unknown>("get_macd_config").then(
      (config) => {
        if (active) setMinimum(minimumTransactions(config));
      },
      (failure: unknown) => console.error(`${LOG} Failed to load MACD config:`, failure),
    );
    return () => {
      active = false;
    };
  }, []);
  useNativeEvent("macd-config-updated", (payload) => setMinimum(minimumTransactions(payload)));

  useEffect(() => {
    setCount(0);
    setValues({});
  }, [selectedMint]);

  useTokenUpdates(
    selectedMint,
    (records) => {
      // A frame's updates in order: the newest count and the newest MACD values stand.
      let transactions: number | undefined;
      let next: MacdValues | null = null;
      for (const record of records) {
        transactions = numberOf(record.transaction_count) ?? transactions;
        next = macdFromUpdate(record) ?? next;
      }
      if (transactions !== undefined) setCount(transactions);
      if (next) setValues(next);
    },
    { listenUnsubscribed: true, logTag: LOG },
  );

  let body: ReactNode;
  let badge: ReactNode = null;
  if (count < minimum) {
    body = (
      <div className={cx(s.state, "macd-insufficient")}>
        <span className={s.stateTitle}>Insufficient Data</span>
        <span className={s.stateDetail}>{`${count}/${minimum} transactions needed`}</span>
      </div>
    );
  } else if (isCalculating(values)) {
    body = (
      <div className={cx(s.state, "macd-calculating")}>
        <span className={s.spinner} aria-hidden="true" />
        <span>Calculating...</span>
      </div>
    );
  } else {
    const signal = signalClass(values.signal);
    const rising = (values.histogram ?? 0) >= 0;
    const scoreLevel = level(values.score);
    const velocityLevel = level(values.velocity);
    badge = <span className={cx(s.signal, s[signal], "macd-signal", signal)}>{values.signal ?? "Neutral"}</span>;
    body = (
      <>
        <div className={cx(s.values, "macd-values")}>
          <div className={cx(s.valueCard, "macd-value-card")}>
            <span className={s.valueLabel}>DIF</span>
            <span className={s.valueNumber}>{macdNumber(values.dif)}</span>
          </div>
          <div className={cx(s.valueCard, "macd-value-card")}>
            <span className={s.valueLabel}>DEA</span>
            <span className={s.valueNumber}>{macdNumber(values.dea)}</span>
          </div>
          <div className={cx(s.valueCard, "macd-value-card", rising ? cx(s.positive, "positive") : cx(s.negative, "negative"))}>
            <span className={s.valueLabel}>Histogram</span>
            <span className={s.valueNumber}>{macdNumber(values.histogram)}</span>
          </div>
        </div>
        <div className={cx(s.metrics, "macd-metrics")}>
          <div className={cx(s.metric, "macd-metric")}>
            <span className={s.valueLabel}>Score</span>
            <span className={cx(s[`level-${scoreLevel}`], `score-${scoreLevel}`)}>{scoreText(values.score)}</span>
          </div>
          <div className={cx(s.metric, "macd-metric")}>
            <span className={s.valueLabel}>Velocity</span>
            <span className={cx(s[`level-${velocityLevel}`], `velocity-${velocityLevel}`)}>{velocityText(values.velocity)}</span>
          </div>
        </div>
        <div className={cx(s.trend, "macd-trend")}>
          <div className={s.trendLine}>
            <span className={s.valueLabel}>Trend</span>
            <span className="macd-trend-direction">{(values.dif ?? 0) > (values.dea ?? 0) ? "Bullish" : "Bearish"}</span>
          </div>
          <div className={cx(s.bar, "divergence-bar")}>
            <div
              className={cx(s.fill, "divergence-fill")}
              style={{ width: `${divergenceWidth(values.histogram)}%`, background: rising ? "#10b981" : "#ef4444" }}
            />
          </div>
          <span className={cx(s.momentum, "macd-momentum")}>{rising ? "Strengthening" : "Weakening"}</span>
        </div>
        <div className={cx(s.footer, "macd-footer")}>
          <span className={cx(s.liveDot, "macd-live-dot")} aria-hidden="true" />
          <span>Live</span>
        </div>
      </>
    );
  }

  return (
    <div className={cx(s.card, "macd-indicator-card")} data-testid="macd-card">
      <div className={cx(s.header, "macd-header")}>
        <div className={s.heading}>
          <span className={cx(s.title, "macd-title")}>MACD</span>
          <span className={cx(s.symbol, "macd-symbol")}>
            <bdi>{tokenSymbol}</bdi>
          </span>
        </div>
        {badge}
      </div>
      {body}
    </div>
  );
}

// The view draws again with every radar frame of the token; the card follows
// its own updates and needs drawing only for another token or symbol.
export const MacdIndicatorCard = memo(MacdCard);
