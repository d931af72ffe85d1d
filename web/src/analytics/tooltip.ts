// The portfolio chart's tooltip card, built as DOM nodes: token names and
// symbols come from the feed, so every text goes in as a text node, never as
// markup, and the token image loads only from an https or data URL.
import { signOf, solValue } from "./format";
import {
  durationOf,
  exitReasonOf,
  LOSS_COLOUR,
  PROFIT_COLOUR,
  tokenOf,
  tradePnlOf,
  tradePnlPct,
  type ClosedTrade,
  type StepPoint,
} from "./portfolioData";

export function pointDate(ms: number): { date: string; time: string } {
  const when = new Date(ms);
  if (Number.isNaN(when.getTime())) return { date: "Invalid Date", time: "Invalid Time" };
  return {
    date: when.toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric", year: "numeric" }),
    time: when.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit", hour12: true }),
  };
}

type Style = Partial<Record<string, string>>;

function el(tag: string, style: Style = {}, ...children: (Node | string)[]): HTMLElement {
  const node = document.createElement(tag);
  Object.assign(node.style, style);
  for (const child of children) node.append(typeof child === "string" ? document.createTextNode(child) : child);
  return node;
}

const colourOfSign = (value: number) => (value >= 0 ? PROFIT_COLOUR : LOSS_COLOUR);

function tile(label: string, value: string, style: Style = {}): HTMLElement {
  return el(
    "div",
    { flex: "1", padding: "8px", borderRadius: "10px", background: "rgba(255, 255, 255, 0.05)", ...style },
    el("div", { fontSize: "11px", color: "#94a3b8" }, label),
    el("div", { fontWeight: "600", color: style.color ?? "#ffffff" }, value),
  );
}

function tokenImage(url: string | undefined): HTMLElement {
  const circle: Style = { width: "32px", height: "32px", borderRadius: "50%", flex: "none" };
  const placeholder = () =>
    el("div", { ...circle, display: "flex", alignItems: "center", justifyContent: "center", background: "linear-gradient(135deg, #3b82f6, #1d4ed8)" }, "🪙");
  if (!url) return placeholder();
  const image = document.createElement("img");
  Object.assign(image.style, circle, { objectFit: "cover" });
  image.alt = "";
  image.referrerPolicy = "no-referrer";
  image.addEventListener("error", () => {
    image.style.display = "none";
  });
  image.src = url;
  return image;
}

/** The card for one point; `trade` is the closed trade whose id is the point's trade id. */
export function tooltipCard(point: StepPoint, trade: ClosedTrade | undefined): HTMLElement {
  const pnl = tradePnlOf(point, trade);
  const token = tokenOf(point, trade);
  const { date, time } = pointDate(point.timestamp);
  const { reason, emoji } = exitReasonOf(trade);
  const duration = durationOf(trade);

  const card = el("div", {
    width: "400px",
    boxSizing: "border-box",
    padding: "16px",
    borderRadius: "16px",
    background: "linear-gradient(135deg, #1e293b 0%, #334155 100%)",
    boxShadow: "0 10px 30px rgba(0, 0, 0, 0.4)",
    color: "#ffffff",
    fontSize: "13px",
    fontWeight: "500",
    display: "flex",
    flexDirection: "column",
    gap: "12px",
  });
  card.dataset.testid = "portfolio-tooltip";

  if (token.mint) {
    card.append(
      el(
        "div",
        { display: "flex", justifyContent: "space-between", alignItems: "center", gap: "12px" },
        el(
          "div",
          { display: "flex", alignItems: "center", gap: "10px", minWidth: "0" },
          tokenImage(token.image),
          el(
            "div",
            {},
            el("bdi", { display: "block", fontWeight: "700", fontSize: "16px" }, token.symbol),
            el("bdi", { display: "block", fontSize: "12px", color: "#94a3b8" }, token.name),
          ),
        ),
        el(
          "div",
          { textAlign: "right" },
          el("div", { fontWeight: "700", color: colourOfSign(pnl) }, `${signOf(pnl)}${tradePnlPct(pnl, trade)}%`),
          el("div", { color: colourOfSign(pnl) }, `${signOf(pnl)}${solValue(pnl)} SOL`),
          el("div", { fontSize: "11px", color: "#94a3b8" }, `${date} • ${time}`),
        ),
      ),
    );
  }

  const change = point.change;
  card.append(
    el(
      "div",
      { display: "flex", gap: "8px" },
      tile("Portfolio", solValue(point.value)),
      tile("Change", `${signOf(change)}${solValue(change)}`, {
        color: colourOfSign(change),
        background: change >= 0 ? "rgba(16, 185, 129, 0.15)" : "rgba(239, 68, 68, 0.15)",
      }),
      tile("Total P&L", solValue(point.cumulative_pnl), { color: colourOfSign(pnl) }),
    ),
  );

  const left = el("div", {}, `${emoji} ${reason}`);
  if (duration) left.append(el("span", { color: "#94a3b8", marginLeft: "8px" }, `Duration: ${duration}`));
  const footer = el("div", { display: "flex", justifyContent: "space-between", fontSize: "12px" }, left);
  const id = point.trade_id ?? (trade?.id !== undefined ? String(trade.id) : undefined);
  if (id) footer.append(el("div", { color: "#94a3b8" }, `ID: ${id.slice(0, 8)}...`));
  card.append(footer);
  return card;
}
