import { ChartColumn } from "lucide-react";
import { PageCard } from "../components/PageCard";
import { AnalyticsDashboard } from "./AnalyticsDashboard";
import { BalanceAnalytics } from "./BalanceAnalytics";

// The Analytics view: the balance panel above the statistics dashboard.
export function Analytics() {
  return (
    <PageCard
      title="Trading Analytics"
      icon={<ChartColumn size={24} color="#64b5f6" />}
      description="Comprehensive trading performance analysis and AI-powered insights"
    >
      <BalanceAnalytics />
      <AnalyticsDashboard />
    </PageCard>
  );
}
