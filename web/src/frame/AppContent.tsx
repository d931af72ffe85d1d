import { useCallback, useEffect, useState, type ReactNode } from "react";
import { AIAdvisor } from "../ai/AIAdvisor";
import { Analysis } from "../analysis/Analysis";
import { Analytics } from "../analytics/Analytics";
import { BacktestingDashboard } from "../backtesting/BacktestingDashboard";
import { PageCard } from "../components/PageCard";
import { Dashboard } from "../radar/Dashboard";
import { Settings } from "../settings/Settings";
import { TradingPanel } from "../trading/TradingPanel";
import s from "./AppContent.module.css";
import { Sidebar } from "./Sidebar";
import { isKnownSection, useSectionScroll } from "./useSectionScroll";
import { isViewId, VIEW_TITLES, type HandedTokenData, type ViewId } from "./views";

export const NAVIGATION_REQUEST = "vexarin:navigation:request";

type NavigationDetail = { view?: unknown; mint?: unknown; section?: unknown; tokenData?: HandedTokenData | null } | null;

export type FrameState = {
  activeView: ViewId;
  setActiveView: (view: ViewId) => void;
  selectedMint: string;
  setSelectedMint: (mint: string) => void;
};

export type AppContentProps = FrameState & {
  initialized: boolean;
  dbTokens?: number | null;
  dbTransactions?: number | null;
};

export type FrameActions = {
  activeView: ViewId;
  selectedMint: string;
  tokenData: HandedTokenData | null;
  changeView: (view: ViewId) => void;
  selectToken: (mint: string) => void;
  backToRadar: () => void;
};

// The page of the active view; views whose pages are not built show that instead.
function pageOf(frame: FrameActions): ReactNode | undefined {
  switch (frame.activeView) {
    case "dashboard":
      return (
        <Dashboard
          isActive
          activeView={frame.activeView}
          onTokenSelect={frame.selectToken}
          onViewChange={(view) => isViewId(view) && frame.changeView(view)}
        />
      );
    case "analysis":
      return <Analysis selectedMint={frame.selectedMint} tradeTokenData={frame.tokenData} onBack={frame.backToRadar} />;
    case "analytics":
      return <Analytics />;
    case "ai":
      return <AIAdvisor />;
    case "trading":
      return <TradingPanel />;
    case "settings":
      return <Settings />;
    case "backtesting":
      return <BacktestingDashboard />;
    default:
      return undefined;
  }
}

// The working interface: the sidebar and one view at a time in the main area.
export function AppContent({ activeView, setActiveView, selectedMint, setSelectedMint, initialized, dbTokens, dbTransactions }: AppContentProps) {
  const [tokenData, setTokenData] = useState<HandedTokenData | null>(null);

  const changeView = useCallback(
    (view: ViewId) => {
      if (activeView === "analysis" && view !== "analysis") {
        setSelectedMint("");
        setTokenData(null);
      }
      setActiveView(view);
    },
    [activeView, setActiveView, setSelectedMint],
  );

  const selectToken = useCallback(
    (mint: string) => {
      setSelectedMint(mint);
      setActiveView("analysis");
    },
    [setActiveView, setSelectedMint],
  );

  const scrollToSection = useSectionScroll();

  // Requests from the views: a token's Live Charts or Trading view, or the
  // Settings page, at one of its sections when one is named.
  useEffect(() => {
    const onRequest = (event: Event) => {
      const detail = (event as CustomEvent<NavigationDetail>).detail;
      if (detail?.view === "settings") {
        changeView("settings");
        if (isKnownSection(detail.section)) scrollToSection(detail.section);
        return;
      }
      const mint = detail?.mint;
      if (typeof mint !== "string" || mint === "") return;
      if (detail?.view === "analysis") {
        setActiveView("analysis");
        setSelectedMint(mint);
        setTokenData(detail.tokenData ?? null);
      } else if (detail?.view === "trading") {
        setActiveView("trading");
        setSelectedMint(mint);
        setTokenData(null);
      }
    };
    window.addEventListener(NAVIGATION_REQUEST, onRequest);
    return () => window.removeEventListener(NAVIGATION_REQUEST, onRequest);
  }, [changeView, scrollToSection, setActiveView, setSelectedMint]);

  const backToRadar = useCallback(() => changeView("dashboard"), [changeView]);

  const frame: FrameActions = { activeView, selectedMint, tokenData, changeView, selectToken, backToRadar };
  const page = pageOf(frame);

  return (
    <div className={`${s.app} app`}>
      <Sidebar
        activeView={activeView}
        onViewChange={changeView}
        initialized={initialized}
        dbTokens={dbTokens}
        dbTransactions={dbTransactions}
      />
      <main className={`${s.main} main-content`}>
        <div className={s.view}>
          {page ?? (
            <PageCard title={VIEW_TITLES[activeView]}>
              <p className={s.notYet}>This view is not available yet.</p>
            </PageCard>
          )}
        </div>
      </main>
    </div>
  );
}
