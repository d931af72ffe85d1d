import { ChevronLeft, ChevronRight } from "lucide-react";
import { PAGE_SIZE, pageItems, showingText } from "./tradeValues";
import s from "./TradesPagination.module.css";

export type TradesPaginationProps = {
  page: number;
  total: number;
  loading: boolean;
  onPage: (page: number) => void;
};

// The page bar of the closed trades.
export function TradesPagination({ page, total, loading, onPage }: TradesPaginationProps) {
  if (total <= 0) return null;
  const pages = Math.ceil(total / PAGE_SIZE);
  return (
    <div className={s.bar} data-testid="trades-pagination">
      <span className={s.showing}>{showingText(page, total)}</span>
      <div className={s.buttons}>
        <button type="button" className={s.arrow} aria-label="Previous page" disabled={page === 0 || loading} onClick={() => onPage(page - 1)}>
          <ChevronLeft size={16} />
        </button>
        {pageItems(page, pages).map((item) =>
          typeof item === "number" ? (
            <button
              key={item}
              type="button"
              className={`${s.page} ${item === page ? `${s.active} active` : ""}`}
              disabled={loading}
              onClick={() => onPage(item)}
            >
              {item + 1}
            </button>
          ) : (
            <span key={item} className={s.gap}>
              ...
            </span>
          ),
        )}
        <button
          type="button"
          className={s.arrow}
          aria-label="Next page"
          disabled={page >= pages - 1 || loading}
          onClick={() => onPage(page + 1)}
        >
          <ChevronRight size={16} />
        </button>
      </div>
    </div>
  );
}
