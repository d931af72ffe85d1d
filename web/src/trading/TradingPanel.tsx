import { DollarSign } from "lucide-react";
import { PageCard } from "../components/PageCard";
import { useMountState } from "../components/useMountState";
import { TradesDashboard } from "./TradesDashboard";

// The Trading view: the user's trades and the way to the trading settings.
export function TradingPanel() {
  const mounted = useMountState("trading");
  if (!mounted) return null;
  return (
    <PageCard
      title="Trading Panel"
      icon={<DollarSign size={24} color="#64b5f6" />}
      description="Execute trades and manage your trading configuration"
    >
      <TradesDashboard />
    </PageCard>
  );
}
