import { memo } from "react";
import { BalanceAnalytics } from "../analytics/BalanceAnalytics";
import s from "./TradesDashboard.module.css";

// The balance and trading panel above the trade lists.
export const BalanceSection = memo(function BalanceSection() {
  return (
    <section className={s.balance}>
      <BalanceAnalytics compact />
    </section>
  );
});
