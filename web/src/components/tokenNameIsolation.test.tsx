// A token's name and symbol are chosen by whoever created the token: a
// right-to-left override in one must not reorder the rest of its row. Every
// place that draws one as an element holds it in a <bdi>, whose direction
// ends with it; plain-text places hold it between a first-strong isolate and
// its pop.

import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { TradeRow } from "../trading/TradeRow";
import type { TradeRecord } from "../trading/tradeValues";
import { LiveTokenMiniCardOptimized } from "../radar/LiveTokenMiniCardOptimized";
import type { RadarBridge } from "../radar/radarStore";
import { boughtText } from "./buyToast";
import { isolated } from "../format/isolate";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const RLO = "\u202E";
const HOSTILE = `SAFE${RLO}GNP`;

// The element that holds `text` whole, and whether a <bdi> encloses it.
function heldInBdi(container: HTMLElement, text: string): boolean {
  const holders = Array.from(container.querySelectorAll("*")).filter((el) => el.textContent === text);
  expect(holders.length).toBeGreaterThan(0);
  return holders.some((el) => el.closest("bdi") !== null);
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge.reset();
  bridge.answer("get_token_data_by_mint", {});
});
afterEach(() => vi.restoreAllMocks());

describe("a hostile token name", () => {
  it("sits in a bdi in the trades table's row", () => {
    const trade: TradeRecord = {
      id: "t1",
      mint: "So1MintAbcdefghijklmnop",
      symbol: HOSTILE,
      name: "Bonk",
      amountSOL: 0.5,
      buyPrice: 0.000001,
      currentPrice: 0.000001,
      openDate: Date.now() - 90_000,
      status: "open",
      auto: false,
      autoSellForbidden: false,
    };
    const { container } = render(
      <div role="table">
        <div role="rowgroup">
          <TradeRow trade={trade} tab="open" onDeleted={() => {}} />
        </div>
      </div>,
    );
    expect(heldInBdi(container, HOSTILE)).toBe(true);
  });

  it("sits in a bdi in the radar's row", () => {
    const radarBridge = { invoke: vi.fn(), invokeMissing: vi.fn(), listen: vi.fn() } as unknown as RadarBridge;
    const { container } = render(
      <LiveTokenMiniCardOptimized
        token={{ mint: "m1", symbol: HOSTILE, name: `Name${RLO}evil`, comprehensive_score: 50, _lastUpdate: 1 }}
        bridge={radarBridge}
        onSelect={() => {}}
      />,
    );
    expect(heldInBdi(container, HOSTILE)).toBe(true);
  });

  it("is isolated in the plain text of a Buy's toast, a stray pop taken out", () => {
    expect(boughtText({ symbol: HOSTILE, amountSOL: 0.1, mode: "real" })).toBe(
      `✅ Bought \u2068${HOSTILE}\u2069 for 0.1 SOL`,
    );
    expect(isolated(`a\u2069${RLO}b\u2066`)).toBe(`\u2068a${RLO}b\u2069`);
  });
});
