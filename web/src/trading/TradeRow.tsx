import { ChevronDown, ChevronRight, CircleX, Eye, Shield, ShieldOff, Target, Trash } from "lucide-react";
import { memo, useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { errorText } from "../components/errorText";
import { useNativeEvent } from "../components/useNativeEvent";
import { invoke } from "../ipc";
import { safeImage } from "../radar/rowValues";
import { useLiveNow } from "./liveClock";
import { openLiveCharts } from "./navigation";
import { TradeStepsRow } from "./TradeSteps";
import {
  currentPriceOf,
  durationText,
  formatSol,
  isLive,
  isNumber,
  macdColor,
  percentText,
  PLACEHOLDER_IMAGE,
  plusSign,
  priceText,
  realizedText,
  repricedTrade,
  scoreColor,
  scoreText,
  shownPnl,
  signClass,
  stepsOf,
  toMillis,
  withAliases,
  type TradeRecord,
} from "./tradeValues";
import { useLiveTokenScore } from "./useLiveTokenScore";
import s from "./TradesTable.module.css";

export type TradesTab = "open" | "closed";

export type TradeRowProps = {
  trade: TradeRecord;
  tab: TradesTab;
  /** The radar's live price of the trade's token, when it has one. */
  livePrice?: number;
  /** Called after the trade was deleted. */
  onDeleted: () => void;
};

function sameId(payload: unknown, id: unknown): payload is TradeRecord {
  return typeof payload === "object" && payload !== null && (payload as TradeRecord).id === id;
}

// A running command of a button: while it runs the button is disabled and a
// second click sends nothing.
function useSingleFlight() {
  const running = useRef(false);
  const alive = useRef(true);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const run = useCallback(async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  }, []);
  return [busy, run] as const;
}

function LiveDuration({ openDate }: { openDate: unknown }) {
  const now = useLiveNow();
  return <>{durationText(openDate, null, now)}</>;
}

function TokenImage({ url }: { url: string | undefined }) {
  const [failed, setFailed] = useState(false);
  const src = !failed && url && url !== PLACEHOLDER_IMAGE ? url : PLACEHOLDER_IMAGE;
  return (
    <img
      className={s.tokenImage}
      src={src}
      alt=""
      width={28}
      height={28}
      onError={() => setFailed(true)}
    />
  );
}

// One trade of the table. The row keeps its own copy of the trade, taken from
// the trade handed to it and then kept current by the trade's own events and,
// on the active tab, by the token's live price.
export const TradeRow = memo(function TradeRow({ trade, tab, livePrice, onDeleted }: TradeRowProps) {
  const [copy, setCopy] = useState<TradeRecord>(trade);
  const [expanded, setExpanded] = useState(false);
  const [closing, runClose] = useSingleFlight();
  const [deleting, runDelete] = useSingleFlight();
  const onActiveTab = tab === "open";
  const live = isLive(copy.status);

  // The live price re-prices the copy before it is drawn; a price that changes
  // nothing leaves the copy as it is, so this settles at once.
  if (onActiveTab) {
    const repriced = repricedTrade(copy, livePrice);
    if (repriced) setCopy(repriced);
  }

  useNativeEvent<unknown>(
    "trade-update",
    (payload) => {
      if (sameId(payload, copy.id)) setCopy(withAliases(payload));
    },
    live,
  );
  useNativeEvent<unknown>("closed-trade", (payload) => {
    if (sameId(payload, copy.id)) setCopy({ ...payload, status: "closed" });
  });

  const liveScore = useLiveTokenScore(copy.mint, onActiveTab && live);

  const image = safeImage(copy.token_image_url) ?? PLACEHOLDER_IMAGE;
  const label = copy.symbol || copy.name || "Unknown";
  const mint = typeof copy.mint === "string" ? copy.mint : "";
  const change = isNumber(copy.changePct) ? copy.changePct : 0;
  const max = isNumber(copy.maxChangePct) ? copy.maxChangePct : 0;
  const pnl = shownPnl(trade, copy);
  const steps = stepsOf(copy);
  const score = liveScore?.comprehensive_score || (isNumber(copy.comprehensive_score_at_buy) ? copy.comprehensive_score_at_buy : 0);
  const macd = liveScore?.macd_signal ?? (typeof copy.macd_signal_at_buy === "string" && copy.macd_signal_at_buy ? copy.macd_signal_at_buy : "Neutral");
  const columns = onActiveTab ? 11 : 9;

  const close = () =>
    void runClose(async () => {
      const current = isNumber(copy.currentPrice) ? copy.currentPrice : null;
      try {
        await invoke("close_trade_by_id", {
          id: String(copy.id),
          sellPrice: livePrice ?? current,
          sellPriceLegacy: null,
          timestamp: Date.now(),
        });
      } catch (error) {
        window.alert(`Failed to close trade: ${errorText(error) || "Unknown error"}`);
      }
    });

  const remove = () =>
    void runDelete(async () => {
      try {
        await invoke("delete_trade_by_id", { id: String(copy.id) });
      } catch (error) {
        window.alert(`Failed to delete trade: ${errorText(error) || "Unknown error"}`);
        return;
      }
      onDeleted();
    });

  const toggleAutoSell = async () => {
    const forbidden = !copy.autoSellForbidden;
    try {
      await invoke("toggle_auto_sell_forbidden", { tradeId: String(copy.id), forbidden });
      setCopy((current) => ({ ...current, autoSellForbidden: forbidden, auto_sell_forbidden: forbidden }));
    } catch (error) {
      console.error("Failed to toggle auto-sell:", error);
    }
  };

  const toggleSteps = (event: MouseEvent) => {
    event.stopPropagation();
    setExpanded((open) => !open);
  };

  return (
    <>
      <tr className={`${s.row} trade-row`} data-testid="trade-row" data-trade-id={copy.id} data-status={copy.status ?? ""}>
        <td>
          <div className={s.token}>
            <TokenImage key={image} url={image} />
            <div className={s.tokenText}>
              <div className={s.tokenLine}>
                <span className={s.symbol}>{label}</span>
                {copy.auto === true && <span className={`${s.badge} ${s.auto}`}>AUTO</span>}
                {copy.auto === false && <span className={`${s.badge} ${s.manual}`}>MANUAL</span>}
              </div>
              <span className={s.mint}>{mint.slice(0, 8)}...</span>
            </div>
          </div>
        </td>
        <td className={s.duration}>
          {onActiveTab && toMillis(copy.openDate) !== null && !copy.closeDate ? (
            <LiveDuration openDate={copy.openDate} />
          ) : (
            durationText(copy.openDate, copy.closeDate, Date.now())
          )}
        </td>
        <td>{formatSol(copy.amountSOL)} SOL</td>
        <td>{priceText(copy.buyPrice)}</td>
        <td>{priceText(currentPriceOf(copy))}</td>
        <td className={s[signClass(change)]}>{percentText(change)}</td>
        <td className={max > 0 ? s.pos : s.flat}>{percentText(max)}</td>
        <td>
          <div className={s[signClass(pnl)]}>
            {plusSign(pnl)}
            {formatSol(pnl)} SOL
          </div>
          {steps && steps.executed > 0 && (
            <div className={s.realized}>{`${realizedText(steps.realized)} realized`}</div>
          )}
          {steps && (
            <button
              type="button"
              className={s.stepsButton}
              title={`${steps.executed}/${steps.total} steps executed`}
              onClick={toggleSteps}
            >
              <Target size={12} />
              <span>{`${steps.executed}/${steps.total}`}</span>
              {expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            </button>
          )}
        </td>
        {onActiveTab && (
          <td style={{ color: scoreColor(score) }} className={s.score}>
            {scoreText(score)}
          </td>
        )}
        {onActiveTab && (
          <td style={{ color: macdColor(macd) }} className={s.macd}>
            {macd}
          </td>
        )}
        <td>
          <div className={s.actions}>
            <button
              type="button"
              className={s.actionButton}
              title="View live charts"
              onClick={() => openLiveCharts({ name: copy.name ?? undefined, symbol: copy.symbol ?? undefined, image, mint })}
            >
              <Eye size={15} />
            </button>
            {live && copy.auto === false && (
              <button
                type="button"
                className={`${s.actionButton} ${copy.autoSellForbidden ? s.autoSellOff : s.autoSellOn}`}
                title={
                  copy.autoSellForbidden
                    ? "Auto-sell DISABLED (manual close only) - Click to enable"
                    : "Auto-sell ENABLED (respects SL/TP) - Click to disable"
                }
                onClick={() => void toggleAutoSell()}
              >
                {copy.autoSellForbidden ? <ShieldOff size={15} /> : <Shield size={15} />}
              </button>
            )}
            {live && (
              <button type="button" className={`${s.actionButton} ${s.close}`} title="Close Trade" disabled={closing} onClick={close}>
                <CircleX size={15} />
              </button>
            )}
            {copy.status === "closed" && (
              <button type="button" className={`${s.actionButton} ${s.delete}`} title="Delete Trade" disabled={deleting} onClick={remove}>
                <Trash size={15} />
              </button>
            )}
          </div>
        </td>
      </tr>
      {expanded && steps && (
        <TradeStepsRow
          mode={String(copy.take_profit_mode)}
          summary={steps}
          changePct={change}
          onClosedTab={!onActiveTab}
          closed={copy.status === "closed"}
          pnl={pnl}
          colSpan={columns}
        />
      )}
    </>
  );
});
