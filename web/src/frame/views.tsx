import { Activity, Brain, ChartColumn, DollarSign, Radar, Settings, Target, type LucideIcon } from "lucide-react";

export type ViewId = "dashboard" | "analysis" | "analytics" | "ai" | "trading" | "settings" | "backtesting";

export type SidebarItem = { id: ViewId; text: string; tooltip: string; Icon: LucideIcon };

// The sidebar's items, in their order.
export const SIDEBAR_ITEMS: readonly SidebarItem[] = [
  { id: "dashboard", text: "Tokens Radar", tooltip: "Real-time token discovery and tracking", Icon: Radar },
  { id: "analysis", text: "Live Charts", tooltip: "Real-time token analysis and live charts", Icon: Activity },
  { id: "analytics", text: "Analytics", tooltip: "Trading performance analysis and insights", Icon: ChartColumn },
  { id: "ai", text: "AI Advisor", tooltip: "AI-powered trading analysis and recommendations", Icon: Brain },
  { id: "trading", text: "Trading", tooltip: "Execute trades and manage positions", Icon: DollarSign },
  { id: "settings", text: "Settings", tooltip: "Configure application preferences", Icon: Settings },
  { id: "backtesting", text: "Backtesting", tooltip: "Test strategy parameters on the stored history", Icon: Target },
];

// Titles of the main area's pages.
export const VIEW_TITLES: Record<ViewId, string> = {
  dashboard: "Tokens Radar",
  analysis: "Live Charts",
  analytics: "Analytics",
  ai: "AI Advisor",
  trading: "Trading",
  settings: "Settings",
  backtesting: "Manual Backtesting",
};

export function isViewId(value: unknown): value is ViewId {
  return typeof value === "string" && Object.hasOwn(VIEW_TITLES, value);
}

// Token data handed to the Live Charts view by a navigation request.
export type HandedTokenData = { name?: string; symbol?: string; image?: string; mint?: string };
