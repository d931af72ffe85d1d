// The candle charts' shared definitions, registered once when the page loads
// (before any view is shown) in KLineChart's process-wide registry: the
// indicators "comprehensiveScore" and "customRsi" and the trade markers
// "buyMarker", "sellMarker", "realBuyMarker" and "realSellMarker". Every
// chart creates them by name; registering a name again replaces it.
//
// A marker's tooltip is built from text nodes: the trade it describes holds
// outside text (a mint, a close reason) that must never be read as HTML.
import {
  registerIndicator,
  registerOverlay,
  type IndicatorFigureStylesCallbackParams,
  type IndicatorTemplate,
  type KLineData,
  type OverlayEvent,
  type OverlayFigure,
  type OverlayTemplate,
} from "klinecharts";
import { solPriceText } from "../format/figures";
import { firstChanged, keptRows } from "./keptRows";

export type CandleExtend = { score?: unknown; rsi_value?: unknown };

export type MarkerExtend = {
  tradeType: "buy" | "sell";
  price: number;
  alignedPrice: number;
  originalTimestamp: number;
  alignedTimestamp: number;
  tradeData: MarkerTrade;
  isReal?: boolean;
};

// What a marker's tooltip reads of the trade it stands for.
export type MarkerTrade = {
  mint?: string;
  entry_price?: number | null;
  pnl?: number | null;
  exit_reason?: string | null;
  [key: string]: unknown;
};

export const TRADE_TOOLTIP_ID = "trade-tooltip";

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function extendOf(candle: KLineData | undefined): CandleExtend {
  const extend = (candle as { extendData?: unknown } | undefined)?.extendData;
  return extend && typeof extend === "object" ? (extend as CandleExtend) : {};
}

// ---- indicators ------------------------------------------------------------

type ScoreRow = { score: number | null };
type RsiRow = { rsi: number | null };

// The score of a candle, when it is a number above 0 (else no point).
export function scoreValue(candle: KLineData | undefined): number | null {
  const score = extendOf(candle).score;
  return isNumber(score) && score > 0 ? score : null;
}

export function rsiValue(candle: KLineData | undefined): number | null {
  const rsi = extendOf(candle).rsi_value;
  return isNumber(rsi) ? rsi : null;
}

// The colour of one RSI point: grey without a value, green oversold, red overbought.
export function rsiColor(value: number | null | undefined): string {
  if (!isNumber(value)) return "#888888";
  if (value < 30) return "#22c55e";
  if (value > 70) return "#ef4444";
  return "#eab308";
}

// A legend's value: one decimal, or "N/A" for a candle without one.
export function legendValue(value: number | null | undefined): string {
  return isNumber(value) ? value.toFixed(1) : "N/A";
}

// The value a pane shows at a candle: its own, else the last one before it
// (the newest point of a live series often has no score yet).
function valueAsOf<D>(rows: readonly D[], index: number, pick: (row: D | undefined) => number | null | undefined): number | null {
  for (let i = Math.min(index, rows.length - 1); i >= 0; i -= 1) {
    const value = pick(rows[i]);
    if (isNumber(value)) return value;
  }
  return null;
}

// The pane's title is the indicator's short, human name ("Score",
// "RSI(14)"), followed by its value.
function tooltipOf<D>(pick: (row: D | undefined) => number | null | undefined) {
  return ({
    indicator,
    crosshair,
  }: {
    indicator: { name: string; shortName?: string; result: D[] };
    crosshair: { dataIndex?: number };
  }) => ({
    name: indicator.shortName || indicator.name,
    calcParamsText: "",
    features: [],
    legends: [{ title: "", value: legendValue(valueAsOf(indicator.result, crosshair.dataIndex ?? indicator.result.length - 1, pick)) }],
  });
}

export const RSI_PERIOD = 14;

// The RSI of the closes at `index` over the last RSI_PERIOD differences, as
// the agent computes its candles' RSI: plain averages of the gains and the
// losses (a difference of 0 counts as a loss of 0), 100 without losses;
// null before RSI_PERIOD differences exist.
export function windowRsi(dataList: readonly KLineData[], index: number): number | null {
  if (index < RSI_PERIOD) return null;
  let gains = 0;
  let losses = 0;
  for (let k = index - RSI_PERIOD + 1; k <= index; k += 1) {
    const d = dataList[k].close - dataList[k - 1].close;
    if (d > 0) gains += d;
    else losses -= d;
  }
  if (losses === 0) return 100;
  return 100 - 100 / (gains / RSI_PERIOD / (losses / RSI_PERIOD) + 1);
}

export const comprehensiveScoreIndicator: IndicatorTemplate<ScoreRow> = {
  name: "comprehensiveScore",
  shortName: "Score",
  precision: 1,
  figures: [
    {
      key: "score",
      title: "Score: ",
      type: "line",
      styles: () => ({ style: "solid", smooth: false, size: 2, color: "#00ff88" }),
    },
  ],
  calc: (dataList, indicator) => {
    const rows = keptRows<ScoreRow>(indicator, dataList.length, () => ({ score: null }));
    for (let i = firstChanged(indicator, dataList); i < dataList.length; i += 1) rows[i].score = scoreValue(dataList[i]);
    return rows;
  },
  createTooltipDataSource: tooltipOf<ScoreRow>((row) => row?.score),
};

export const customRsiIndicator: IndicatorTemplate<RsiRow> = {
  name: "customRsi",
  shortName: "RSI(14)",
  precision: 1,
  minValue: 0,
  maxValue: 100,
  figures: [
    {
      key: "rsi",
      title: "RSI: ",
      type: "line",
      styles: ({ data }: IndicatorFigureStylesCallbackParams<RsiRow>) => ({
        style: "solid",
        smooth: false,
        size: 2,
        color: rsiColor(data.current?.rsi),
      }),
    },
  ],
  calc: (dataList, indicator) => {
    const rows = keptRows<RsiRow>(indicator, dataList.length, () => ({ rsi: null }));
    // Candles of the agent carry their RSI; live points and new candles get it
    // from the closes. A point's RSI reads no later point: the points before
    // the first changed one keep theirs.
    for (let i = firstChanged(indicator, dataList); i < dataList.length; i += 1) rows[i].rsi = rsiValue(dataList[i]) ?? windowRsi(dataList, i);
    return rows;
  },
  createTooltipDataSource: tooltipOf<RsiRow>((row) => row?.rsi),
};

// ---- trade markers ---------------------------------------------------------

type MarkerLook = { fill: string; border: string; letter: "B" | "S"; accent: string; heading: string };

const BUY: MarkerLook = { fill: "#22c55e", border: "#16a34a", letter: "B", accent: "#22c55e", heading: "📈 BUY SIGNAL" };
const SELL: MarkerLook = { fill: "#ef4444", border: "#dc2626", letter: "S", accent: "#ef4444", heading: "📉 SELL SIGNAL" };
const REAL = { fill: "#3b82f6", border: "#2563eb" };

// The circle and its letter at the marker's point; nothing without extend
// data or coordinates.
export function markerFigures(
  look: MarkerLook,
  extendData: unknown,
  coordinates: { x: number; y: number }[],
): OverlayFigure[] {
  const at = coordinates[0];
  if (!extendData || !at) return [];
  return [
    {
      type: "circle",
      attrs: { x: at.x, y: at.y, r: 12 },
      styles: { style: "stroke_fill", color: look.fill, borderColor: look.border, borderSize: 2, borderStyle: "solid" },
    },
    {
      type: "text",
      attrs: { x: at.x, y: at.y, text: look.letter, align: "center", baseline: "middle" },
      styles: { color: "#ffffff", size: 11, weight: "bold", family: "Arial", backgroundColor: "transparent" },
    },
  ];
}

function line(parent: HTMLElement, label: string, value: string, color?: string): void {
  const row = document.createElement("div");
  const strong = document.createElement("strong");
  strong.textContent = label;
  row.appendChild(strong);
  const text = document.createElement("span");
  text.textContent = ` ${value}`;
  if (color) text.style.color = color;
  row.appendChild(text);
  parent.appendChild(row);
}


export function removeTradeTooltip(): void {
  document.getElementById(TRADE_TOOLTIP_ID)?.remove();
}

// The tooltip of a marker at the pointer (page coordinates).
export function showTradeTooltip(
  look: MarkerLook,
  extend: MarkerExtend | undefined,
  point: { timestamp?: number },
  pointer: { x: number; y: number },
): HTMLElement | null {
  removeTradeTooltip();
  if (!extend?.tradeData) return null;
  const trade = extend.tradeData;
  const box = document.createElement("div");
  box.id = TRADE_TOOLTIP_ID;
  Object.assign(box.style, {
    position: "fixed",
    left: `${pointer.x + 10}px`,
    top: `${pointer.y - 10}px`,
    background: "#1f2937",
    color: "white",
    padding: "12px",
    borderRadius: "8px",
    fontSize: "12px",
    fontFamily: "monospace",
    boxShadow: "0 4px 12px rgba(0, 0, 0, 0.3)",
    zIndex: "1000",
    pointerEvents: "none",
    border: `1px solid ${look.accent}`,
    maxWidth: "350px",
  });
  const heading = document.createElement("div");
  const strong = document.createElement("strong");
  strong.textContent = look.heading;
  strong.style.color = look.accent;
  heading.appendChild(strong);
  box.appendChild(heading);
  const mint = typeof trade.mint === "string" ? trade.mint : "";
  line(box, "Token:", `${mint.slice(0, 8)}...`);
  const time = point.timestamp ?? extend.alignedTimestamp;
  if (extend.tradeType === "buy") {
    line(box, "Price:", solPriceText(extend.price));
    line(box, "Date:", new Date(time).toLocaleString());
    line(box, "Timestamp:", String(time));
  } else {
    line(box, "Sell Price:", solPriceText(extend.price));
    line(box, "Entry Price:", solPriceText(trade.entry_price));
    const pnl = isNumber(trade.pnl) ? trade.pnl : 0;
    line(box, "P&L:", `${pnl.toFixed(2)}%`, pnl >= 0 ? "#22c55e" : "#ef4444");
    line(box, "Date:", new Date(time).toLocaleString());
    line(box, "Reason:", typeof trade.exit_reason === "string" && trade.exit_reason ? trade.exit_reason : "Manual");
  }
  document.body.appendChild(box);
  return box;
}

function markerOverlay(name: string, look: MarkerLook): OverlayTemplate<MarkerExtend> {
  return {
    name,
    totalStep: 2,
    needDefaultPointFigure: false,
    needDefaultXAxisFigure: false,
    needDefaultYAxisFigure: false,
    mode: "normal",
    modeSensitivity: 8,
    createPointFigures: ({ overlay, coordinates }) => markerFigures(look, overlay.extendData, coordinates),
    onMouseEnter: (event: OverlayEvent<MarkerExtend>) => {
      showTradeTooltip(look, event.overlay.extendData, event.overlay.points[0] ?? {}, {
        x: event.pageX ?? event.x ?? 0,
        y: event.pageY ?? event.y ?? 0,
      });
    },
    onMouseLeave: () => removeTradeTooltip(),
  };
}

export const markerOverlays: OverlayTemplate<MarkerExtend>[] = [
  markerOverlay("buyMarker", BUY),
  markerOverlay("sellMarker", SELL),
  markerOverlay("realBuyMarker", { ...BUY, ...REAL }),
  markerOverlay("realSellMarker", { ...SELL, ...REAL }),
];

export const MARKER_LOOKS = { BUY, SELL, REAL_BUY: { ...BUY, ...REAL }, REAL_SELL: { ...SELL, ...REAL } };

let registered = false;

// Once per page load, in this order.
export function registerChartDefinitions(): void {
  if (registered) return;
  registered = true;
  registerIndicator(comprehensiveScoreIndicator as IndicatorTemplate);
  registerIndicator(customRsiIndicator as IndicatorTemplate);
  for (const overlay of markerOverlays) registerOverlay(overlay as OverlayTemplate);
}
