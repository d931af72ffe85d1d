import { Target } from "lucide-react";
import { PageCard } from "../components/PageCard";
import { ManualBacktest } from "./ManualBacktest";

// The back-testing page.
export function BacktestingDashboard() {
  return (
    <PageCard
      title="Manual Backtesting"
      icon={<Target size={20} color="#64b5f6" />}
      description="Test strategy parameters and analyze historical performance"
    >
      <ManualBacktest />
    </PageCard>
  );
}
