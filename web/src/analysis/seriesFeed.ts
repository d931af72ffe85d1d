// The candle series feed of the Live Charts chart: it holds the token's two
// series (OHLCV candles of the chosen timeframe, and one live point per
// trade), loads them from the agent, follows "transaction-update" and
// "candle-closed", and hands new candles to the kit through the callback
// its data loader was given. The maths is in seriesMath.ts; this class holds
// the state and decides when to load and when to push.
//
//   const feed = new SeriesFeed({ invoke, now: Date.now, ticker: () => "BONK" });
//   feed.select(mint, mode, timeframe); feed.attach(chart);
//   await feed.loadCurrent();             // the series of the current mode
//   feed.onTransactions(payloads);        // a frame's "transaction-update"s
//   feed.displayed()                      // what the chart shows
import type { KLineData } from "klinecharts";
import type { invoke as bridgeInvoke } from "../ipc";
import type { ChartMode } from "./chartSettings";
import type { KlineChart } from "./klineAdapter";
import {
  applyCandleClosed,
  applyLiveTicks,
  applyOhlcvTick,
  CHART_DATA_LIMIT,
  LIVE_KEEP,
  liveCandles,
  ohlcvCandles,
  periodOf,
  PushGate,
  type Candle,
  type CandleClosed,
  type ChartPoint,
  type LivePoints,
  type TradeTick,
} from "./seriesMath";

const LOG = "[LiveKLineChart]";
// Pushes after loads, on displayed-series changes and on live updates: one
// per 50 ms; on OHLCV updates one per 100 ms.
const PUSH_MS = 50;
const OHLCV_PUSH_MS = 100;
const RESIZE_AFTER_MS = 100;

export type SeriesFeedOptions = {
  invoke: typeof bridgeInvoke;
  now: () => number;
  ticker: () => string;
  // Called whenever a series changed (the panel redraws its information bar).
  onChange?: () => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
};

export class SeriesFeed {
  mint = "";
  mode: ChartMode = "ohlcv";
  timeframe = "1s";
  ohlcv: Candle[] = [];
  live: Candle[] = [];
  lastTransaction: unknown = null;
  private loadedKey: string | null = null;
  private liveLoadedFor: string | null = null;
  private ohlcvLoad: Promise<void> | null = null;
  private ohlcvLoadKey: string | null = null;
  private liveLoad: Promise<void> | null = null;
  private liveLoadMint: string | null = null;
  private chart: KlineChart | null = null;
  private callback: ((candle: KLineData) => void) | null = null;
  // While the kit's loader answers "init" the series it gets is the new one:
  // no reset is asked for in between (a reset would start another "init").
  private answering = 0;
  // Between the kit forgetting its callback and getting its "init" answer:
  // that answer carries the series as it is then, so no reset is asked for
  // (at 200 trades a second, one reset per trade kept the kit reloading).
  private kitReloading = true;
  private readonly gate: PushGate;
  private resizeTimer: unknown = null;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private readonly options: SeriesFeedOptions) {
    this.gate = new PushGate(options.now);
    this.setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  }

  // ---- what the panel sets -----------------------------------------------------

  /** A new token (or none): both series and the bookkeeping start afresh. */
  select(mint: string): void {
    if (mint === this.mint) return;
    this.mint = mint;
    this.reset();
  }

  reset(): void {
    this.ohlcv = [];
    this.live = [];
    this.lastTransaction = null;
    this.loadedKey = null;
    this.liveLoadedFor = null;
    this.gate.reset();
    this.options.onChange?.();
  }

  setMode(mode: ChartMode): void {
    this.mode = mode;
  }

  /** A new timeframe: the next OHLCV load fetches again. */
  setTimeframe(timeframe: string): void {
    if (timeframe === this.timeframe) return;
    this.timeframe = timeframe;
    this.loadedKey = null;
  }

  /** The chart (or none); a new chart gets the series loaded afresh. */
  attach(chart: KlineChart | null): void {
    this.chart = chart;
    this.callback = null;
    this.kitReloading = true;
    this.liveLoadedFor = null;
    if (!chart && this.resizeTimer !== null) {
      this.clearTimer(this.resizeTimer);
      this.resizeTimer = null;
    }
  }

  // The kit forgets its callback when it reloads (every reset, symbol or
  // period) and hands a new one once its "init" is answered.
  subscribe(callback: ((candle: KLineData) => void) | null): void {
    this.callback = callback;
    this.kitReloading = callback === null;
  }

  get hasCallback(): boolean {
    return this.callback !== null;
  }

  ohlcvLoadedFor(mint: string, timeframe: string): boolean {
    return this.loadedKey === `${mint}-${timeframe}`;
  }

  displayed(): Candle[] {
    return this.mode === "ohlcv" ? this.ohlcv : this.live;
  }

  // ---- loads --------------------------------------------------------------------

  /** The series of the current mode, loaded unless it is already (a load on its way is waited for). */
  loadCurrent(): Promise<void> {
    if (this.mode === "ohlcv") return this.loadOhlcv();
    if (this.liveLoadedFor === this.mint && this.live.length > 0) return this.liveLoad ?? Promise.resolve();
    return this.loadLive();
  }

  /** What the kit's loader answers to "init": the current series, loaded first when needed. */
  async answerInit(): Promise<Candle[]> {
    this.answering += 1;
    try {
      if (!this.mint) return [];
      if (this.mode === "ohlcv") await this.loadOhlcv();
      else if (this.liveLoadedFor !== this.mint || this.live.length === 0) await this.loadLive();
      else await this.liveLoad;
      return [...this.displayed()];
    } catch (error) {
      console.error(`${LOG} data loader failed:`, error);
      return [];
    } finally {
      this.answering -= 1;
    }
  }

  loadOhlcv(): Promise<void> {
    if (this.mode !== "ohlcv" || !this.mint || !this.chart) return Promise.resolve();
    if (this.ohlcvLoad) {
      // A load of the same series is shared; one of a former token or
      // timeframe is let finish (its answer is dropped), then this one loads.
      if (this.ohlcvLoadKey === `${this.mint}-${this.timeframe}`) return this.ohlcvLoad;
      return this.ohlcvLoad.then(() => this.loadOhlcv());
    }
    if (this.ohlcvLoadedFor(this.mint, this.timeframe)) return Promise.resolve();
    const mint = this.mint;
    const timeframe = this.timeframe;
    this.ohlcvLoadKey = `${mint}-${timeframe}`;
    this.ohlcvLoad = (async () => {
      try {
        const answer = await this.options.invoke<{ data?: unknown }>("get_chart_data", { mint, timeframe, limit: CHART_DATA_LIMIT });
        if (mint !== this.mint || timeframe !== this.timeframe) return;
        const data = answer?.data;
        if (!Array.isArray(data)) {
          this.ohlcv = [];
        } else {
          const candles = ohlcvCandles(data as ChartPoint[], this.options.now());
          this.chart?.setSymbol(this.options.ticker());
          this.chart?.setPeriod(periodOf(timeframe));
          this.ohlcv = candles;
          this.loadedKey = `${mint}-${timeframe}`;
          const newest = candles[candles.length - 1];
          if (newest && this.callback && this.gate.admit(PUSH_MS)) {
            this.push({ ...newest, extendData: { score: newest.extendData?.score ?? 0 } });
          }
        }
      } catch (error) {
        console.error(`${LOG} Failed to load OHLCV data:`, error);
        if (mint === this.mint) this.ohlcv = [];
      } finally {
        this.ohlcvLoad = null;
      }
      if (mint === this.mint && this.mode === "ohlcv") this.displayedChanged();
      this.options.onChange?.();
    })();
    return this.ohlcvLoad;
  }

  loadLive(): Promise<void> {
    if (this.mode !== "live" || !this.mint || !this.chart) return Promise.resolve();
    if (this.liveLoad) {
      // As for OHLCV: a former token's load is let finish, then this one's runs.
      if (this.liveLoadMint === this.mint) return this.liveLoad;
      return this.liveLoad.then(() => this.loadLive());
    }
    const mint = this.mint;
    this.liveLoadMint = mint;
    this.liveLoad = (async () => {
      try {
        // The newest trades, oldest first, as the four columns the chart draws.
        const points = await this.options.invoke<LivePoints>("get_live_chart_points", { mint, limit: LIVE_KEEP });
        if (mint !== this.mint) return;
        const loaded = liveCandles(points, this.options.now());
        if (loaded.length === 0) {
          this.live = [];
        } else {
          this.live = loaded;
          this.liveLoadedFor = mint;
          this.chart?.setSymbol(this.options.ticker());
          this.chart?.setPeriod({ type: "second", span: 1 });
          this.chart?.setCandleLook("live", "area");
          const newest = this.live[this.live.length - 1];
          if (this.callback && this.gate.admit(PUSH_MS)) this.push(newest);
        }
      } catch (error) {
        console.error(`${LOG} Failed to load live data:`, error);
        if (mint === this.mint) this.live = [];
      } finally {
        this.liveLoad = null;
      }
      if (mint === this.mint && this.mode === "live") this.displayedChanged();
      this.options.onChange?.();
    })();
    return this.liveLoad;
  }

  // ---- events -------------------------------------------------------------------

  onTransaction(payload: TradeTick | null | undefined): void {
    this.onTransactions([payload]);
  }

  /** Trades as they came (a frame's worth), applied in order; the chart is handed the state they left. */
  onTransactions(payloads: readonly (TradeTick | null | undefined)[]): void {
    if (!this.mint) return;
    const ticks = payloads.filter((p): p is TradeTick => !!p && p.mint === this.mint);
    if (ticks.length === 0) return;
    this.lastTransaction = ticks[ticks.length - 1];
    const now = this.options.now();
    this.live = applyLiveTicks(this.live, ticks, now);
    if (this.mode === "live") {
      if (this.callback && this.gate.admit(PUSH_MS)) this.push(this.live[this.live.length - 1]);
      this.displayedChanged();
    } else {
      const touched = new Map<number, Candle>();
      for (const tick of ticks) {
        const applied = applyOhlcvTick(this.ohlcv, tick, this.timeframe, now);
        if (!applied) continue;
        this.ohlcv = applied.series;
        touched.set(applied.candle.timestamp, applied.candle);
      }
      if (touched.size > 0) {
        // The candles the trades left, oldest first: a frame's trades may close one candle and open the next.
        if (this.callback && this.gate.admit(OHLCV_PUSH_MS)) {
          for (const candle of [...touched.values()].sort((a, b) => a.timestamp - b.timestamp)) this.push(candle);
        }
        this.displayedChanged();
      }
    }
    this.options.onChange?.();
  }

  onCandleClosed(payload: CandleClosed | null | undefined): void {
    if (!payload || payload.mint !== this.mint || !this.mint) return;
    const applied = applyCandleClosed(this.displayed(), payload);
    if (!applied) return;
    if (this.mode === "ohlcv") this.ohlcv = applied.series;
    else this.live = applied.series;
    if (this.callback) this.push(applied.candle);
    this.displayedChanged();
    this.options.onChange?.();
  }

  // ---- towards the chart ---------------------------------------------------------

  private push(candle: KLineData): void {
    try {
      this.callback?.(candle);
    } catch (error) {
      console.error(`${LOG} push failed:`, error);
    }
  }

  // The displayed series changed: the chart follows through the callback
  // (the change's own push, throttled by its kind: a second push here would
  // halve the OHLCV window), or by a reset of its data when it holds none or
  // the series is empty; it is laid out again shortly after (only a new size
  // costs a layout, see klineAdapter.ts).
  private displayedChanged(): void {
    const chart = this.chart;
    if (!chart) return;
    if (this.answering === 0 && !this.kitReloading && (this.displayed().length === 0 || !this.callback)) chart.resetData();
    if (this.resizeTimer === null) {
      this.resizeTimer = this.setTimer(() => {
        this.resizeTimer = null;
        this.chart?.resize();
      }, RESIZE_AFTER_MS);
    }
  }
}
