import { Activity, Database } from "lucide-react";
import { formatCount } from "../radar/format";
import { LiveDataCard } from "./LiveDataCard";
import s from "./Sidebar.module.css";
import { SIDEBAR_ITEMS, type ViewId } from "./views";

// The product logo, as the asset server serves it.
export const LOGO_PATH = "/logo_transparent_200_white_border.png";

export type SidebarProps = {
  activeView: ViewId;
  onViewChange: (view: ViewId) => void;
  initialized: boolean;
  dbTokens?: number | null;
  dbTransactions?: number | null;
};

export function Sidebar({ activeView, onViewChange, initialized, dbTokens, dbTransactions }: SidebarProps) {
  return (
    <aside className={`${s.sidebar} sidebar`}>
      <div className={s.header}>
        <img className={s.logo} src={LOGO_PATH} alt="Vexarin Logo" />
      </div>
      <nav className={s.nav}>
        {SIDEBAR_ITEMS.map(({ id, text, tooltip, Icon }) => (
          <button
            key={id}
            type="button"
            className={`${s.item} nav-item ${id === activeView ? `${s.active} active` : ""}`}
            title={tooltip}
            aria-label={tooltip}
            onClick={() => onViewChange(id)}
          >
            <Icon className={s.icon} size={22} strokeWidth={1.5} aria-hidden />
            <span>{text}</span>
          </button>
        ))}
      </nav>
      <div className={s.footer}>
        {initialized && <LiveDataCard />}
        <div className={s.card} title="Unique tokens tracked">
          <Database size={12} aria-hidden />
          <span data-testid="sidebar-token-count">{formatCount(dbTokens)}</span>
        </div>
        <div className={s.card} title="Total transactions processed">
          <Activity size={12} aria-hidden />
          <span data-testid="sidebar-transaction-count">{formatCount(dbTransactions)}</span>
        </div>
      </div>
    </aside>
  );
}
