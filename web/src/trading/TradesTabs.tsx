import { Settings } from "lucide-react";
import { memo } from "react";
import { useTradingConfiguration } from "../components/useTradingConfiguration";
import type { TradesTab } from "./TradeRow";
import s from "./TradesTabs.module.css";

export type TradesTabsProps = {
  tab: TradesTab;
  onTab: (tab: TradesTab) => void;
  activeCount: number;
  closedCount: number;
  onOpenSettings: () => void;
};

// The tab buttons with their counts, the auto-trading switch and the settings button.
export const TradesTabs = memo(function TradesTabs({ tab, onTab, activeCount, closedCount, onOpenSettings }: TradesTabsProps) {
  const { isAutoTradingEnabled, toggleAutoTrading } = useTradingConfiguration();
  return (
    <div className={s.bar}>
      <div className={s.tabs} role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={tab === "open"}
          className={`${s.tab} ${tab === "open" ? `${s.active} active` : ""}`}
          onClick={() => onTab("open")}
        >
          Active <span className={s.count}>{activeCount}</span>
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === "closed"}
          className={`${s.tab} ${tab === "closed" ? `${s.active} active` : ""}`}
          onClick={() => onTab("closed")}
        >
          Closed <span className={s.count}>{closedCount}</span>
        </button>
      </div>
      <div className={s.controls}>
        <label className={s.switch}>
          <span className={s.switchLabel}>Auto Trading</span>
          <input
            id="auto-trading-toggle"
            type="checkbox"
            aria-label="Toggle auto trading"
            checked={isAutoTradingEnabled}
            // The hook logs a failure and reloads, so the switch shows the stored state again.
            onChange={() => void toggleAutoTrading().catch(() => {})}
          />
          <span className={`${s.slider} ${isAutoTradingEnabled ? s.on : ""}`} />
          <span className={`${s.state} ${isAutoTradingEnabled ? s.stateOn : ""}`}>{isAutoTradingEnabled ? "ON" : "OFF"}</span>
        </label>
        <button type="button" className={s.settingsButton} title="Trading Configuration" onClick={onOpenSettings}>
          <Settings size={24} color="#00ff88" />
        </button>
      </div>
    </div>
  );
});
