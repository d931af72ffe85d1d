import { Shield, TrendingUp } from "lucide-react";
import type { ReactNode } from "react";
import type { FeeInfo } from "../../analytics/usePlatformFeeInfo";
import { Segments, SwitchField } from "./fields";
import { VexarinFeeDisplay } from "./VexarinFeeDisplay";
import type { GlobalTradingConfig } from "./workingCopy";
import s from "./TradingConfigModal.module.css";

export type TradingMode = "simulation" | "real";

export type TradingModeTabProps = {
  config: GlobalTradingConfig;
  busy: boolean;
  modeError: string | null;
  /** The inline notice, when it is shown. */
  notice: ReactNode;
  fee: { feeInfo: FeeInfo | null; loading: boolean; error: string | null };
  onSelectMode: (mode: TradingMode) => void;
  onToggleTrading: (enabled: boolean) => void;
  onSave: () => void;
  notification: ReactNode;
};

// Simulation or real money, and the master switch of all trading.
export function TradingModeTab({
  config,
  busy,
  modeError,
  notice,
  fee,
  onSelectMode,
  onToggleTrading,
  onSave,
  notification,
}: TradingModeTabProps) {
  const real = config.trading_mode === "real";
  return (
    <div className={`${s.tab} trading-mode-tab`}>
      <div className={s.tabHeading}>
        <h3>Trading Mode &amp; Execution</h3>
        <p>Configure trading mode and execution method</p>
      </div>

      <section className={s.section}>
        <h4>Trading Mode</h4>
        <Segments<TradingMode>
          value={config.trading_mode}
          options={[
            {
              value: "simulation",
              testId: "mode-simulation",
              label: (
                <>
                  <Shield size={16} /> Simulation
                </>
              ),
            },
            {
              value: "real",
              testId: "mode-real",
              label: (
                <>
                  <TrendingUp size={16} /> Real Trading
                </>
              ),
            },
          ]}
          onSelect={onSelectMode}
        />
        <p className={`${s.hint} ${modeError ? s.errorText : ""} mode-hint`} data-testid="mode-hint">
          {modeError
            ? `❌ ${modeError}`
            : real
              ? "⚠️ Real money trading - be careful!"
              : "Safe mode - no real trades executed"}
        </p>
        {notice}
        {real && <VexarinFeeDisplay feeInfo={fee.feeInfo} loading={fee.loading} error={fee.error} />}
      </section>

      <section className={s.section}>
        <SwitchField
          id="trading_enabled"
          label="Trading Enabled"
          checked={config.trading_enabled}
          disabled={busy}
          hint="Master switch for all trading activity (saved automatically)"
          onChange={onToggleTrading}
        />
      </section>

      <div className={s.actions}>
        {notification}
        <button type="button" className={`${s.save} save-trading-settings`} disabled={busy} onClick={onSave}>
          {busy ? "Saving..." : "Save Trading Settings"}
        </button>
      </div>
    </div>
  );
}
