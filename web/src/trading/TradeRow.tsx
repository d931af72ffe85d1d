import { Fragment, memo, useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { announceConfirmingClose, shortSignature } from "../components/buyToast";
import { errorText } from "../components/errorText";
import { invoke } from "../ipc";
import { safeImage } from "../radar/rowValues";
import { useLiveNow } from "./liveClock";
import { openLiveCharts } from "./navigation";
import { useTradeEvent } from "./rowEvents";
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
import icons from "./RowIcons.module.css";
import s from "./TradesTable.module.css";

export type TradesTab = "open" | "closed";

export type TradeRowProps = {
  trade: TradeRecord;
  tab: TradesTab;
  /** The radar's live price of the trade's token, when it has one. */
  livePrice?: number;
  /** The radar's live score and MACD signal of the token, when it has them. */
  liveScore?: number | null;
  liveMacd?: string | null;
  /** Called after the trade was deleted. */
  onDeleted: () => void;
};

// The row's icons, made once: a row re-drawn for a new price leaves them as they are.
const EYE = <span className={`${icons.icon} ${icons.eye}`} />;
const SHIELD = <span className={`${icons.icon} ${icons.shield}`} />;
const SHIELD_OFF = <span className={`${icons.icon} ${icons.shieldOff}`} />;
const CLOSE = <span className={`${icons.icon} ${icons.circleX}`} />;
const TRASH = <span className={`${icons.icon} ${icons.trash}`} />;
const TARGET = <span className={`${icons.icon} ${icons.small} ${icons.target}`} />;
const CHEVRON_DOWN = <span className={`${icons.icon} ${icons.small} ${icons.chevronDown}`} />;
const CHEVRON_RIGHT = <span className={`${icons.icon} ${icons.small} ${icons.chevronRight}`} />;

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

// A signal such as "strong_bullish", free to break after its underscores (a
// narrow column shows it on two lines) and nowhere else.
function withBreaksAfterUnderscores(text: string) {
  const parts = text.split("_");
  return parts.map((part, i) => (
    <Fragment key={i}>
      {i > 0 && <wbr />}
      {i < parts.length - 1 ? `${part}_` : part}
    </Fragment>
  ));
}

type SaleBlocked = { reason: string; detail: string };

const textOf = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

// Why the trade's sale cannot go, when the agent says so: its plain words
// (what failed, what to do) and its technical text, shown on hover.
function saleBlockedOf(trade: TradeRecord): SaleBlocked | null {
  const reason = textOf(trade.saleBlocked);
  return reason === null ? null : { reason, detail: textOf(trade.saleBlockedDetail) ?? reason };
}

type SaleConfirming = { signature: string | null; closing: boolean };

// A sale of the trade being confirmed on chain, and whether the user's close
// waits for it, while the agent says so.
function saleConfirmingOf(trade: TradeRecord): SaleConfirming | null {
  const signature = textOf(trade.saleConfirming);
  const closing = trade.closeWaiting === true;
  return signature === null && !closing ? null : { signature, closing };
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
      width={24}
      height={24}
      onError={() => setFailed(true)}
    />
  );
}

type TokenCellProps = { image: string; label: string; auto: unknown; mint: string };

// The token cell changes only with the token, not with its price.
const TokenCell = memo(function TokenCell({ image, label, auto, mint }: TokenCellProps) {
  return (
    <div role="cell">
      <div className={s.token}>
        <TokenImage key={image} url={image} />
        <div className={s.tokenText}>
          <div className={s.tokenLine}>
            <span className={s.symbol}>
              <bdi>{label}</bdi>
            </span>
            {auto === true && <span className={`${s.badge} ${s.auto}`}>AUTO</span>}
            {auto === false && <span className={`${s.badge} ${s.manual}`}>MANUAL</span>}
          </div>
          <span className={s.mint}>{mint.slice(0, 8)}...</span>
        </div>
      </div>
    </div>
  );
});

type SaleBlockedRowProps = SaleBlocked & { colSpan: number };

// Why the trade's sale cannot go, on a line of its own under the trade's row
// and across its columns: the whole reason, a few hundred characters, never
// fits the row's fixed height beside the token, and only such a trade has the
// line, so every other row keeps that height. The technical text is its title.
const SaleBlockedRow = memo(function SaleBlockedRow({ reason, detail, colSpan }: SaleBlockedRowProps) {
  return (
    <div role="row" className={s.saleBlockedRow} data-testid="sale-blocked-row">
      <div role="cell" aria-colspan={colSpan} className={s.saleBlockedCell}>
        <div className={s.saleBlocked} role="status" title={detail} data-testid="sale-blocked">
          {`⚠ Cannot sell: ${reason}`}
        </div>
      </div>
    </div>
  );
});

type SaleConfirmingRowProps = SaleConfirming & { colSpan: number };

// A sale of the trade being confirmed on chain, on a line of its own under
// the row for as long as it lasts (the sale named once, shortened; its whole
// signature is the title), and the close waiting for it.
const SaleConfirmingRow = memo(function SaleConfirmingRow({ signature, closing, colSpan }: SaleConfirmingRowProps) {
  const sale = signature === null ? "A sale" : `Sale ${shortSignature(signature)}`;
  const text = signature === null ? "⏳ Closing once the chain tells of its earlier sale" : `⏳ ${sale} being confirmed on chain`;
  return (
    <div role="row" className={s.saleBlockedRow} data-testid="sale-confirming-row">
      <div role="cell" aria-colspan={colSpan} className={s.saleBlockedCell}>
        <div className={s.saleConfirming} role="status" title={signature ?? undefined} data-testid="sale-confirming">
          {signature !== null && closing ? `${text}: closing once the chain tells` : text}
        </div>
      </div>
    </div>
  );
});

type ActionsCellProps = {
  live: boolean;
  closed: boolean;
  manual: boolean;
  autoSellForbidden: boolean;
  closing: boolean;
  deleting: boolean;
  onView: () => void;
  onToggleAutoSell: () => void;
  onClose: () => void;
  onDelete: () => void;
};

// The buttons change only with the trade's state, not with its price.
const ActionsCell = memo(function ActionsCell(props: ActionsCellProps) {
  const { live, closed, manual, autoSellForbidden, closing, deleting } = props;
  return (
    <div role="cell">
      <div className={s.actions}>
        <button type="button" className={s.actionButton} title="View live charts" onClick={props.onView}>
          {EYE}
        </button>
        {live && manual && (
          <button
            type="button"
            className={`${s.actionButton} ${autoSellForbidden ? s.autoSellOff : s.autoSellOn}`}
            title={
              autoSellForbidden
                ? "Auto-sell DISABLED (manual close only) - Click to enable"
                : "Auto-sell ENABLED (respects SL/TP) - Click to disable"
            }
            onClick={props.onToggleAutoSell}
          >
            {autoSellForbidden ? SHIELD_OFF : SHIELD}
          </button>
        )}
        {live && (
          <button type="button" className={`${s.actionButton} ${s.close}`} title="Close Trade" disabled={closing} onClick={props.onClose}>
            {CLOSE}
          </button>
        )}
        {closed && (
          <button type="button" className={`${s.actionButton} ${s.delete}`} title="Delete Trade" disabled={deleting} onClick={props.onDelete}>
            {TRASH}
          </button>
        )}
      </div>
    </div>
  );
});

// One trade of the table. The row keeps its own copy of the trade, taken from
// the trade handed to it and then kept current by the trade's own events and,
// on the active tab, by the token's live price.
export const TradeRow = memo(function TradeRow({ trade, tab, livePrice, liveScore, liveMacd, onDeleted }: TradeRowProps) {
  const [copy, setCopy] = useState<TradeRecord>(trade);
  const [expanded, setExpanded] = useState(false);
  const [closing, runClose] = useSingleFlight();
  const [deleting, runDelete] = useSingleFlight();
  const onActiveTab = tab === "open";
  const live = isLive(copy.status);
  const blocked = live ? saleBlockedOf(copy) : null;
  const confirming = live ? saleConfirmingOf(copy) : null;

  // The live price re-prices the copy before it is drawn; a price that changes
  // nothing leaves the copy as it is, so this settles at once.
  if (onActiveTab) {
    const repriced = repricedTrade(copy, livePrice);
    if (repriced) setCopy(repriced);
  }

  const id = typeof copy.id === "string" ? copy.id : undefined;
  // An update brings the trade's live figures; what it leaves out (the
  // figures at buy, say) stays as the list gave it.
  useTradeEvent("trade-update", id, (payload) => setCopy((old) => ({ ...old, ...withAliases(payload) })), live);
  useTradeEvent("closed-trade", id, (payload) => setCopy({ ...payload, status: "closed" }));

  const liveValues = liveScore != null || liveMacd != null ? { comprehensive_score: liveScore, macd_signal: liveMacd } : null;
  const tokenScore = useLiveTokenScore(copy.mint, onActiveTab && live, liveValues);

  const image = safeImage(copy.token_image_url) ?? PLACEHOLDER_IMAGE;
  const label = copy.symbol || copy.name || "Unknown";
  const mint = typeof copy.mint === "string" ? copy.mint : "";
  const change = isNumber(copy.changePct) ? copy.changePct : 0;
  const max = isNumber(copy.maxChangePct) ? copy.maxChangePct : 0;
  const pnl = shownPnl(trade, copy);
  const steps = stepsOf(copy);
  const score = tokenScore?.comprehensive_score || (isNumber(copy.comprehensive_score_at_buy) ? copy.comprehensive_score_at_buy : 0);
  const macd =
    tokenScore?.macd_signal ?? (typeof copy.macd_signal_at_buy === "string" && copy.macd_signal_at_buy ? copy.macd_signal_at_buy : "Neutral");
  const columns = onActiveTab ? 11 : 9;

  // The buttons' handlers stay the same functions while the row re-draws for
  // new prices; they read the row's latest state when clicked.
  const latest = useRef({ copy, livePrice, image, onDeleted });
  latest.current = { copy, livePrice, image, onDeleted };

  const view = useCallback(() => {
    const { copy: c, image: shown } = latest.current;
    openLiveCharts({ name: c.name ?? undefined, symbol: c.symbol ?? undefined, image: shown, mint: typeof c.mint === "string" ? c.mint : "" });
  }, []);

  const close = useCallback(
    () =>
      void runClose(async () => {
        const { copy: c, livePrice: price } = latest.current;
        const current = isNumber(c.currentPrice) ? c.currentPrice : null;
        try {
          // A real sale the chain has not shown yet: neither closed nor failed.
          announceConfirmingClose(
            await invoke("close_trade_by_id", {
              id: String(c.id),
              sellPrice: price ?? current,
              sellPriceLegacy: null,
              timestamp: Date.now(),
            }),
          );
        } catch (error) {
          window.alert(`Failed to close trade: ${errorText(error) || "Unknown error"}`);
        }
      }),
    [runClose],
  );

  const remove = useCallback(
    () =>
      void runDelete(async () => {
        try {
          await invoke("delete_trade_by_id", { id: String(latest.current.copy.id) });
        } catch (error) {
          window.alert(`Failed to delete trade: ${errorText(error) || "Unknown error"}`);
          return;
        }
        latest.current.onDeleted();
      }),
    [runDelete],
  );

  const toggleAutoSell = useCallback(async () => {
    const c = latest.current.copy;
    const forbidden = !c.autoSellForbidden;
    try {
      await invoke("toggle_auto_sell_forbidden", { tradeId: String(c.id), forbidden });
      setCopy((current) => ({ ...current, autoSellForbidden: forbidden, auto_sell_forbidden: forbidden }));
    } catch (error) {
      console.error("Failed to toggle auto-sell:", error);
    }
  }, []);
  const onToggleAutoSell = useCallback(() => void toggleAutoSell(), [toggleAutoSell]);

  const toggleSteps = (event: MouseEvent) => {
    event.stopPropagation();
    setExpanded((open) => !open);
  };

  return (
    <>
      <div
        role="row"
        className={`${s.row} ${blocked ? s.rowSaleBlocked : ""} trade-row`}
        data-testid="trade-row"
        data-trade-id={copy.id}
        data-status={copy.status ?? ""}
      >
        <TokenCell image={image} label={label} auto={copy.auto} mint={mint} />
        <div role="cell" className={s.duration}>
          {onActiveTab && toMillis(copy.openDate) !== null && !copy.closeDate ? (
            <LiveDuration openDate={copy.openDate} />
          ) : (
            durationText(copy.openDate, copy.closeDate, Date.now())
          )}
        </div>
        <div role="cell">{formatSol(copy.amountSOL)} SOL</div>
        <div role="cell">{priceText(copy.buyPrice)}</div>
        <div role="cell">{priceText(currentPriceOf(copy))}</div>
        <div role="cell" className={s[signClass(change)]}>
          {percentText(change)}
        </div>
        <div role="cell" className={max > 0 ? s.pos : s.flat}>
          {percentText(max)}
        </div>
        <div role="cell">
          <div className={s[signClass(pnl)]}>{`${plusSign(pnl)}${formatSol(pnl)} SOL`}</div>
          {steps && steps.executed > 0 && <div className={s.realized}>{`${realizedText(steps.realized)} realized`}</div>}
          {steps && (
            <button type="button" className={s.stepsButton} title={`${steps.executed}/${steps.total} steps executed`} onClick={toggleSteps}>
              {TARGET}
              <span>{`${steps.executed}/${steps.total}`}</span>
              {expanded ? CHEVRON_DOWN : CHEVRON_RIGHT}
            </button>
          )}
        </div>
        {onActiveTab && (
          <div role="cell" style={{ color: scoreColor(score) }} className={s.score}>
            {scoreText(score)}
          </div>
        )}
        {onActiveTab && (
          <div role="cell" style={{ color: macdColor(macd) }} className={s.macd}>
            {withBreaksAfterUnderscores(macd)}
          </div>
        )}
        <ActionsCell
          live={live}
          closed={copy.status === "closed"}
          manual={copy.auto === false}
          autoSellForbidden={copy.autoSellForbidden === true}
          closing={closing}
          deleting={deleting}
          onView={view}
          onToggleAutoSell={onToggleAutoSell}
          onClose={close}
          onDelete={remove}
        />
      </div>
      {blocked && <SaleBlockedRow reason={blocked.reason} detail={blocked.detail} colSpan={columns} />}
      {confirming && <SaleConfirmingRow signature={confirming.signature} closing={confirming.closing} colSpan={columns} />}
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
