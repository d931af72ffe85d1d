// The radar list: the loading panel while the store loads, the error card,
// or the score-ordered rows. Long lists draw only the rows in view (plus a
// margin), so a thousand live tokens cost what a screenful costs. The order
// holds still while the trader points at or has focus in the list.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type PointerEvent } from "react";
import { Radar } from "lucide-react";
import { PageCard } from "../components/PageCard";
import { cx } from "./classNames";
import { LiveTokenMiniCardOptimized } from "./LiveTokenMiniCardOptimized";
import { RadarLoading } from "./RadarLoading";
import type { RadarBridge, RadarToken } from "./radarStore";
import { holdOrder } from "./heldOrder";
import { useSolUsdPrice } from "./solUsdPrice";
import { useRadarTokens } from "./TokensProvider";
import s from "./TokensRadarList.module.css";

const LOADING_GRACE_MS = 3000;
// One row's slot: 72 px high with 6 px above and below (see the style sheet).
export const ROW_SLOT_PX = 84;
// Lists up to this long are drawn whole; longer ones only around the view.
export const WINDOWING_FROM = 30;
const OVERSCAN_ROWS = 6;
// Until the list has been measured it assumes a view this high, so even the
// first display of a long list draws only a screenful.
const UNMEASURED_VIEW_PX = 1000;

function EmptyState({ title, detail, danger }: { title: string; detail: string; danger?: boolean }) {
  return (
    <div className={s.empty}>
      <Radar size={48} color={danger ? "#ef4444" : undefined} className={s.emptyIcon} />
      <div className={s.emptyTitle}>{title}</div>
      <small className={s.emptyDetail}>{detail}</small>
    </div>
  );
}

// The range of rows to draw for a scroll position.
export function visibleRange(count: number, scrollTop: number, viewHeight: number): [number, number] {
  if (count <= WINDOWING_FROM) return [0, count];
  if (viewHeight <= 0) viewHeight = UNMEASURED_VIEW_PX;
  const first = Math.max(0, Math.floor(scrollTop / ROW_SLOT_PX) - OVERSCAN_ROWS);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / ROW_SLOT_PX) + OVERSCAN_ROWS);
  return [first, last];
}

function pendingText(count: number, byPointer: boolean): string {
  const rows = `${count} ${count === 1 ? "row moves" : "rows move"}`;
  return `Order held · ${rows} when the ${byPointer ? "pointer" : "focus"} leaves the list`;
}

function RowList({
  tokens,
  bridge,
  onTokenSelect,
}: {
  tokens: readonly RadarToken[];
  bridge: RadarBridge;
  onTokenSelect: (mint: string) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const pending = useRef<number | null>(null);
  const solUsd = useSolUsdPrice(bridge);

  // While the pointer is over the list or a row has focus, the rows keep
  // their places (a click lands on the row that was aimed at); they re-sort
  // when both have left. The pointer holds only once it has moved over the
  // list: one resting where the list appeared (the window opened under it)
  // is not aiming at anything, and the browser reports it as entering, or
  // even moving, where it already was.
  const [pointerInside, setPointerInside] = useState(false);
  const restingAt = useRef<{ x: number; y: number } | null>(null);
  const [focusInside, setFocusInside] = useState(false);
  const holding = pointerInside || focusInside;
  const heldMints = useRef<string[] | null>(null);
  const lastShown = useRef<readonly RadarToken[]>(tokens);
  const { shown, pending: moves } = useMemo(() => {
    if (!holding) return { shown: tokens, pending: 0 };
    return holdOrder(heldMints.current ?? lastShown.current.map((token) => token.mint), tokens);
  }, [holding, tokens]);
  // The order to hold is the one on screen: kept as this render leaves it
  // (the same values on every rerun of the render), so the hold needs no
  // extra render to begin and new tokens keep the places they got.
  heldMints.current = holding ? shown.map((token) => token.mint) : null;
  lastShown.current = shown;

  const measure = useCallback(() => {
    pending.current = null;
    const element = scroller.current;
    if (element) setView({ top: element.scrollTop, height: element.clientHeight });
  }, []);

  useLayoutEffect(() => {
    measure();
    const element = scroller.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(element);
    return () => observer.disconnect();
  }, [measure]);

  useEffect(
    () => () => {
      if (pending.current !== null) cancelAnimationFrame(pending.current);
    },
    [],
  );

  const onScroll = () => {
    if (pending.current === null) pending.current = requestAnimationFrame(measure);
  };

  const onPointerEnter = (event: PointerEvent<HTMLDivElement>) => {
    restingAt.current = { x: event.clientX, y: event.clientY };
  };

  // A move the pointer made: it travelled since the last one (a pointer that
  // jumped onto the list enters and moves where it lands) or left the place
  // where it entered. A resting pointer's reported moves do neither.
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (pointerInside) return;
    const rest = restingAt.current;
    const travelled = (event.movementX ?? 0) !== 0 || (event.movementY ?? 0) !== 0;
    if (!travelled && rest !== null && rest.x === event.clientX && rest.y === event.clientY) return;
    setPointerInside(true);
  };

  const onPointerLeave = () => {
    restingAt.current = null;
    setPointerInside(false);
    // A focused row that scrolled out of the drawn range left without a blur.
    if (!scroller.current?.contains(document.activeElement)) setFocusInside(false);
  };

  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!(event.relatedTarget instanceof Node) || !event.currentTarget.contains(event.relatedTarget)) {
      setFocusInside(false);
    }
  };

  const [first, last] = visibleRange(shown.length, view.top, view.height);
  return (
    <div className={s.frame}>
      <div
        ref={scroller}
        className={cx(s.list, "tokens-radar-list")}
        data-testid="radar-table"
        data-holding={holding ? "true" : undefined}
        onScroll={onScroll}
        onPointerEnter={onPointerEnter}
        onPointerMove={onPointerMove}
        onPointerLeave={onPointerLeave}
        onFocus={() => setFocusInside(true)}
        onBlur={onBlur}
      >
        {first > 0 && <div style={{ height: first * ROW_SLOT_PX, flexShrink: 0 }} />}
        {shown.slice(first, last).map((token) => (
          <LiveTokenMiniCardOptimized
            key={token.mint}
            token={token}
            bridge={bridge}
            onSelect={onTokenSelect}
            solUsd={solUsd}
          />
        ))}
        {last < shown.length && <div style={{ height: (shown.length - last) * ROW_SLOT_PX, flexShrink: 0 }} />}
      </div>
      {moves > 0 && (
        <div className={cx(s.notice, "radar-order-held")} role="status" data-testid="radar-order-held">
          {pendingText(moves, pointerInside)}
        </div>
      )}
    </div>
  );
}

export function TokensRadarList({ bridge, onTokenSelect }: { bridge: RadarBridge; onTokenSelect: (mint: string) => void }) {
  const { tokens, loading, error, stats } = useRadarTokens();
  const [withinGrace, setWithinGrace] = useState(true);

  // The grace time restarts whenever loading starts again.
  useEffect(() => {
    if (!loading) return;
    setWithinGrace(true);
    const timer = setTimeout(() => setWithinGrace(false), LOADING_GRACE_MS);
    return () => clearTimeout(timer);
  }, [loading]);

  if (loading && withinGrace && tokens.length === 0) return <RadarLoading bridge={bridge} />;

  if (error) {
    return (
      <PageCard title="Radar Error" icon={<Radar size={24} color="#ef4444" />} description={error} className="no-padding">
        <EmptyState title="Radar Error" detail={error} danger />
      </PageCard>
    );
  }

  return (
    <PageCard
      title={`Tokens Radar (${stats.total})`}
      icon={<Radar size={24} color="#64b5f6" />}
      description="Real-time token detection and monitoring"
      className="no-padding"
    >
      {tokens.length === 0 ? (
        <EmptyState title="No tokens detected" detail="Waiting for token data..." />
      ) : (
        <RowList tokens={tokens} bridge={bridge} onTokenSelect={onTokenSelect} />
      )}
    </PageCard>
  );
}
