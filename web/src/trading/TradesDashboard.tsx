import { useCallback, useEffect, useState } from "react";
import { useRadarStore } from "../radar/TokensProvider";
import { BalanceSection } from "./BalanceSection";
import { EntryReadinessNotice } from "./EntryReadinessNotice";
import { TradingConfigModal } from "./configModal";
import type { TradesTab } from "./TradeRow";
import { TradesPagination } from "./TradesPagination";
import { TradesTable } from "./TradesTable";
import { TradesTabs } from "./TradesTabs";
import { useTradeLists } from "./useTradeLists";
import s from "./TradesDashboard.module.css";

// The Trading view's content: the balance panel, the tabs of open and closed
// trades, the notice when the active strategy cannot buy, the table of the chosen tab, the closed list's page bar, and the
// settings dialog while it is open.
export function TradesDashboard() {
  const lists = useTradeLists();
  // The rows follow the radar's live prices; the view keeps the radar listening.
  const store = useRadarStore();
  useEffect(() => store.observe(), [store]);
  const [tab, setTab] = useState<TradesTab>("open");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsClosed, setSettingsClosed] = useState(0);
  const { loadView, loadPage } = lists;
  const reload = useCallback(() => void loadView(), [loadView]);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => {
    setSettingsOpen(false);
    setSettingsClosed((n) => n + 1);
  }, []);

  if (lists.loading) return <div className={s.loading}>Loading trades...</div>;

  return (
    <div className={s.dashboard} data-testid="trades-dashboard">
      <BalanceSection />
      <TradesTabs
        tab={tab}
        onTab={setTab}
        activeCount={lists.active.length}
        closedCount={lists.closedCount}
        onOpenSettings={openSettings}
      />
      <EntryReadinessNotice reloadKey={settingsClosed} onOpenSettings={openSettings} />
      <TradesTable
        tab={tab}
        trades={tab === "open" ? lists.active : lists.closedPage}
        pageLoading={lists.pageLoading}
        onDeleted={reload}
      />
      {tab === "closed" && lists.closedCount > 0 && (
        <TradesPagination page={lists.page} total={lists.closedCount} loading={lists.pageLoading} onPage={(p) => void loadPage(p)} />
      )}
      {settingsOpen && <TradingConfigModal open onClose={closeSettings} />}
    </div>
  );
}
