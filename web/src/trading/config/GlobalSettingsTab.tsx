import { Settings, Shield, ShieldOff, Target } from "lucide-react";
import type { ReactNode } from "react";
import { NumberField, Segments, SwitchField } from "./fields";
import { TakeProfitEditor, type Update } from "./TakeProfitEditor";
import { decimalOr, integerOr, LIMITS, shownSpread, timeframeSecondsOf, TIMEFRAME_LIMITS, type GlobalTradingConfig } from "./workingCopy";
import s from "./TradingConfigModal.module.css";

export type GlobalSettingsTabProps = {
  config: GlobalTradingConfig;
  update: Update;
  busy: boolean;
  onSave: () => void;
  notification: ReactNode;
};

const AUTO_SELL_HINT = (
  <>
    🛡️ <b>ON</b> (<Shield size={12} />
    ): Auto-sell ENABLED on manual trades (respects SL/TP/Trailing). <b>OFF</b> (<ShieldOff size={12} />
    ): Manual close REQUIRED (auto-sell disabled). Shield button on trades allows per-trade override.
  </>
);

// The settings every strategy trades under: data processing, trade sizes and
// limits, risk management and the take-profit plan.
export function GlobalSettingsTab({ config, update, busy, onSave, notification }: GlobalSettingsTabProps) {
  const set = <K extends keyof GlobalTradingConfig>(key: K, value: GlobalTradingConfig[K]) =>
    update((c) => ({ ...c, [key]: value }));
  const live = config.timeframe_mode !== "timeframe";
  const seconds = config.timeframe_seconds;
  const autoSell = config.manual_trades_auto_sell_enabled ?? true;

  return (
    <div className={`${s.tab} global-settings-tab`}>
      <div className={s.tabHeading}>
        <h3>Global Trading Parameters</h3>
        <p>These settings apply to all trading strategies</p>
      </div>

      <section className={s.section}>
        <h4>Data Processing Mode</h4>
        <p className={s.sectionText}>
          Choose how the system processes transaction data for OHLCV, indicators (RSI, BOLL, MACD), and charts
        </p>
        <Segments
          value={config.timeframe_mode}
          options={[
            { value: "live", label: "Live Mode (tx by tx)" },
            { value: "timeframe", label: "Timeframe Mode (OHLCV)" },
          ]}
          onSelect={(mode) => set("timeframe_mode", mode)}
        />
        <p className={s.hint}>
          {live
            ? "📊 Live mode: Each transaction is processed individually. Charts show real-time tick data, indicators calculate on each transaction."
            : "📈 Timeframe mode: Transactions are aggregated into OHLCV candles. Charts show candlestick data, indicators calculate on candle close prices."}
        </p>
        {!live && (
          <NumberField
            id="timeframe_seconds"
            label="Timeframe Duration (seconds)"
            value={seconds}
            step={1}
            limits={TIMEFRAME_LIMITS}
            hint={`Each candle represents ${seconds} second${seconds === 1 ? "" : "s"} of trading activity. Common values: 1s (fast), 5s, 15s, 60s (1 min)`}
            onChange={(text) => set("timeframe_seconds", timeframeSecondsOf(text))}
          />
        )}
      </section>

      <section className={s.section}>
        <h4>
          <Settings size={16} /> Trading Parameters
        </h4>
        <div className={s.grid}>
          <NumberField
            id="buy_amount_sol"
            label="Buy Amount (SOL)"
            value={config.buy_amount_sol}
            step={0.01}
            limits={LIMITS.buy_amount_sol}
            hint="Amount of SOL to use per trade"
            onChange={(text) => set("buy_amount_sol", decimalOr(text, Number.NaN))}
          />
          <NumberField
            id="max_spread_percentage"
            label="Max Spread (%)"
            value={shownSpread(config.max_spread_percentage)}
            step={1}
            limits={LIMITS.max_spread_percentage}
            hint="Maximum allowed spread before blocking trade"
            onChange={(text) => set("max_spread_percentage", decimalOr(text, 10))}
          />
          <NumberField
            id="max_trades_per_token"
            label="Max Trades per Token"
            value={config.max_trades_per_token}
            step={1}
            limits={LIMITS.max_trades_per_token}
            hint="Maximum simultaneous trades per token"
            onChange={(text) => set("max_trades_per_token", integerOr(text, 1))}
          />
          <NumberField
            id="max_concurrent_trades"
            label="Max Concurrent Trades"
            value={config.max_concurrent_trades}
            step={1}
            limits={LIMITS.max_concurrent_trades}
            hint="Total maximum concurrent trades"
            onChange={(text) => set("max_concurrent_trades", integerOr(text, 1))}
          />
          <NumberField
            id="stop_loss_pct"
            label="Stop Loss (%)"
            value={config.stop_loss_pct}
            step={1}
            limits={LIMITS.stop_loss_pct}
            hint="Global stop loss percentage"
            onChange={(text) => set("stop_loss_pct", decimalOr(text, 0))}
          />
        </div>
        <SwitchField
          id="buy_once_only"
          label="Buy Once Only"
          checked={config.buy_once_only ?? false}
          hint="Never buy the same token twice (even after selling)"
          onChange={(on) => set("buy_once_only", on)}
        />
        <SwitchField
          id="manual_trades_auto_sell_enabled"
          label={
            <>
              {autoSell ? <Shield size={16} data-icon="shield" /> : <ShieldOff size={16} data-icon="shield-off" />} Manual
              Trades Auto-Sell (Default)
            </>
          }
          checked={autoSell}
          hint={AUTO_SELL_HINT}
          onChange={(on) => set("manual_trades_auto_sell_enabled", on)}
        />
      </section>

      <section className={s.section}>
        <h4>
          <Shield size={16} /> Risk Management
        </h4>
        <SwitchField
          id="trailing_stop_enabled"
          label="Trailing Stop Enabled"
          checked={config.trailing_stop_enabled}
          hint="Enable trailing stop loss protection"
          onChange={(on) => set("trailing_stop_enabled", on)}
        />
        {config.trailing_stop_enabled && (
          <div className={s.grid}>
            <NumberField
              id="min_profit_for_trailing"
              label="Activation Threshold (%)"
              value={config.min_profit_for_trailing}
              step={1}
              limits={LIMITS.min_profit_for_trailing}
              hint="Minimum profit % needed to activate trailing stop"
              onChange={(text) => set("min_profit_for_trailing", decimalOr(text, 0))}
            />
            <NumberField
              id="trailing_retrace_pct"
              label="Retrace Trigger (%)"
              value={config.trailing_retrace_pct}
              step={1}
              limits={LIMITS.trailing_retrace_pct}
              hint="Maximum % drop from peak before exit trigger"
              onChange={(text) => set("trailing_retrace_pct", decimalOr(text, 0))}
            />
            <NumberField
              id="min_trailing_protection"
              label="Minimum Protection (%)"
              value={config.min_trailing_protection}
              step={0.5}
              limits={LIMITS.min_trailing_protection}
              hint="Minimum profit % guaranteed when trailing stop activates"
              onChange={(text) => set("min_trailing_protection", decimalOr(text, 0))}
            />
          </div>
        )}
      </section>

      <section className={s.section}>
        <h4>
          <Target size={16} /> Take Profit Strategy
        </h4>
        <TakeProfitEditor config={config} update={update} />
      </section>

      <div className={s.actions}>
        {notification}
        <button type="button" className={`${s.save} save-global-settings`} disabled={busy} onClick={onSave}>
          {busy ? "Saving..." : "Save Global Settings"}
        </button>
      </div>
    </div>
  );
}
