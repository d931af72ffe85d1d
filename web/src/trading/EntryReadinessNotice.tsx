import { AlertTriangle } from "lucide-react";
import { memo, useEffect, useRef } from "react";
import { useTradingConfiguration } from "../components/useTradingConfiguration";
import { readinessNotice } from "./entryReadiness";
import s from "./EntryReadinessNotice.module.css";

export type EntryReadinessNoticeProps = {
  onOpenSettings: () => void;
  /** A change reads the configuration again (the settings dialog closed: a strategy switch there announces nothing). */
  reloadKey: number;
};

// Beside the auto-trading switch: says so when the active strategy can never
// buy with the stored data mode (the agent's answer), and what to change.
export const EntryReadinessNotice = memo(function EntryReadinessNotice({ onOpenSettings, reloadKey }: EntryReadinessNoticeProps) {
  const { config, loadConfiguration } = useTradingConfiguration();
  const shown = useRef(reloadKey);
  useEffect(() => {
    if (shown.current === reloadKey) return;
    shown.current = reloadKey;
    void loadConfiguration().catch(() => null);
  }, [reloadKey, loadConfiguration]);
  const notice = readinessNotice(config?.entry_readiness);
  if (!notice) return null;
  return (
    <div className={s.notice} role="status" data-testid="entry-readiness-notice">
      <AlertTriangle size={18} className={s.icon} aria-hidden="true" />
      <div className={s.text}>
        <strong>{notice.title}</strong> <span>{notice.steps}</span>
      </div>
      <button type="button" className={s.open} onClick={onOpenSettings}>
        Open Trading Configuration
      </button>
    </div>
  );
});
