// The "Tokens Radar" view: tells the agent the radar is on screen, asks it
// for the radar half a second after the first full display, and shows the
// live token list.

import { useCallback, useEffect, useRef } from "react";
import { useMountState } from "../components/useMountState";
import { cx } from "./classNames";
import { TokensRadarList } from "./TokensRadarList";
import { useRadarStore } from "./TokensProvider";
import s from "./Dashboard.module.css";

export type DashboardProps = {
  isActive: boolean;
  activeView: string;
  onTokenSelect: (mint: string) => void;
  onViewChange: (view: string) => void;
};

const INITIALIZE_DELAY_MS = 500;

export function Dashboard({ isActive, activeView, onTokenSelect }: DashboardProps) {
  const { bridge } = useRadarStore();
  const mounted = useMountState("dashboard");

  useEffect(() => {
    bridge.invoke("set_dashboard_active_state", { active: isActive }).catch((error: unknown) => {
      console.warn("Failed to set dashboard active state:", error);
    });
  }, [bridge, isActive]);

  useEffect(() => {
    if (!mounted) return;
    const timer = setTimeout(() => {
      bridge.invoke("initialize_radar").catch((error: unknown) => {
        console.warn("Failed to initialize radar:", error);
      });
    }, INITIALIZE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [bridge, mounted]);

  useEffect(() => {
    const onSelect = (event: Event) => {
      const mint = (event as CustomEvent<{ mint?: unknown }>).detail?.mint;
      if (activeView === "dashboard" && typeof mint === "string" && mint !== "") onTokenSelect(mint);
    };
    window.addEventListener("vexarin:token:select", onSelect);
    return () => window.removeEventListener("vexarin:token:select", onSelect);
  }, [activeView, onTokenSelect]);

  // Rows keep one select action for their whole life, so a new callback from
  // the frame does not redraw every row.
  const selectAction = useRef(onTokenSelect);
  selectAction.current = onTokenSelect;
  const select = useCallback((mint: string) => selectAction.current(mint), []);

  if (!mounted) return <div className={cx(s.loading, "dashboard-loading")}>Loading...</div>;
  return (
    <div className={cx(s.content, "dashboard-content")}>
      <TokensRadarList bridge={bridge} onTokenSelect={select} />
    </div>
  );
}
